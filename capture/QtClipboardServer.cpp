// Keeping a clipboard image alive after `FKeep --run` has ended. On X11 the clipboard is a
// selection owned by a client and vanishes with it, so the image goes through a pipe (as
// PPM) to a detached copy of this program, which owns the selection until another client
// takes it over and then exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "Process.h"
#include "QtServices.h"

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

// Restores SIGPIPE's disposition on the way out: a server that died early must not kill us.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = ::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { ::signal(SIGPIPE, old_); }

 private:
  sighandler_t old_;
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
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(NewClipboardData(image));
  if (!clipboard->ownsClipboard()) return 1;
  QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  char ready = ReadyByte;
  if (::write(1, &ready, 1) != 1) return 1;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  return app.exec();
}

}  // namespace fkeep
