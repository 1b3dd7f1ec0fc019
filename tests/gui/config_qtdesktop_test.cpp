// The configuration program's Qt desktop steps on the offscreen platform: the directory
// dialog that creates what the user types, the file dialogs that keep their last file, and
// the Yes/No question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QtConfigDesktop.h"
#include "TempDir.h"

using namespace fkconfig;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Runs `user` once the next modal dialog's event loop runs.
void WhenShown(std::function<void()> user) {
  QTimer::singleShot(0, std::move(user));
}

class SelectDirDlgTest : public ::testing::Test {
 protected:
  fk_test::TempDir dir{"config-dirs"};
  TSelectDirDlg dialog;
  std::vector<QString> asked, problems;
  bool answer = true;

  void SetUp() override {
    dialog.AskCreate = [this](const QString& d) {
      asked.push_back(d);
      return answer;
    };
    dialog.ShowProblem = [this](const QString& p) { problems.push_back(p); };
    dialog.setDirectory(Q(dir.String()));
  }
};

TEST_F(SelectDirDlgTest, TypedDirectoryIsCreatedOnYes) {
  const std::string typed = dir.File("new/deeper");
  dialog.selectFile(Q(typed));
  dialog.accept();
  EXPECT_EQ(asked, std::vector<QString>{Q(typed)});
  EXPECT_TRUE(fs::is_directory(typed));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.selectedFiles(), QStringList{Q(typed)});
}

TEST_F(SelectDirDlgTest, NoLeavesTheDialogOpenAndCreatesNothing) {
  answer = false;
  const std::string typed = dir.File("declined");
  dialog.selectFile(Q(typed));
  dialog.accept();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(fs::exists(typed));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(SelectDirDlgTest, ExistingDirectoryIsTakenWithoutAQuestion) {
  fs::create_directories(dir.File("there"));
  dialog.selectFile(Q(dir.File("there")));
  dialog.accept();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SelectDirDlgTest, DirectoryThatCannotBeMadeIsSaidAndTheDialogStays) {
  dir.Write("file", "x");
  const std::string typed = dir.File("file/below");
  dialog.selectFile(Q(typed));
  dialog.accept();
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_FALSE(fs::exists(typed));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(QtConfigDesktop, SelectDirectoryOpensWhereTheTextPointsAndCreatesIt) {
  fk_test::TempDir dir("config-browse");
  QtConfigDesktop desktop;
  std::string directory = dir.File("to/make");
  QStringList preselected;
  WhenShown([&] {
    TSelectDirDlg* d = desktop.DirectoryDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    preselected = d->selectedFiles();
    d->AskCreate = [](const QString&) { return true; };
    static_cast<QDialog*>(d)->accept();  // as OK does
  });
  ASSERT_TRUE(desktop.SelectDirectory(directory));
  EXPECT_EQ(preselected, QStringList{Q(dir.File("to/make"))});
  EXPECT_EQ(directory, dir.File("to/make"));
  EXPECT_TRUE(fs::is_directory(directory));

  // Cancelled: the text stays as it was.
  std::string unchanged = dir.String();
  WhenShown([&] { desktop.DirectoryDialog()->reject(); });
  EXPECT_FALSE(desktop.SelectDirectory(unchanged));
  EXPECT_EQ(unchanged, dir.String());
}

TEST(QtConfigDesktop, FileDialogsTakeTheFilterAndKeepTheLastFile) {
  fk_test::TempDir dir("config-files");
  const std::string existing = dir.Write("old.fkp", "[x]\r\n");
  QtConfigDesktop desktop;

  IFileDialog& save = desktop.SaveDialog();
  save.Filter = "Framekeep profile (*.fkp)|*.fkp|All Files (*.*)|*.*";
  save.DefaultExt = "";
  auto* saveDialog = static_cast<QtFileDialog&>(save).Dialog();
  EXPECT_EQ(saveDialog, nullptr);  // made at first use
  WhenShown([&] {
    QFileDialog* d = static_cast<QtFileDialog&>(save).Dialog();
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(),
              QStringList({"Framekeep profile (*.fkp) (*.fkp)", "All Files (*.*) (*)"}));
    EXPECT_TRUE(d->defaultSuffix().isEmpty());
    d->selectFile(Q(existing));
    static_cast<QDialog*>(d)->accept();  // as OK does
  });
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, existing);

  IFileDialog& open = desktop.OpenDialog();
  open.Filter = "Sounds (*.wav)|*.wav";
  open.DefaultExt = "wav";
  WhenShown([&] {
    QFileDialog* d = static_cast<QtFileDialog&>(open).Dialog();
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->nameFilters(), QStringList({"Sounds (*.wav) (*.wav)"}));
    EXPECT_EQ(d->defaultSuffix(), "wav");
    // A name that does not exist may be chosen; the load says what it makes of it.
    d->selectFile(Q(dir.File("absent.wav")));
    static_cast<QDialog*>(d)->accept();  // as OK does
  });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, dir.File("absent.wav"));

  // The next use starts at the last file, and takes its new filter.
  open.Filter = "Framekeep profile (*.fkp)|*.fkp|All Files (*.*)|*.*";
  open.DefaultExt = "fkp";
  QStringList preselected;
  WhenShown([&] {
    QFileDialog* d = static_cast<QtFileDialog&>(open).Dialog();
    preselected = d->selectedFiles();
    EXPECT_EQ(d->defaultSuffix(), "fkp");
    d->reject();
  });
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(preselected, QStringList{Q(dir.File("absent.wav"))});
  EXPECT_EQ(open.FileName, dir.File("absent.wav"));
}

