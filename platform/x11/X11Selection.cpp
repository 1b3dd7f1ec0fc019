/*
 * Fetches a selection's data over a private X connection, blocking the caller with a time limit on
 * each wait for the owner. Request sends the conversion and takes the first property value, which
 * decides whether the data is whole or comes in steps; Next then hands it out, and Drain repeats
 * Next until the end. The state records where the transfer stands, and piece_ owns the bytes
 * behind the span last returned. Call Request first, then Next until it gives an empty span or
 * raises.
 */
#include "X11Selection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

X11SelectionTransfer::X11SelectionTransfer(const char* selection)
    : X11SelectionTransfer(selection, Limits{}) {}

X11SelectionTransfer::X11SelectionTransfer(const char* selection, const Limits& limits)
    : limits_(limits) {
  int screenNumber = 0;
  c_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c_)) {
    // xcb_connect gives back a connection object even when it fails, and that object still has to
    // be released.
    xcb_disconnect(c_);
    throw X11SelectionError("cannot connect to the X server");
  }
  try {
    const X11Display display = X11DisplayOf(c_, screenNumber);
    // An input-only window, never mapped: the owner writes into its properties, and it
    // hears every change of them.
    window_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, display.Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    const std::vector<xcb_atom_t> atoms = X11InternAtoms(c_, {selection, "FK_SELECTION", "INCR"});
    selection_ = atoms[0];
    property_ = atoms[1];
    incr_ = atoms[2];
    if (selection_ == XCB_ATOM_NONE || property_ == XCB_ATOM_NONE || incr_ == XCB_ATOM_NONE)
      throw X11SelectionError("the X server gives no atoms");
  } catch (const std::runtime_error& e) {
    // No destructor runs for an object whose constructor threw, so the connection is closed here.
    xcb_disconnect(c_);
    throw X11SelectionError(e.what());
  }
}

X11SelectionTransfer::~X11SelectionTransfer() {
  piece_.reset();
  xcb_disconnect(c_);  // the window goes with the connection
}

xcb_window_t X11SelectionTransfer::Owner() {
  XcbPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
  return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

template <class Want>
XcbPtr<xcb_generic_event_t> X11SelectionTransfer::WaitFor(Want want, const char* what) {
  // The nearer limit wins: with the defaults, a wait starting 58 s into a transfer ends after 2 s,
  // not 5, and is reported as the whole transfer's timeout.
  const Clock::time_point end = std::min(Clock::now() + limits_.stall, deadline_);
  xcb_flush(c_);
  for (;;) {
    // The queue is emptied before poll: xcb may already have read events off the socket while
    // fetching a reply, and poll would not wake for those.
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) {
      const uint8_t type = event->response_type & 0x7F;  // 0x80: sent by a client
      if (type == XCB_DESTROY_NOTIFY &&
          reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == owner_)
        throw X11SelectionError("the clipboard's owner went away");
      if (want(type, event.get())) return event;
    }
    if (xcb_connection_has_error(c_)) throw X11SelectionError("the X connection broke");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) throw X11SelectionError(end == deadline_ ? "the transfer took too long" : what);
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (::poll(&p, 1, int(std::min<int64_t>(left, std::numeric_limits<int>::max()))) < 0 &&
        errno != EINTR)
      throw X11SelectionError("cannot wait for the X server");
  }
}

XcbPtr<xcb_get_property_reply_t> X11SelectionTransfer::TakeProperty() {
  // All of it in one reply (the length counts 4-byte units); a value longer than the limit
  // is refused, not cut.
  const uint32_t units =
      uint32_t(std::min<uint64_t>(limits_.bytes / 4 + 1, std::numeric_limits<uint32_t>::max()));
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
      nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE)
    throw X11SelectionError("the clipboard's owner left no data");
  // The server deletes the property only when the reply reaches its end, so a refused value stays.
  // The request may overshoot slightly: a limit of 10 bytes asks for 3 units, 12 bytes, and
  // Piece() catches the excess.
  if (reply->bytes_after > 0) throw X11SelectionError("more data than the limit");
  return reply;
}

