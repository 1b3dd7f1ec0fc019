/*
 * Turns the form's requests for boxes, file names and directories into Qt dialogs and hands the
 * answers back as plain strings and flags. Message boxes are built afresh for each question, while
 * the file and directory dialogs are created on first use and then kept, so only their changing
 * settings are applied before each run. Paths cross between std::string and QString in the file
 * system's encoding, whereas box texts and captions cross as UTF-8. A cancelled dialog returns
 * false and leaves the caller's string as it was.
 */
#include "QtConfigDesktop.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "FileFilter.h"
#include "HelpFile.h"
#include "Process.h"
#include "QtDialogs.h"
#include "QtFileFilter.h"

namespace fkconfig {

namespace {

// Paths need this pair rather than fromStdString and toStdString: a name converted as UTF-8 could
// miss its file where the file system's encoding differs.
QString PathText(const std::string& s) {
  return QFile::decodeName(QByteArray::fromStdString(s));
}

std::string PathStd(const QString& s) {
  return QFile::encodeName(s).toStdString();
}

// A box of this program, run as FKeep's are (fkui::RunDialog): modal to the window it was
// asked from, in front of the others, and as wide as its caption needs. `safe`, unless
// NoButton, is what Enter and Escape choose. Returns the button chosen; NoButton when the box
// closed under it.
QMessageBox::StandardButton RunBox(QMessageBox::Icon icon, const QString& caption,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton safe = QMessageBox::NoButton) {
  QMessageBox box(icon, caption, text, buttons, nullptr);
  if (safe != QMessageBox::NoButton) {
    box.setDefaultButton(safe);
    box.setEscapeButton(safe);
  }
  fkui::FitCaption(box);
  fkui::RunDialog(box);
  // With no button clicked, clickedButton() is null and standardButton() maps that to NoButton, so
  // callers that compare with Yes take a closed box as a refusal.
  return box.standardButton(box.clickedButton());
}

}  // namespace

TSelectDirDlg::TSelectDirDlg(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::ShowDirsOnly);
  setFileMode(QFileDialog::Directory);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle("Select Directory");
}

// Returning without calling the base class keeps the dialog open with the typed text intact. The
// directory has to exist before QFileDialog::accept() runs, because in Directory mode the base
// refuses a path that is missing. A path that already exists goes straight to the base's own
// checks.
void TSelectDirDlg::accept() {
  const QStringList chosen = selectedFiles();
  if (!chosen.isEmpty() && !QFileInfo::exists(chosen.front())) {
    const QString directory = chosen.front();
    const bool create = AskCreate ? AskCreate(directory)
                                  : RunBox(QMessageBox::Question, "Confirm",
                                           "The directory " + QDir::toNativeSeparators(directory) +
                                               " does not exist.\nCreate it?",
                                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!create) return;
    // mkpath also makes missing parents, so several new levels can be typed at once.
    if (!QDir().mkpath(directory)) {
      const QString problem = "Could not create the directory " + directory + ".";
      if (ShowProblem)
        ShowProblem(problem);
      else
        RunBox(QMessageBox::Warning, windowTitle(), problem, QMessageBox::Ok);
      return;
    }
  }
  QFileDialog::accept();
}

QtFileDialog::QtFileDialog(QFileDialog::AcceptMode mode) : mode_(mode) {}
QtFileDialog::~QtFileDialog() = default;

// FileName goes in as the suggestion and comes out as the choice; it is written only after
// acceptance.
bool QtFileDialog::Execute() {
  if (!dialog_) {
    dialog_ = std::make_unique<QFileDialog>();
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setOption(QFileDialog::HideNameFilterDetails);
    dialog_->setAcceptMode(mode_);
    // A name that does not exist may be typed for opening too; the load then says it
    // could not read it.
    dialog_->setFileMode(QFileDialog::AnyFile);
    if (mode_ == QFileDialog::AcceptSave) {
      // The dialog accepts an existing name without asking, so a caller that wants a confirmation
      // has to ask for it.
      dialog_->setOption(QFileDialog::DontConfirmOverwrite);
      dialog_->setWindowTitle("Save As");
    } else {
      dialog_->setWindowTitle("Open");
    }
  }
  // Filter and DefaultExt are applied on every run, not just at creation, so a caller may change
  // them between runs of the kept dialog.
  dialog_->setNameFilters(fkui::NameFilters(fkui::ParseFileFilter(Filter)));
  dialog_->setDefaultSuffix(PathText(DefaultExt));
  if (!FileName.empty()) dialog_->selectFile(PathText(FileName));
  if (fkui::RunDialog(*dialog_) != QDialog::Accepted) return false;
  const QStringList files = dialog_->selectedFiles();
  if (files.isEmpty()) return false;
  FileName = PathStd(files.front());
  return true;
}

// No dialog is built here, so construction needs no QApplication yet; destruction deletes any
// dialogs made since, and must come while the QApplication still exists.
QtConfigDesktop::QtConfigDesktop() = default;
QtConfigDesktop::~QtConfigDesktop() = default;

void QtConfigDesktop::ShowMessage(const std::string& text, const std::string& caption) {
  RunBox(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
         QMessageBox::Ok);
}

bool QtConfigDesktop::AskYesNo(const std::string& text, const std::string& caption) {
  // No is the safe button: Enter, Escape and a box closed without a choice all give false.
  return RunBox(QMessageBox::Question, QString::fromStdString(caption),
                QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No) == QMessageBox::Yes;
}

size_t QtConfigDesktop::Ask(const fkui::TQuestion& question) {
  return fkui::AskQuestion(question);
}

// An empty directory skips both branches, and the kept dialog opens where it was last.
bool QtConfigDesktop::SelectDirectory(std::string& directory) {
  if (!directoryDialog_) directoryDialog_ = std::make_unique<TSelectDirDlg>();
  TSelectDirDlg& dialog = *directoryDialog_;
  const QFileInfo start(PathText(directory));
  if (!directory.empty() && start.isDir()) {
    dialog.setDirectory(start.absoluteFilePath());
  } else if (!directory.empty()) {
    // A directory still to be made: open at the nearest folder that exists, with the rest
    // of the path typed in.
    QString base = start.absolutePath();
    // For /data/a/b with only /data present, base starts at /data/a, moves up to /data and stops,
    // and "a/b" is typed in below. The second test ends the loop at the root, whose path() is
    // itself.
    while (!QFileInfo(base).isDir() && base != QFileInfo(base).path())
      base = QFileInfo(base).path();
    dialog.setDirectory(base);
    dialog.selectFile(QDir(base).relativeFilePath(start.absoluteFilePath()));
  }
  if (fkui::RunDialog(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  directory = PathStd(chosen.front());
  return true;
}

void QtConfigDesktop::OpenHelp(const std::string& helpFile, const std::string& topic) {
  ShowHelpTopic(helpFile, topic);
}

std::string QtConfigDesktop::ProgramDir() {
  return ExecutableDir();
}

}  // namespace fkconfig
