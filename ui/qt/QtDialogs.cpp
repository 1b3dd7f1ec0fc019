#include "QtDialogs.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "X11Connection.h"

namespace fkui {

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

void FitCaption(QMessageBox& box) {
  // A strut as wide as the caption, across the box's grid.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const QMargins margins = grid->contentsMargins();
    const int strut = CaptionFitWidth(box, box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(strut, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

size_t AskQuestion(const TQuestion& question) {
  if (const std::string problem = QuestionProblem(question); !problem.empty())
    throw std::invalid_argument(problem);
  QMessageBox box(question.Warning ? QMessageBox::Warning : QMessageBox::Question,
                  QString::fromStdString(question.Caption), QString::fromStdString(question.Text),
                  QMessageBox::NoButton, nullptr);
  // The text names what the user typed (actions' names): shown as written, never as markup.
  box.setTextFormat(Qt::PlainText);
  // One role for all of them, and one that no platform's button order reverses: the
  // buttons stay in the order given.
  std::vector<QPushButton*> buttons;
  for (const std::string& caption : question.Buttons)
    buttons.push_back(box.addButton(QString::fromStdString(caption), QMessageBox::ActionRole));
  box.setDefaultButton(buttons[question.Default]);
  box.setEscapeButton(buttons[question.Escape]);
  FitCaption(box);
  RunDialog(box);
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  // No button at all (the box closed under it): the way out that changes nothing.
  return chosen == buttons.end() ? question.Escape : size_t(chosen - buttons.begin());
}

}  // namespace fkui
