/*
 * Asks the running compositor which window is active and turns its JSON answer into a frame and a
 * client rectangle. QueryActiveWindow() picks the compositor from the environment, a request
 * function makes one exchange on a connection of its own, and the matching parser reads the text.
 * Socket failures travel as exceptions up to QueryActiveWindow(), which makes them a sentence for
 * the user; the parsers report through `error` instead. They take a non-empty `error` as a failed
 * parse, so it has to be empty on entry.
 */
#include "CompositorWindows.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace fk {

namespace {

using nlohmann::json;

// A compositor that stops answering does not hold the capture for ever.
constexpr int ReplyTimeoutMs = 5000;

// Owns one connected stream descriptor. The constructor either ends connected or throws, and
// closes the descriptor itself when connect() fails, because the destructor does not run for an
// object whose constructor threw.
class Socket {
 public:
  explicit Socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The test is >= because the terminating zero is copied as well: a path as long as the array
    // would leave no room for it.
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error(path + ": path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // close() may overwrite errno, so the reason connect() failed is kept first.
      const int e = errno;
      close(fd_);
      throw std::runtime_error(path + ": " + std::strerror(e));
    }
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      // send() may take only a part, so the loop drops what went out and sends the rest.
      // MSG_NOSIGNAL makes a closed peer an error here; without it SIGPIPE would by default end
      // the process.
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      bytes.remove_prefix(size_t(n));
    }
  }
  // Up to `count` bytes appended to `to`; 0 at the end of the stream.
  size_t Read(std::string& to, size_t count) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      // The limit holds for each wait, not for the whole reply, so a long answer that keeps
      // arriving is not cut off. A signal starts the wait afresh.
      const int r = poll(&p, 1, ReplyTimeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) throw std::runtime_error("the compositor did not answer");
      if (r < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      break;
    }
    const size_t old = to.size();
    // Room for the full count is made first and cut back to what arrived: with 6 bytes held, a
    // count of 8 and 3 received, the string goes from 6 to 14 to 9.
    to.resize(old + count);
    ssize_t n;
    do n = recv(fd_, to.data() + old, count, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    to.resize(old + size_t(n));
    return size_t(n);
  }
  void ReadExactly(std::string& to, size_t count) {
    while (count > 0) {
      const size_t n = Read(to, count);
      if (n == 0) throw std::runtime_error("the compositor closed the connection");
      count -= n;
    }
  }

 private:
  int fd_ = -1;
};

constexpr char SwayMagic[] = {'i', '3', '-', 'i', 'p', 'c'};

// Copies instead of casting, since the length field starts 6 bytes into the header and need not be
// aligned for a uint32_t. The bytes are taken in the machine's own order.
uint32_t U32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads an object of position and size into edges. `rect` is written only on success, so a
// caller's value survives a missing member, a non-integer or a number out of range.
bool RectOf(const json& node, const char* key, TRect& rect) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return false;
  for (const char* k : {"x", "y", "width", "height"})
    if (!it->contains(k) || !(*it)[k].is_number_integer()) return false;
  const auto x = (*it)["x"].get<int64_t>(), y = (*it)["y"].get<int64_t>();
  const auto w = (*it)["width"].get<int64_t>(), h = (*it)["height"].get<int64_t>();
  // With positions and sizes held to 2^28, x + w is at most 2^29, which fits the 32-bit edges.
  constexpr int64_t lim = int64_t(1) << 28;
  if (std::abs(x) > lim || std::abs(y) > lim || w < 0 || h < 0 || w > lim || h > lim) return false;
  rect = TRect{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
  return true;
}

json Parse(std::string_view text, std::string& error) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which becomes
  // `error` below.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) error = "The compositor's reply is not JSON";
  return value;
}

std::string DesktopName(const EnvLookup& env) {
  const char* desktop = env("XDG_CURRENT_DESKTOP");
  return desktop && *desktop ? desktop : "this desktop";
}

}  // namespace

