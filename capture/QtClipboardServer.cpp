// Keeping a clipboard image alive after `FKeep --run` has ended. On X11 the clipboard is a
// selection owned by a client and vanishes with it, so the image goes through a pipe (as
// PPM) to a detached copy of this program, which owns the selection until another client
// takes it over and then exits.
//
// Whether the keeper still owns the clipboard is asked of the X server, never of Qt: Qt
// counts itself the owner once it has asked to be, also when the server refused (another
// keeper of the same moment asked later by the server's clock), and it passes over the
// loss to an owner that took over within the same millisecond. Such a keeper never ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "Process.h"
#include "QtDialogs.h"
#include "QtServices.h"
#include "X11Connection.h"

namespace fkeep {

namespace {

constexpr char ReadyByte = 'R';
constexpr int ReadyTimeoutMs = 20000;

std::vector<uint8_t> EncodePpm(const Bitmap& bitmap) {
  const std::string header =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  const size_t rowBytes = size_t(bitmap.Width()) * 3;
  std::vector<uint8_t> out(header.begin(), header.end());
  out.resize(header.size() + rowBytes * size_t(bitmap.Height()));
  uint8_t* dst = out.data() + header.size();
  for (int32_t y = 0; y < bitmap.Height(); ++y, dst += rowBytes) bitmap.ReadRowRGB(y, dst);
  return out;
}

// Who owns the CLIPBOARD selection, as the server says. Ours means a window of our own
// connection (Qt's clipboard window): its id lies in the connection's resource range.
class ClipboardOwnership final : public QAbstractNativeEventFilter {
 public:
  enum class Owner { Us, Other, Nobody };

  explicit ClipboardOwnership(xcb_connection_t* c)
      : c_(c), clipboard_(X11InternAtom(c, "CLIPBOARD")), setup_(xcb_get_setup(c)) {}

  Owner Current() const {
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!reply || reply->owner == XCB_WINDOW_NONE) return Owner::Nobody;
    const bool ours = (reply->owner & ~setup_->resource_id_mask) == setup_->resource_id_base;
    return ours ? Owner::Us : Owner::Other;
  }

  // Every loss of the clipboard reaches its last owner as SelectionClear, also one that
  // comes before the event loop runs (it waits in the queue): each one leads to a look at
  // the owner, and the loop ends once that is another client or nobody.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) == XCB_SELECTION_CLEAR &&
        reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == clipboard_ &&
        Current() != Owner::Us)
      QCoreApplication::quit();
    return false;
  }

 private:
  xcb_connection_t* c_;
  xcb_atom_t clipboard_;
  const xcb_setup_t* setup_;
};

}  // namespace

void DetachedClipboard::SetImage(const Bitmap& bitmap) {
  std::vector<uint8_t> ppm = EncodePpm(bitmap);
  // This very program, wherever it lies, serves the clipboard.
  const std::string exe = ExecutablePath();

  int image[2], ready[2];
  if (::pipe2(image, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  fk::UniqueFd imageRead(image[0]), imageWrite(image[1]);
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  fk::UniqueFd readyRead(ready[0]), readyWrite(ready[1]);

  // Nothing of ours stays open in the server: whoever reads our stderr sees its end when
  // we exit.
  SpawnOptions options;
  options.StdIn = imageRead.Get();
  options.StdOut = readyWrite.Get();
  options.StdErrToNull = true;
  options.NewSession = true;
  const pid_t pid = Spawn(exe, {"FKeep", "--serve-clipboard"}, options);
  if (pid < 0) throw std::runtime_error("cannot start the clipboard server");
  imageRead.Close();
  readyWrite.Close();

  {
    IgnoreSigpipe guard;
    fk::WriteAll(imageWrite.Get(), ppm.data(), ppm.size());
  }
  imageWrite.Close();
  ppm = {};

  pollfd p{readyRead.Get(), POLLIN, 0};
  char byte = 0;
  int n = 0;
  while ((n = ::poll(&p, 1, ReadyTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (n == 1 && ::read(readyRead.Get(), &byte, 1) == 1 && byte == ReadyByte) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  throw std::runtime_error("the clipboard server did not take the clipboard");
}

int ServeClipboard(int& argc, char** argv) {
  QByteArray data;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, n);
  }
  ::close(0);
  QImage image = QImage::fromData(data, "PPM");
  data = QByteArray();
  if (image.isNull()) return 1;

  QGuiApplication app(argc, argv);
  xcb_connection_t* c = fkui::XConnection();
  if (!c) return 1;
  // Listening before the clipboard is taken: no loss can come between the look and the
  // listening.
  ClipboardOwnership ownership(c);
  app.installNativeEventFilter(&ownership);
  QGuiApplication::clipboard()->setMimeData(NewClipboardData(image));
  const ClipboardOwnership::Owner owner = ownership.Current();
  // Another owner already (the server refused us for a newer request, or one came since):
  // the image was on the clipboard and has been replaced, as any capture's may be. Nobody:
  // it never got there.
  if (owner == ClipboardOwnership::Owner::Nobody) std::_Exit(1);
  char ready = ReadyByte;
  if (::write(1, &ready, 1) != 1) std::_Exit(1);
  if (owner == ClipboardOwnership::Owner::Us) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
    app.exec();
  }
  // The keeper ends only once the clipboard is another's. Qt may still count itself the
  // owner, and would then offer the old image to a clipboard manager at its end, which could
  // put it back over the new one: so no teardown, just the end.
  std::_Exit(0);
}

}  // namespace fkeep
