// The clipboard of a Wayland session, from a program that has no window and no input of its
// own (`FKeep --run` started by a desktop hotkey while another program has the focus). A
// Wayland client may set the selection only with an input serial of its own, so FKeep uses
// the compositor's clipboard control (wlr-data-control, which wlroots compositors offer to
// clipboard managers) over its own connection. The selection lives as long as its owner
// does, so, as on X11, the image is handed to a detached copy of FKeep
// (`FKeep --serve-clipboard wayland`) that owns the selection and serves every paste until another
// client takes the selection or the compositor goes.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace fk {

class WaylandConnection;

// The global FKeep's clipboard needs, and the message when the compositor lacks it.
inline constexpr const char* DataControlInterface = "zwlr_data_control_manager_v1";
// Nothing when `offers` names the interface; else the message that says what is missing.
std::optional<std::string> MissingClipboardControl(
    const std::function<bool(const char* interfaceName)>& offers);

// One image in the forms it is offered in: a MIME type and its bytes each.
struct ClipboardForm {
  std::string Mime;
  std::vector<uint8_t> Bytes;
};
using ClipboardForms = std::vector<ClipboardForm>;

// The image as the keeper offers it: image/png (our PNG writer) and image/bmp.
ClipboardForms EncodeClipboardForms(const Bitmap& bitmap);

// The hand-over to the keeper through its stdin: "FKCLIP 1\n", per form "MIME SIZE\n" and
// its bytes, then "END\n". Read in one pass with limits (at most 8 forms, each at most
// 1 GiB, a MIME type of at most 100 printable characters); nothing when the data is not
// that. WriteHandOver is false when the descriptor took not all of it.
bool WriteHandOver(int fd, const ClipboardForms& forms);
// Reads from `fd` until its end.
std::optional<ClipboardForms> ReadHandOver(int fd);

// Every paste request being answered: each gets a descriptor set non-blocking and is
// written to as it drains, so a reader that is slow or never reads stalls no other one and
// not the program. A reader that closes early (EPIPE) is dropped quietly (SIGPIPE must be
// ignored by the process). At most MaxPastes at once; a request beyond them is closed at
// once (its reader sees an empty paste).
class PasteWriters {
 public:
  static constexpr size_t MaxPastes = 64;
  // Takes `fd` (closed when done or dropped) to be written the whole of `bytes`, which must
  // outlive the writer.
  void Add(int fd, const std::vector<uint8_t>& bytes);
  // One pollfd per paste being written, in order, appended to `fds`.
  void AppendPollFds(std::vector<pollfd>& fds) const;
  // After a poll over the fds AppendPollFds gave, starting at `fds[first]`: writes what each
  // ready paste takes and drops the finished and the broken ones.
  void Serve(const std::vector<pollfd>& fds, size_t first);
  size_t Pending() const { return pastes_.size(); }
  // Closes every paste not yet written.
  void DropAll();
  ~PasteWriters() { DropAll(); }

 private:
  struct Paste {
    int Fd;
    const std::vector<uint8_t>* Bytes;
    size_t Written;
  };
  std::vector<Paste> pastes_;
};

// The keeper's body (`FKeep --serve-clipboard wayland`): reads the hand-over
// from `in`, takes the selection on `connection`, writes "R" to `ready` once it owns it (or
// "E" and the message when it cannot), and serves pastes until the selection is another's
// or the compositor goes. Returns the process's exit code.
int ServeWaylandClipboard(int in, int ready, const char* display = nullptr);

// For `FKeep --run`: puts `bitmap` on the clipboard through a detached keeper and returns
// once the keeper owns the selection. Raises std::runtime_error with the reason otherwise
// (no clipboard control: MissingClipboardControl's message).
void KeepOnWaylandClipboard(WaylandConnection& connection, const Bitmap& bitmap);

}  // namespace fk