// A question says No unless Yes is chosen: Return and Escape both answer No.
TEST(QtConfigDesktop, QuestionIsNoUnlessYesIsChosen) {
  QtConfigDesktop desktop;
  auto answer = [&desktop](std::function<void(QMessageBox&)> user) {
    WhenShown([user] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      user(*box);
    });
    return desktop.AskYesNo("Replace it?", "Framekeep - Confirm");
  };
  EXPECT_FALSE(answer([](QMessageBox& box) {
    EXPECT_EQ(box.windowTitle(), "Framekeep - Confirm");
    EXPECT_EQ(box.text(), "Replace it?");
    QTest::keyClick(&box, Qt::Key_Return);
  }));
  EXPECT_FALSE(answer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }));
  EXPECT_TRUE(answer([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }));
}

// Every box and dialog of the program, opened from its window, runs as FKeep's do: modal to
// that window alone (transient for it), in front of other windows. The question a directory
// dialog asks belongs to that dialog.
TEST(QtConfigDesktop, BoxesAndDialogsAreModalToTheirWindowAndInFront) {
  fk_test::TempDir dir("config-modal");
  QWidget form;
  form.setWindowTitle("Framekeep - configuration");
  form.show();
  QtConfigDesktop desktop;
  std::vector<std::string> seen;
  // The window is the active one when the user opens something from it. Offscreen, nothing
  // hands the activation back when a dialog closes: another window and back, as a click.
  QWidget elsewhere;
  elsewhere.setWindowTitle("elsewhere");
  elsewhere.show();
  auto activate = [](QWidget& w) {
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
  };
  // Checks the modal dialog once its loop runs, then `leave`s it.
  auto check = [&](const char* name, QWidget* owner, std::function<void(QDialog&)> leave) {
    ASSERT_TRUE(activate(elsewhere));
    ASSERT_TRUE(activate(*owner));
    ASSERT_EQ(QApplication::activeWindow(), owner);
    WhenShown([&seen, name, owner, leave] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr) << name;
      seen.push_back(name);
      EXPECT_EQ(d->windowModality(), Qt::WindowModal) << name;
      EXPECT_EQ(d->windowHandle()->modality(), Qt::WindowModal) << name;
      EXPECT_EQ(d->windowHandle()->transientParent(), owner->windowHandle()) << name;
      EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint) << name;
      leave(*d);
    });
  };
  auto reject = [](QDialog& d) { d.reject(); };

  check("message", &form, [](QDialog& d) {
    auto& box = static_cast<QMessageBox&>(d);
    EXPECT_EQ(box.windowTitle(), "Framekeep - Error");
    EXPECT_EQ(box.text(), "Missing vendor key in Registry.");
    box.button(QMessageBox::Ok)->click();
  });
  desktop.ShowMessage("Missing vendor key in Registry.", "Framekeep - Error");
  check("question", &form,
        [](QDialog& d) { static_cast<QMessageBox&>(d).button(QMessageBox::Yes)->click(); });
  EXPECT_TRUE(desktop.AskYesNo("Replace it?", "Framekeep - Confirm"));
  check("open", &form, reject);
  EXPECT_FALSE(desktop.OpenDialog().Execute());
  check("save", &form, reject);
  EXPECT_FALSE(desktop.SaveDialog().Execute());

  // The directory dialog, and the question it asks before it creates a typed directory.
  std::string directory = dir.File("to/make");
  check("directory", &form, [&](QDialog& d) {
    check("create?", &d, [](QDialog& box) {
      auto& question = static_cast<QMessageBox&>(box);
      EXPECT_EQ(question.windowTitle(), "Confirm");
      question.button(QMessageBox::No)->click();
    });
    d.accept();  // as OK does: asks, and stays on No
    EXPECT_TRUE(d.isVisible());
    d.reject();
  });
  EXPECT_FALSE(desktop.SelectDirectory(directory));
  EXPECT_FALSE(fs::exists(dir.File("to")));
  EXPECT_EQ(seen, std::vector<std::string>(
                      {"message", "question", "open", "save", "directory", "create?"}));
}

}  // namespace