// Request and reply share one layout: 6 magic bytes, a 4-byte payload length, a 4-byte type, then
// the payload. An empty payload therefore makes a message of 14 bytes.
std::string SwayIpcRequest(const std::string& socketPath, uint32_t type, std::string_view payload) {
  Socket s(socketPath);
  std::string message(SwayMagic, sizeof SwayMagic);
  const auto length = uint32_t(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  s.Write(message);
  std::string header;
  s.ReadExactly(header, sizeof SwayMagic + 8);
  if (header.compare(0, sizeof SwayMagic, SwayMagic, sizeof SwayMagic) != 0)
    throw std::runtime_error("the reply is not sway's IPC");
  const uint32_t size = U32(header.data() + sizeof SwayMagic);
  // Checked before the payload is read, because Read() enlarges the string by the whole announced
  // size at once.
  if (size > MaxCompositorReply) throw std::runtime_error("the reply is too large");
  std::string reply;
  s.ReadExactly(reply, size);
  return reply;
}

std::string HyprlandRequest(const std::string& socketPath, std::string_view request) {
  Socket s(socketPath);
  s.Write(request);
  std::string reply;
  // No length is announced here, so the bound is tested after each chunk; the string can pass it
  // by at most 65536 bytes before the throw.
  while (s.Read(reply, 65536) > 0)
    if (reply.size() > MaxCompositorReply) throw std::runtime_error("the reply is too large");
  return reply;
}

std::optional<ActiveWindow> SwayFocusedWindow(std::string_view tree, std::string& error) {
  const json root = Parse(tree, error);
  if (!error.empty()) return std::nullopt;
  // Depth first without recursion: a deep tree costs memory in proportion, never stack.
  std::vector<const json*> pending{&root};
  // The pointers lead into `root`, which is not changed during the walk, so they stay valid.
  while (!pending.empty()) {
    const json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    auto focused = node.find("focused");
    const bool isView =
        node.contains("app_id") || node.contains("window_properties") || node.contains("pid");
    if (focused != node.end() && focused->is_boolean() && focused->get<bool>()) {
      // The focus can rest on a container that is no window, such as an empty workspace. The
      // search then ends with the error below.
      if (!isView) break;
      TRect rect, deco, window;
      if (!RectOf(node, "rect", rect) || !RectOf(node, "window_rect", window)) break;
      // The title bar is optional: without a readable one its height is zero and the frame equals
      // "rect".
      if (!RectOf(node, "deco_rect", deco)) deco = TRect{};
      ActiveWindow w;
      // sway's "rect" holds the borders and the content; the title bar ("deco_rect", as
      // tall as it is) lies above it.
      w.Frame = TRect{rect.Left, rect.Top - deco.Height(), rect.Right, rect.Bottom};
      // For a "rect" at 100,130 of 800x600, a title bar 30 high and a "window_rect" at 2,0 of
      // 796x598, the frame is 100,100 to 900,730 and the client 102,130 to 898,728.
      w.Client =
          TRect{rect.Left + window.Left, rect.Top + window.Top,
                rect.Left + window.Left + window.Width(), rect.Top + window.Top + window.Height()};
      return w;
    }
    for (const char* children : {"floating_nodes", "nodes"}) {
      auto it = node.find(children);
      if (it != node.end() && it->is_array())
        for (const json& child : *it) pending.push_back(&child);
    }
  }
  error = "No window has the focus (sway)";
  return std::nullopt;
}

std::optional<ActiveWindow> HyprlandActiveWindow(std::string_view reply, std::string& error) {
  const json root = Parse(reply, error);
  if (!error.empty()) return std::nullopt;
  auto pair = [&](const char* key, int64_t& a, int64_t& b) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() ||
        !(*it)[1].is_number_integer())
      return false;
    a = (*it)[0].get<int64_t>();
    b = (*it)[1].get<int64_t>();
    constexpr int64_t lim = int64_t(1) << 28;
    return std::abs(a) <= lim && std::abs(b) <= lim;
  };
  int64_t x, y, w, h;
  // The order matters: pair() looks only into an object, and w and h are compared only once pair()
  // has set them.
  if (!root.is_object() || !pair("at", x, y) || !pair("size", w, h) || w < 0 || h < 0) {
    error = "No window is active (Hyprland)";
    return std::nullopt;
  }
  const TRect rect{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
  return ActiveWindow{rect, rect};
}

// Sway is asked first. Once a compositor is chosen its answer is final: a failure there is
// returned as the error and the other one is not tried.
std::optional<ActiveWindow> QueryActiveWindow(const EnvLookup& env, std::string& error) {
  try {
    if (const char* sway = env("SWAYSOCK"); sway && *sway)
      return SwayFocusedWindow(SwayIpcRequest(sway, SwayGetTree, ""), error);
    if (const char* sig = env("HYPRLAND_INSTANCE_SIGNATURE"); sig && *sig) {
      const char* runtime = env("XDG_RUNTIME_DIR");
      std::string path =
          std::string(runtime && *runtime ? runtime : "") + "/hypr/" + sig + "/.socket.sock";
      // The /tmp location is used when the runtime folder is unset or holds no such socket.
      // access() tests only that the path exists; a socket nobody listens on fails later, in
      // connect().
      if (!runtime || !*runtime || access(path.c_str(), F_OK) != 0)
        path = std::string("/tmp/hypr/") + sig + "/.socket.sock";
      return HyprlandActiveWindow(HyprlandRequest(path, "j/activewindow"), error);
    }
  } catch (const std::exception& e) {
    error = std::string("The compositor could not be asked for the active window: ") + e.what();
    return std::nullopt;
  }
  error = "The active window cannot be known on " + DesktopName(env) +
          ": its compositor tells no program which window is active; use a rectangle action";
  return std::nullopt;
}

}  // namespace fk
