#include "QtServices.h"

#include <xcb/xcb.h>

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "CaptureLogic.h"
#include "ClipboardImage.h"
#include "ErrDlg.h"
#include "HelpFile.h"
#include "PNG.h"
#include "Process.h"
#include "QtClipboardImage.h"
#include "X11Connection.h"
#include "X11Selection.h"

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

namespace {

// The clipboard's bytes over a connection of our own, as the owner sends them.
class OwnerBytes final : public IClipboardBytes {
 public:
  explicit OwnerBytes(X11SelectionTransfer& transfer) : transfer_(transfer) {}
  std::span<const uint8_t> Next() override {
    try {
      return transfer_.Next();
    } catch (const X11SelectionError& e) {
      throw ClipboardImageError(MsgClipboardImageUnreadable, e.what());
    }
  }

 private:
  X11SelectionTransfer& transfer_;
};

// Another program's image as `type`, decoded while its owner sends it, piece after piece:
// the decoding overlaps the transfer, where Qt hands over the bytes only once all have come.
// Nothing where that cannot be done: not on X11, no connection of our own, or the clipboard
// is this program's (its owner could not answer while we wait).
std::optional<Bitmap> PasteFromOwner(const QClipboard& clipboard, const char* type) {
  xcb_connection_t* c = XConnection();
  if (!c || clipboard.ownsClipboard()) return std::nullopt;
  std::optional<X11SelectionTransfer> transfer;
  try {
    transfer.emplace("CLIPBOARD");
  } catch (const X11SelectionError&) {
    return std::nullopt;
  }
  // Qt may not yet have heard that one of its windows owns the clipboard again.
  const xcb_setup_t* setup = xcb_get_setup(c);
  if ((transfer->Owner() & ~setup->resource_id_mask) == setup->resource_id_base)
    return std::nullopt;
  try {
    transfer->Request(type);
  } catch (const X11SelectionError& e) {
    throw ClipboardImageError(MsgClipboardImageUnreadable, e.what());
  }
  OwnerBytes bytes(*transfer);
  try {
    Bitmap image = DecodeClipboardImage(bytes);
    transfer->Drain();  // the owner ends its transfer as it expects
    return image;
  } catch (const ClipboardImageError&) {
    transfer->Drain();
    throw;
  }
}

std::optional<Bitmap> ReadClipboardImage() {
  GuiApplication::Ensure();
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data) return std::nullopt;
  // PNG first: lossless, and what most programs offer; BMP and JPEG from the older ones.
  static const char* const types[] = {"image/png",      "image/bmp",  "image/x-bmp",
                                      "image/x-MS-bmp", "image/jpeg", "image/jpg"};
  for (const char* type : types)
    if (data->hasFormat(type)) {
      if (std::optional<Bitmap> image = PasteFromOwner(*clipboard, type)) return image;
      const QByteArray bytes = data->data(type);
      return DecodeClipboardImage(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  size_t(bytes.size()));
    }
  if (!data->hasImage()) return std::nullopt;
  // Our own copies (and images of other kinds) as Qt holds them: our own is the image
  // itself; any other was decoded by Qt within its allocation limit.
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull())
    throw ClipboardImageError(MsgClipboardImageUnreadable, "Qt could not decode the image");
  CheckPasteSize(image.width(), image.height());
  return FromQImage(image);
}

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
        const Bitmap bitmap = FromQImage(image_);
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

xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

namespace {

// ---- The dialogs' standing with the window manager (X11; elsewhere nothing is done)

// The server time of the user's last key or button event; XCB_CURRENT_TIME while none has
// been seen.
xcb_timestamp_t gUserTime = XCB_CURRENT_TIME;

class UserInputWatch final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type) {  // sent events (bit 0x80) are nobody's input
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        // The four share one layout.
        const xcb_timestamp_t time = reinterpret_cast<const xcb_key_press_event_t*>(event)->time;
        // Server time wraps after 49 days: later means less than half the circle ahead.
        if (gUserTime == XCB_CURRENT_TIME || int32_t(time - gUserTime) > 0) gUserTime = time;
        break;
      }
      default:
        break;
    }
    return false;  // only watching
  }
};

// Marks the window as one for no task bar and no pager. Qt adds its own states (modal,
// above) to what the property holds when it maps the window.
void SkipTaskbar(QWidget& dialog) {
  xcb_connection_t* c = XConnection();
  if (!c) return;
  const xcb_window_t window = xcb_window_t(dialog.winId());
  const std::vector<xcb_atom_t> atoms = X11InternAtoms(
      c, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
  const xcb_atom_t property = atoms[0];
  std::vector<xcb_atom_t> states = X11GetProperty32(c, window, property, XCB_ATOM_ATOM);
  for (size_t i = 1; i < atoms.size(); ++i)
    if (std::find(states.begin(), states.end(), atoms[i]) == states.end())
      states.push_back(atoms[i]);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                      uint32_t(states.size()), states.data());
  xcb_flush(c);
}

