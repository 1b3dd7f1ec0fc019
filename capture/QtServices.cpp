#include "QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStringList>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CaptureLogic.h"
#include "ErrDlg.h"
#include "HelpFile.h"
#include "PNG.h"
#include "Process.h"

namespace fkeep {

namespace {
int* gArgc = nullptr;
char** gArgv = nullptr;
int gNoArgc = 1;
char gName[] = "FKeep";
char* gNoArgv[] = {gName, nullptr};
// Not an owner with a destructor: destroying a QApplication during static destruction,
// after Qt's own statics are gone, crashes. Shutdown() ends it in time.
QApplication* gApp = nullptr;
}  // namespace

void GuiApplication::SetArguments(int& argc, char** argv) {
  gArgc = &argc;
  gArgv = argv;
}

void GuiApplication::Ensure() {
  if (QCoreApplication::instance()) return;
  if (!gArgc) SetArguments(gNoArgc, gNoArgv);
  gApp = new QApplication(*gArgc, gArgv);
}

void GuiApplication::Shutdown() {
  delete gApp;
  gApp = nullptr;
}

QImage ToQImage(const Bitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  Bitmap copy;
  const Bitmap* rgb = &bitmap;
  if (bitmap.PixelFormat() != PixelFormats::pf24bit) {
    copy = bitmap;
    copy.SetPixelFormat(PixelFormats::pf24bit);
    rgb = &copy;
  }
  // 24-bit rows are B, G, R bytes, which is Qt's BGR888.
  QImage view(rgb->Bits(), rgb->Width(), rgb->Height(), qsizetype(rgb->Stride()),
              QImage::Format_BGR888);
  return view.convertToFormat(QImage::Format_RGB32);
}

namespace {

// Qt renders every other image flavour from the image itself; image/png comes from our
// writer, the same bytes a PNG capture file holds.
class CaptureMimeData : public QMimeData {
 public:
  explicit CaptureMimeData(const QImage& image)
      : image_(image.convertToFormat(QImage::Format_RGB32)) {
    setImageData(image_);
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (mimeType != QLatin1String("image/png") || image_.isNull())
      return QMimeData::retrieveData(mimeType, type);
    if (png_.isEmpty()) {
      try {
        // RGB32 pixels lie in memory as B, G, R, X: the bitmap's 32-bit layout.
        Bitmap bitmap(image_.width(), image_.height(), PixelFormats::pf32bit);
        for (int32_t y = 0; y < bitmap.Height(); ++y)
          std::memcpy(bitmap.ScanLine(y), image_.constScanLine(y), size_t(bitmap.Width()) * 4);
        MemorySink sink;
        WritePngStream(sink, bitmap);
        png_ = QByteArray(reinterpret_cast<const char*>(sink.Bytes().data()),
                          qsizetype(sink.Bytes().size()));
      } catch (const std::exception&) {
        // Nothing may escape into Qt's event loop; without our bytes Qt makes its own PNG.
        return QVariant();
      }
    }
    return png_;
  }

 private:
  QImage image_;
  mutable QByteArray png_;
};

}  // namespace

QMimeData* NewClipboardData(const QImage& image) {
  return new CaptureMimeData(image);
}

void QtMessageBoxes::ShowError(const std::string& text) {
  GuiApplication::Ensure();
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ErrorCaption),
                  QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, nullptr);
  box.exec();
}

void EchoingMessageBoxes::ReportError(const std::string& text, const std::string& detail) {
  const std::string line = detail.empty() ? text : text + " " + detail;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (boxes_) boxes_->ShowError(text);
}

namespace {

QStringList Names(const std::vector<TFileFilter>& filters) {
  QStringList names;
  for (const TFileFilter& filter : filters) names << QString::fromStdString(filter.Name);
  return names;
}

// Qt reads the patterns from the end of each name filter; the dialog hides that part, so the
// user sees each name as written.
QStringList NamesWithPatterns(const std::vector<TFileFilter>& filters) {
  QStringList names;
  for (const TFileFilter& filter : filters)
    names << QString::fromStdString(NameWithPatterns(filter));
  return names;
}

}  // namespace

QtSaveDialog::QtSaveDialog() = default;
QtSaveDialog::~QtSaveDialog() = default;

bool QtSaveDialog::Execute() {
  GuiApplication::Ensure();
  // The names carry their pattern already ("Bitmap (*.bmp)"), so Qt's dialog reads it there.
  static const std::vector<TFileFilter> filters = ParseFileFilter(SaveDialogFilter());
  static const QStringList names = Names(filters);
  if (!dialog_) {
    dialog_ = std::make_unique<QFileDialog>();
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setNameFilters(names);
    // Choosing another type also changes the extension a bare name gets, as the
    // system's own save dialogs do.
    QObject::connect(dialog_.get(), &QFileDialog::filterSelected, dialog_.get(),
                     [d = dialog_.get()](const QString& name) {
                       qsizetype i = names.indexOf(name);
                       if (i >= 0)
                         d->setDefaultSuffix(QString::fromStdString(DefaultSuffix(filters[i])));
                     });
  }
  if (!InitialDir.empty()) dialog_->setDirectory(QString::fromLocal8Bit(InitialDir.c_str()));
  if (FilterIndex >= 1 && FilterIndex <= names.size())
    dialog_->selectNameFilter(names[FilterIndex - 1]);
  dialog_->setDefaultSuffix(QString::fromLocal8Bit(DefaultExt.c_str()));
  dialog_->selectFile(QString());
  if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty()) return false;
  FileName = dialog_->selectedFiles().first().toLocal8Bit().toStdString();
  qsizetype index = names.indexOf(dialog_->selectedNameFilter());
  if (index >= 0) FilterIndex = int(index) + 1;
  InitialDir = dialog_->directory().absolutePath().toLocal8Bit().toStdString();
  return true;
}

QtShellDesktop::QtShellDesktop() = default;
QtShellDesktop::~QtShellDesktop() = default;

bool QtShellDesktop::TrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

int QtShellDesktop::RunConflictDialog(TErrorDialog& dialog) {
  return dialog.exec();
}

bool QtShellDesktop::RunOpenDialog(std::string& fileName) {
  if (!openDialog_) {
    openDialog_ = std::make_unique<QFileDialog>();
    openDialog_->setOption(QFileDialog::DontUseNativeDialog);
    openDialog_->setOption(QFileDialog::HideNameFilterDetails);
    openDialog_->setWindowTitle("Open");
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    openDialog_->setNameFilters(NamesWithPatterns(ParseFileFilter(OpenDialogFilter)));
    openDialog_->setDirectory(QDir::currentPath());
  }
  if (openDialog_->exec() != QDialog::Accepted) return false;
  QStringList files = openDialog_->selectedFiles();
  if (files.isEmpty()) return false;
  fileName = files.front().toStdString();
  return true;
}

bool QtShellDesktop::StartProgram(const std::string& path) {
  return ShellStart(path);
}

void QtShellDesktop::OpenHelp(const std::string& helpFile, const std::string& topic) {
  ShowHelpTopic(helpFile, topic);
}

void QtShellDesktop::PopupMenu(QMenu& menu) {
  menu.popup(QCursor::pos());
}

void QtShellDesktop::Quit(int exitCode) {
  QCoreApplication::exit(exitCode);
}

void QtClipboard::SetImage(const Bitmap& bitmap) {
  GuiApplication::Ensure();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error("no clipboard");
  clipboard->setMimeData(NewClipboardData(ToQImage(bitmap)));
}

}  // namespace fkeep