// Counts the bytes against the limit over all pieces; the span points into piece_ and dies with
// it.
std::span<const uint8_t> X11SelectionTransfer::Piece() {
  const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(piece_.get()));
  const size_t size = size_t(xcb_get_property_value_length(piece_.get()));
  received_ += size;
  if (received_ > limits_.bytes) throw X11SelectionError("more data than the limit");
  return {bytes, size};
}

void X11SelectionTransfer::Request(const std::string& target) {
  if (state_ != State::Idle) throw X11SelectionError("one transfer per object");
  deadline_ = Clock::now() + limits_.total;
  const xcb_intern_atom_cookie_t targetCookie =
      xcb_intern_atom(c_, 0, uint16_t(target.size()), target.data());
  owner_ = Owner();
  XcbPtr<xcb_intern_atom_reply_t> targetAtom(xcb_intern_atom_reply(c_, targetCookie, nullptr));
  if (!targetAtom) throw X11SelectionError("the X server gives no atom for " + target);
  if (owner_ == XCB_WINDOW_NONE) throw X11SelectionError("nobody owns the clipboard");
  // Its window's end is the owner's end (a client's windows go with it): heard at once,
  // where waiting for the next piece would take the whole stall limit.
  const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Sent before the conversion and checked after it: an owner already gone makes this request
  // fail, one that goes later causes a DestroyNotify, which WaitFor turns into an error.
  const xcb_void_cookie_t watch =
      xcb_change_window_attributes_checked(c_, owner_, XCB_CW_EVENT_MASK, &events);
  // A Request that raised while waiting leaves the state Idle, so a value from an earlier attempt
  // may still be here.
  xcb_delete_property(c_, window_, property_);
  xcb_convert_selection(c_, window_, selection_, targetAtom->atom, property_, XCB_CURRENT_TIME);
  if (!X11Succeeded(c_, watch)) throw X11SelectionError("the clipboard's owner went away");

  XcbPtr<xcb_generic_event_t> answer = WaitFor(
      [&](uint8_t type, xcb_generic_event_t* e) {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        return type == XCB_SELECTION_NOTIFY && n->requestor == window_ &&
               n->selection == selection_;
      },
      "the clipboard's owner did not answer");
  if (reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property == XCB_ATOM_NONE)
    throw X11SelectionError("the clipboard's owner cannot give " + target);
  // Deleting the property is also what starts an incremental transfer.
  piece_ = TakeProperty();
  // An INCR value only announces the transfer; its content is not data, so it is released without
  // being counted.
  if (piece_->type == incr_) {
    piece_.reset();
    state_ = State::Incremental;
  } else {
    state_ = State::Whole;
  }
}

std::span<const uint8_t> X11SelectionTransfer::Next() {
  try {
    return NextPiece();
  } catch (...) {
    state_ = State::Done;  // nothing more to wait for (Drain included)
    piece_.reset();
    throw;
  }
}

std::span<const uint8_t> X11SelectionTransfer::NextPiece() {
  switch (state_) {
    case State::Idle:
      throw X11SelectionError("nothing asked for");
    case State::Whole:
      // piece_ must outlive this call for the caller's span; the next call, finding Done, frees
      // it.
      state_ = State::Done;
      return Piece();
    case State::Done:
      piece_.reset();
      return {};
    case State::Incremental:
      break;
  }
  piece_.reset();
  // Our own deletion also causes a PropertyNotify, with another state, so only a new value counts.
  // The one for the INCR value itself comes before the owner's answer and was dropped while
  // Request waited.
  WaitFor(
      [&](uint8_t type, xcb_generic_event_t* e) {
        auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
        return type == XCB_PROPERTY_NOTIFY && n->window == window_ && n->atom == property_ &&
               n->state == XCB_PROPERTY_NEW_VALUE;
      },
      "the clipboard's owner stopped sending");
  piece_ = TakeProperty();
  if (xcb_get_property_value_length(piece_.get()) == 0) {  // the end
    state_ = State::Done;
    piece_.reset();
    return {};
  }
  return Piece();
}

// Each round deletes a piece, which lets the owner go on; this can block until the transfer's
// deadline.
void X11SelectionTransfer::Drain() noexcept {
  try {
    if (state_ == State::Idle) return;
    while (!Next().empty()) {
    }
  } catch (...) {
    // The data is not wanted any more: a stalled or vanished owner changes nothing.
  }
}
