#include "WaylandClipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "ByteSink.h"
#include "Files.h"
#include "ImageConverter.h"
#include "PNG.h"
#include "Process.h"
#include "WaylandConnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace fk {

namespace {

constexpr std::string_view HandOverMagic = "FKCLIP 1\n";
constexpr std::string_view HandOverEnd = "END\n";
constexpr size_t MaxForms = 8;
constexpr uint64_t MaxFormBytes = uint64_t(1) << 30;
constexpr size_t MaxMime = 100;
constexpr char ReadyByte = 'R';
constexpr char ErrorByte = 'E';
constexpr int ReadyTimeoutMs = 20000;
// A paste under way when the selection goes is finished, within this time.
constexpr auto DrainTime = std::chrono::seconds(5);

std::vector<uint8_t> Encoded(void (*write)(ByteSink&, const Bitmap&), const Bitmap& bitmap) {
  MemorySink sink;
  write(sink, bitmap);
  return sink.Bytes();
}

// The data-control objects' events, into the keeper's state.
struct KeeperState {
  const ClipboardForms* Forms = nullptr;
  PasteWriters Writers;
  bool Cancelled = false;  // the selection is another's
  bool Finished = false;   // the seat's clipboard control is gone
  // Offers of the selection (our own, then whoever's comes next): of no use to the keeper,
  // each let go when the next one comes and at the end, after its events have come in.
  zwlr_data_control_offer_v1* Offer = nullptr;
  void DropOffer() {
    if (Offer) zwlr_data_control_offer_v1_destroy(Offer);
    Offer = nullptr;
  }
};

void SourceSend(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) {
  auto* k = static_cast<KeeperState*>(data);
  for (const ClipboardForm& f : *k->Forms)
    if (f.Mime == mime) {
      k->Writers.Add(fd, f.Bytes);
      return;
    }
  ::close(fd);
}

void SourceCancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<KeeperState*>(data)->Cancelled = true;
}

const zwlr_data_control_source_v1_listener SourceEvents = {SourceSend, SourceCancelled};

void DeviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* k = static_cast<KeeperState*>(data);
  k->DropOffer();
  k->Offer = offer;
}
void DeviceSelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void DeviceFinished(void* data, zwlr_data_control_device_v1*) {
  static_cast<KeeperState*>(data)->Finished = true;
}

const zwlr_data_control_device_v1_listener DeviceEvents = {DeviceOffer, DeviceSelection,
                                                           DeviceFinished, DeviceSelection};

bool SendReply(int fd, char kind, const std::string& text = {}) {
  std::string reply(1, kind);
  reply += text;
  IgnoreSigpipe guard;
  return WriteAll(fd, reply);
}

// One turn of the keeper's loop: the compositor's events and the pastes' descriptors,
// whichever is ready first; `timeoutMs` -1 waits for either.
void DispatchWithPastes(WaylandConnection& connection, PasteWriters& writers, int timeoutMs) {
  wl_display* d = connection.Display();
  while (wl_display_prepare_read(d) != 0)
    if (wl_display_dispatch_pending(d) < 0) connection.Check("the Wayland connection failed");
  std::vector<pollfd> fds{{wl_display_get_fd(d), POLLIN, 0}};
  if (wl_display_flush(d) < 0 && errno == EAGAIN) fds[0].events |= POLLOUT;
  writers.AppendPollFds(fds);
  int n;
  while ((n = ::poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
  }
  if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    if (wl_display_read_events(d) < 0) connection.Check("the Wayland connection failed");
  } else {
    wl_display_cancel_read(d);
  }
  if (wl_display_dispatch_pending(d) < 0) connection.Check("the Wayland connection failed");
  if (n > 0) writers.Serve(fds, 1);
}

}  // namespace

std::optional<std::string> MissingClipboardControl(
    const std::function<bool(const char* interfaceName)>& offers) {
  if (offers(DataControlInterface)) return std::nullopt;
  return std::string("The Wayland compositor offers no clipboard control (wlr-data-control, ") +
         DataControlInterface +
         "), which FKeep needs to put an image on the clipboard from a hotkey";
}

ClipboardForms EncodeClipboardForms(const Bitmap& bitmap) {
  ClipboardForms forms;
  forms.push_back({"image/png", Encoded(WritePngStream, bitmap)});
  forms.push_back({"image/bmp", Encoded(WriteBmpStream, bitmap)});
  return forms;
}