// Asks the window manager to make the dialog the active window, as an application does
// (_NET_ACTIVE_WINDOW, source 1) with the time of the user's last input, which is what
// focus-stealing prevention weighs. Without a known time Qt's own request stands.
void Activate(QWidget& dialog) {
  xcb_connection_t* c = XConnection();
  if (!c || gUserTime == XCB_CURRENT_TIME) return;
  const xcb_window_t window = xcb_window_t(dialog.winId());
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!geometry) return;
  const xcb_window_t root = geometry->root;
  std::free(geometry);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = X11InternAtom(c, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 1;  // from an application
  event.data.data32[1] = gUserTime;
  event.data.data32[2] = XCB_WINDOW_NONE;  // none of ours is active
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

// Before each map, the task-bar state; once the window manager has mapped the dialog (its
// first exposure), the request for the foreground.
class DialogInFront final : public QObject {
 public:
  explicit DialogInFront(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
    dialog.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show) {
      SkipTaskbar(dialog_);
      QWindow* window = dialog_.windowHandle();
      if (window && window != window_) {
        window->installEventFilter(this);
        window_ = window;
      }
      activate_ = true;
    } else if (watched == window_ && event->type() == QEvent::Expose && activate_ &&
               window_->isExposed()) {
      activate_ = false;
      Activate(dialog_);
    }
    return false;
  }

 private:
  QDialog& dialog_;
  QPointer<QWindow> window_;
  bool activate_ = false;
};

}  // namespace

void WatchUserInput() {
  static UserInputWatch watch;
  static QCoreApplication* watched = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || app == watched) return;
  app->installNativeEventFilter(&watch);
  watched = app;
}

int RunDialog(QDialog& dialog) {
  if (!dialog.property("fkInFront").toBool()) {
    dialog.setProperty("fkInFront", true);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    new DialogInFront(dialog);
  }
  // Modal to its own windows only: nothing else of the program is blocked, and the tray
  // menu opens while it waits. Set before the native window is made, which takes it then.
  dialog.setWindowModality(Qt::WindowModal);
  // Opened from a framed window of the program (the preview editor's Save As), the dialog
  // belongs to that window and is modal to it; opened by a hotkey or from the tray (its
  // icon and menu are frameless), to nothing, so the tray stays usable.
  QWidget* owner = QApplication::activeWindow();
  const Qt::WindowType type = owner ? owner->windowType() : Qt::Widget;
  if (owner == &dialog || (type != Qt::Window && type != Qt::Dialog) ||
      owner->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint))
    owner = nullptr;
  dialog.winId();  // the native window, whose transient parent is set here
  if (QWindow* window = dialog.windowHandle())
    window->setTransientParent(owner ? owner->windowHandle() : nullptr);
  return dialog.exec();
}

int CaptionFitWidth(const QWidget& box, const QString& caption) {
  QFont font = box.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // Window managers' title fonts run larger than the desktop's (a quarter, allowed for), and
  // title bars put an icon and three buttons, each about a line square, beside the caption.
  return metrics.horizontalAdvance(caption) * 5 / 4 + 7 * metrics.height();
}

std::unique_ptr<QMessageBox> NewErrorBox(const std::string& text) {
  const QString caption = QString::fromUtf8(ErrorCaption);
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::NoIcon, caption, QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, nullptr);
  // QMessageBox sizes itself to its text; a strut as wide as the caption keeps a short
  // text's box from cutting its own caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QMargins margins = grid->contentsMargins();
    const int strut = CaptionFitWidth(*box, caption) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(strut, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

void QtMessageBoxes::ShowError(const std::string& text) {
  GuiApplication::Ensure();
  RunDialog(*NewErrorBox(text));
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

// A file dialog's first size follows the desktop font, so the columns of its list keep room
// for their headings at a large font too.
void FitToFont(QFileDialog& dialog) {
  const QFontMetrics metrics(dialog.font());
  QSize size(90 * metrics.averageCharWidth(), 26 * metrics.lineSpacing());
  if (const QScreen* screen = dialog.screen())  // never beyond the screen
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(dialog.size().expandedTo(size));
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
    FitToFont(*dialog_);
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
  // A new name each time: the last one, kept, would have Enter at once ask to overwrite it.
  for (QAbstractItemView* view : dialog_->findChildren<QAbstractItemView*>())
    if (view->selectionModel()) view->clearSelection();
  if (auto* name = dialog_->findChild<QLineEdit*>("fileNameEdit")) name->clear();
  if (RunDialog(*dialog_) != QDialog::Accepted || dialog_->selectedFiles().isEmpty()) return false;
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

void QtShellDesktop::WatchUserInput() {
  fkeep::WatchUserInput();
}

int QtShellDesktop::RunConflictDialog(TErrorDialog& dialog) {
  return RunDialog(dialog);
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
    FitToFont(*openDialog_);
  }
  if (RunDialog(*openDialog_) != QDialog::Accepted) return false;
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

QtClipboard::~QtClipboard() {
  // Only an X selection dies with its owner (and only this program can serve it).
  if (!data_ || !XConnection()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard || !clipboard->ownsClipboard() || clipboard->mimeData() != data_) return;
  // Leaving, Qt would wait for a clipboard manager to take the capture over: up to five
  // seconds, and for nothing with one that does not answer. A detached copy of this program
  // keeps it instead, at once, as after `FKeep --run`.
  try {
    DetachedClipboard().SetImage(FromQImage(qvariant_cast<QImage>(data_->imageData())));
  } catch (const std::exception&) {
    return;  // then Qt's own hand-over, as before
  }
  // Qt learns of the new owner from the X server's event; until then it would still wait.
  QElapsedTimer waited;
  waited.start();
  while (clipboard->ownsClipboard() && waited.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
}

void QtClipboard::SetImage(const Bitmap& bitmap) {
  GuiApplication::Ensure();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error("no clipboard");
  QMimeData* data = NewClipboardData(ToQImage(bitmap));
  clipboard->setMimeData(data);
  data_ = data;
}

std::optional<Bitmap> QtClipboard::GetImage() {
  return ReadClipboardImage();
}

std::optional<Bitmap> DetachedClipboard::GetImage() {
  return ReadClipboardImage();
}

}  // namespace fkeep
