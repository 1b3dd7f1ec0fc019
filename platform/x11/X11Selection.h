// Reading an X selection (the clipboard) from its owner, piece by piece as the owner sends it,
// so that the reader can work on one piece while the owner prepares the next. Large data
// comes in the incremental protocol (INCR): the owner puts a piece into a property of our
// window, we read and delete it, and the deletion asks for the next piece, until an empty
// one ends the data.
//
// The transfer runs over a connection of its own: its events never mix with a toolkit's,
// whose event thread would take them. It must not be used while this process itself owns
// the selection on another connection, which could not answer while we wait.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "X11Connection.h"

// The transfer cannot go on: the owner refused, stopped sending, went away, or sent more
// than the limit. what() says which, for stderr.
class X11SelectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class X11SelectionTransfer {
 public:
  struct Limits {
    // The longest wait for the owner's next step (Qt waits as long for its own).
    std::chrono::milliseconds stall{5000};
    // The whole transfer, however steadily the owner sends.
    std::chrono::milliseconds total{60000};
    // Bytes in all.
    uint64_t bytes = uint64_t(1) << 30;
  };

  // Connects to the display DISPLAY names; raises X11SelectionError when it cannot.
  explicit X11SelectionTransfer(const char* selection = "CLIPBOARD");
  X11SelectionTransfer(const char* selection, const Limits& limits);
  ~X11SelectionTransfer();
  X11SelectionTransfer(const X11SelectionTransfer&) = delete;
  X11SelectionTransfer& operator=(const X11SelectionTransfer&) = delete;

  // The selection's owner as the server says now; XCB_WINDOW_NONE when nobody owns it.
  xcb_window_t Owner();

  // Asks the owner for the selection converted to `target` (a MIME type such as "image/png")
  // and waits for its answer. Raises X11SelectionError: nobody owns the selection, the owner
  // refused, did not answer in time or went away.
  void Request(const std::string& target);

  // The next piece of the data, valid until the next call; empty once the data has ended.
  // Raises X11SelectionError (see above; also too much data, or too long in all).
  std::span<const uint8_t> Next();

  // Reads whatever is left and drops it, so the owner ends its transfer as it expects;
  // gives up quietly where Next() would raise.
  void Drain() noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  // The next event that `want` accepts, within the stall limit; others are dropped. Raises
  // when the owner's window is destroyed, the connection breaks or time runs out.
  template <class Want>
  XcbPtr<xcb_generic_event_t> WaitFor(Want want, const char* what);
  // The property's whole value, deleted from our window as it is read.
  XcbPtr<xcb_get_property_reply_t> TakeProperty();
  std::span<const uint8_t> Piece();
  std::span<const uint8_t> NextPiece();

  Limits limits_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_window_t owner_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE, property_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE;
  enum class State { Idle, Whole, Incremental, Done } state_ = State::Idle;
  XcbPtr<xcb_get_property_reply_t> piece_;
  uint64_t received_ = 0;
  Clock::time_point deadline_{};
};