bool WriteHandOver(int fd, const ClipboardForms& forms) {
  if (!WriteAll(fd, HandOverMagic.data(), HandOverMagic.size())) return false;
  for (const ClipboardForm& f : forms) {
    const std::string head = f.Mime + " " + std::to_string(f.Bytes.size()) + "\n";
    if (!WriteAll(fd, head) || !WriteAll(fd, f.Bytes.data(), f.Bytes.size())) return false;
  }
  return WriteAll(fd, HandOverEnd.data(), HandOverEnd.size());
}

std::optional<ClipboardForms> ReadHandOver(int fd) {
  // Reads exactly `size` bytes into `out` (appended); false at an early end.
  std::vector<uint8_t> pending;  // bytes read past what was asked for, not yet taken
  auto take = [&](void* out, size_t size) {
    auto* dst = static_cast<uint8_t*>(out);
    const size_t fromPending = std::min(size, pending.size());
    std::copy_n(pending.begin(), fromPending, dst);
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(fromPending));
    size_t got = fromPending;
    while (got < size) {
      const ssize_t n = ::read(fd, dst + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  };
  // A header line of at most `limit` bytes, byte by byte (headers are short and few).
  auto line = [&](std::string& out, size_t limit) {
    out.clear();
    char c;
    while (out.size() <= limit) {
      if (!take(&c, 1)) return false;
      if (c == '\n') return true;
      out += c;
    }
    return false;
  };

  std::string text;
  if (!line(text, HandOverMagic.size()) || text + "\n" != HandOverMagic) return std::nullopt;
  ClipboardForms forms;
  for (;;) {
    if (!line(text, MaxMime + 12)) return std::nullopt;
    if (text + "\n" == HandOverEnd) break;
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0 || space > MaxMime) return std::nullopt;
    ClipboardForm form;
    form.Mime = text.substr(0, space);
    if (!std::all_of(form.Mime.begin(), form.Mime.end(), [](char c) { return c > ' ' && c < 127; }))
      return std::nullopt;
    const std::string digits = text.substr(space + 1);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const uint64_t size = std::stoull(digits);
    if (size > MaxFormBytes || forms.size() == MaxForms) return std::nullopt;
    form.Bytes.resize(size);
    if (!take(form.Bytes.data(), size)) return std::nullopt;
    forms.push_back(std::move(form));
  }
  char extra;
  if (take(&extra, 1)) return std::nullopt;  // nothing may follow the end
  return forms;
}

void PasteWriters::Add(int fd, const std::vector<uint8_t>& bytes) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (pastes_.size() >= MaxPastes || bytes.empty() || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(fd);
    return;
  }
  pastes_.push_back({fd, &bytes, 0});
}

void PasteWriters::AppendPollFds(std::vector<pollfd>& fds) const {
  for (const Paste& p : pastes_) fds.push_back({p.Fd, POLLOUT, 0});
}

void PasteWriters::Serve(const std::vector<pollfd>& fds, size_t first) {
  std::vector<Paste> left;
  for (size_t i = 0; i < pastes_.size(); ++i) {
    Paste& p = pastes_[i];
    const bool ready =
        first + i < fds.size() && fds[first + i].fd == p.Fd && fds[first + i].revents;
    bool done = false;
    while (ready && !done) {
      const size_t chunk = std::min<size_t>(p.Bytes->size() - p.Written, size_t(1) << 20);
      const ssize_t n = ::write(p.Fd, p.Bytes->data() + p.Written, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        done = true;  // the reader went (EPIPE) or the descriptor broke: dropped
        break;
      }
      p.Written += size_t(n);
      done = p.Written == p.Bytes->size();
    }
    if (done)
      ::close(p.Fd);
    else
      left.push_back(p);
  }
  pastes_ = std::move(left);
}

void PasteWriters::DropAll() {
  for (const Paste& p : pastes_) ::close(p.Fd);
  pastes_.clear();
}

int ServeWaylandClipboard(int in, int ready, const char* display) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that goes mid-paste is an EPIPE, not our end
  const std::optional<ClipboardForms> forms = ReadHandOver(in);
  ::close(in);
  if (!forms || forms->empty()) {
    SendReply(ready, ErrorByte, "the image for the clipboard did not arrive whole");
    return 1;
  }
  KeeperState state;
  state.Forms = &*forms;
  bool announced = false;
  try {
    WaylandConnection connection(display);
    // Every object the keeper makes goes before the connection does, on every way out (a
    // connection that broke still lets its objects be freed).
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    wl_seat* seat = nullptr;
    struct Objects {
      KeeperState& state;
      zwlr_data_control_manager_v1*& manager;
      zwlr_data_control_device_v1*& device;
      zwlr_data_control_source_v1*& source;
      wl_seat*& seat;
      ~Objects() {
        state.DropOffer();
        if (source) zwlr_data_control_source_v1_destroy(source);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
      }
    } objects{state, manager, device, source, seat};
    if (auto missing =
            MissingClipboardControl([&](const char* n) { return connection.Offers(n); })) {
      SendReply(ready, ErrorByte, *missing);
      return 1;
    }
    manager = static_cast<zwlr_data_control_manager_v1*>(
        connection.Bind(zwlr_data_control_manager_v1_interface, 2));
    seat = static_cast<wl_seat*>(connection.Bind(wl_seat_interface, 1));
    if (!seat) {
      SendReply(ready, ErrorByte, "the Wayland compositor has no seat, so no clipboard");
      return 1;
    }
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &DeviceEvents, &state);
    source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &SourceEvents, &state);
    for (const ClipboardForm& f : *forms) zwlr_data_control_source_v1_offer(source, f.Mime.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
    // Once the compositor has answered, the selection is ours: it refuses a bad request
    // with a protocol error, which the round trip raises. A selection taken over within the
    // round trip (cancelled already) was on the clipboard and has been replaced, as any
    // capture's may be.
    connection.Roundtrip();
    if (!SendReply(ready, ReadyByte)) return 1;
    announced = true;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, ready);
      ::close(null);
    }
    while (!state.Cancelled && !state.Finished) DispatchWithPastes(connection, state.Writers, -1);
    const auto end = std::chrono::steady_clock::now() + DrainTime;
    while (state.Writers.Pending() && !state.Finished) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      DispatchWithPastes(connection, state.Writers, int(left));
    }
    state.Writers.DropAll();
    // What came in meanwhile is handled, so no offer made by an event is left unseen.
    wl_display_dispatch_pending(connection.Display());
    return 0;
  } catch (const WaylandError& e) {
    // The compositor went (or refused us): the selection went with it.
    if (!announced) SendReply(ready, ErrorByte, e.what());
    return 1;
  }
}

void KeepOnWaylandClipboard(WaylandConnection& connection, const Bitmap& bitmap) {
  if (auto missing = MissingClipboardControl([&](const char* n) { return connection.Offers(n); }))
    throw std::runtime_error(*missing);
  ClipboardForms forms = EncodeClipboardForms(bitmap);
  // This very program, wherever it lies, keeps the clipboard.
  const std::string exe = ExecutablePath();

  int image[2], ready[2];
  if (::pipe2(image, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd imageRead(image[0]), imageWrite(image[1]);
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  UniqueFd readyRead(ready[0]), readyWrite(ready[1]);

  SpawnOptions options;
  options.StdIn = imageRead.Get();
  options.StdOut = readyWrite.Get();
  options.StdErrToNull = true;
  options.NewSession = true;
  const pid_t pid = Spawn(exe, {"FKeep", "--serve-clipboard", "wayland"}, options);
  if (pid < 0) throw std::runtime_error("The clipboard's keeper cannot be started");
  imageRead.Close();
  readyWrite.Close();
  {
    IgnoreSigpipe guard;
    WriteHandOver(imageWrite.Get(), forms);  // a keeper that stopped reading says why below
  }
  imageWrite.Close();
  forms = {};

  // "R", or "E" and the reason, then the end of the pipe (the keeper exits on an error).
  std::string reply;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
  while (reply.size() < 4096 && (reply.empty() || reply[0] != ReadyByte)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{readyRead.Get(), POLLIN, 0};
    const int n = left > 0 ? ::poll(&p, 1, int(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(readyRead.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, size_t(got));
  }
  if (!reply.empty() && reply[0] == ReadyByte) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (reply.size() > 1 && reply[0] == ErrorByte) throw std::runtime_error(reply.substr(1));
  throw std::runtime_error("The clipboard's keeper did not take the clipboard");
}

}  // namespace fk
