/*
 * Makes desktop portal requests over the user's session bus and waits for their answers. A portal
 * call returns only a request handle; the real answer comes later as a Response signal on that
 * handle's path. Request therefore subscribes first, makes the call, then processes the bus until
 * OnResponse has stored the signal or the deadline passes. Failures on the way are thrown as
 * PortalError with a sentence for the user, while the portal's own response code is returned to
 * the caller. The message in a TPortalResponse stays referenced until that object goes.
 */
#include "PortalBus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace fkeep {

namespace {

// Groups the bus errors that mean nobody offers the interface, so Request can word them apart from
// a portal that is there but failed.
bool Missing(const sd_bus_error& error) {
  return sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_METHOD,
                                SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_OBJECT);
}

// Where the Response arrives: the signal, referenced, when it comes from the portal that
// took the call (by its unique name, known once the call returned, before any dispatch).
struct Awaited {
  std::string from;
  sd_bus_message* signal = nullptr;
};

// Keeps the first matching signal and ignores later ones. The reference is needed because the bus
// lets go of the message after the callback.
int OnResponse(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* awaited = static_cast<Awaited*>(data);
  const char* sender = sd_bus_message_get_sender(m);
  if (!awaited->signal && sender && awaited->from == sender)
    awaited->signal = sd_bus_message_ref(m);
  return 0;
}

std::string Seconds(std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  // Shows tenths, cut rather than rounded: 2500 ms gives "2.5 seconds" and 1250 ms gives "1.2
  // seconds".
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " seconds";
}

}  // namespace

void Check(int r, const char* step) {
  if (r < 0)
    throw PortalError(std::string("The desktop portal cannot be reached (") + step + ": " +
                      std::strerror(-r) + ").");
}

// The source is left with null, so the message is released once only.
TPortalResponse::TPortalResponse(TPortalResponse&& o) noexcept
    : code(o.code), results(std::exchange(o.results, nullptr)) {}

TPortalResponse::~TPortalResponse() {
  sd_bus_message_unref(results);
}

TPortalBus::TPortalBus() {
  const int r = sd_bus_open_user(&bus_);
  if (r < 0)
    throw PortalError(std::string("The session bus cannot be reached (") + std::strerror(-r) +
                      "), so the desktop portal cannot be asked.");
}

TPortalBus::~TPortalBus() {
  // Flushes first, so messages still queued for sending go out before the connection closes.
  sd_bus_flush_close_unref(bus_);
}

int TPortalBus::Fd() {
  return sd_bus_get_fd(bus_);
}

void TPortalBus::Dispatch() {
  // Each call handles one message; what a callback raises ends the loop and comes out.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
}

std::string TPortalBus::RequestPath(const std::string& token) {
  const char* unique = nullptr;
  Check(sd_bus_get_unique_name(bus_, &unique), "unique name");
  // ":1.42" becomes "1_42", as the portal forms the request's path.
  std::string sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(PortalObject) + "/request/" + sender + "/" + token;
}

TPortalResponse TPortalBus::Request(
    const char* interface, const char* method, const char* what,
    const std::function<void(sd_bus_message*, const char* token)>& append,
    std::chrono::milliseconds deadline) {
  // The pid and a growing serial make each token different, so the answers to two requests on this
  // connection do not share a path.
  const std::string token = "fkeep" + std::to_string(getpid()) + "_" + std::to_string(++serial_);
  std::string path = RequestPath(token);
  // Subscribed before the call, so an answer that comes at once is not missed.
  Awaited awaited;
  sd_bus_slot* slot = nullptr;
  auto subscribe = [&] {
    Check(sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                              "Response", OnResponse, &awaited),
          "subscribe");
  };
  // Releases the slot and the signal on every way out, exceptions included. It holds references,
  // so it frees the slot current at that time, also after a second subscription.
  struct Owned {
    sd_bus_slot*& slot;
    Awaited& awaited;
    ~Owned() {
      sd_bus_slot_unref(slot);
      sd_bus_message_unref(awaited.signal);
    }
  } owned{slot, awaited};
  subscribe();

  // Fixed before the call, so time spent on the call is taken off the wait for the signal.
  const auto end = std::chrono::steady_clock::now() + deadline;
  sd_bus_message* call = nullptr;
  Check(sd_bus_message_new_method_call(bus_, &call, PortalService, PortalObject, interface, method),
        "call");
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = 0;
  try {
    append(call, token.c_str());
    // sd-bus counts in microseconds: a deadline of 2000 ms is passed as 2000000.
    r = sd_bus_call(bus_, call, uint64_t(deadline.count()) * 1000, &error, &reply);
  } catch (...) {
    sd_bus_message_unref(call);
    throw;
  }
  sd_bus_message_unref(call);
  if (r < 0) {
    const bool missing = Missing(error);
    const bool late = r == -ETIMEDOUT;
    // Copied before the error is freed, since error.message belongs to it.
    const std::string message = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    if (missing)
      throw PortalError(std::string("The desktop offers no ") + what + " portal (" + interface +
                        "): " + message + ".");
    if (late)
      throw PortalError(std::string("The desktop's ") + what + " portal did not answer within " +
                        Seconds(deadline) + ".");
    throw PortalError(std::string("The desktop's ") + what + " portal failed: " + message + ".");
  }
  // Must be known before the loop below dispatches anything: OnResponse drops signals whose sender
  // does not equal it.
  if (const char* from = sd_bus_message_get_sender(reply)) awaited.from = from;
  const char* handle = nullptr;
  r = sd_bus_message_read(reply, "o", &handle);
  if (r >= 0 && path != handle) {
    // A portal older than handle_token answers on a path of its own.
    path = handle;
    // The old subscription is dropped first, as the slot variable holds one at a time.
    sd_bus_slot_unref(slot);
    slot = nullptr;
    subscribe();
  }
  sd_bus_message_unref(reply);
  Check(r, "request handle");

  while (!awaited.signal) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      // The desktop may still show a dialog for it: the request is withdrawn.
      sd_bus_call_method_async(bus_, nullptr, PortalService, path.c_str(),
                               "org.freedesktop.portal.Request", "Close", nullptr, nullptr, "");
      sd_bus_flush(bus_);
      throw PortalError(std::string("The desktop's ") + what + " portal did not answer within " +
                        Seconds(deadline) + ".");
    }
    r = sd_bus_process(bus_, nullptr);
    Check(r, "read");
    // Goes round again without waiting while messages are still being handled; the awaited signal
    // may be among them.
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now);
    // Sleeps no longer than the time left. An interrupted wait is no error: the loop checks the
    // signal and the deadline again.
    r = sd_bus_wait(bus_, uint64_t(left.count()));
    if (r < 0 && r != -EINTR) Check(r, "wait");
  }
  TPortalResponse response;
  // Ownership moves to the response, so the cleanup above finds null, and the response frees the
  // message if the read below throws.
  response.results = std::exchange(awaited.signal, nullptr);
  // Reads just the code and leaves the message positioned at the results after it, where
  // ReadOptions can go on.
  Check(sd_bus_message_read(response.results, "u", &response.code), "response");
  return response;
}

void AppendOption(sd_bus_message* m, const char* key, const char* value) {
  Check(sd_bus_message_append(m, "{sv}", key, "s", value), "options");
}

void AppendOption(sd_bus_message* m, const char* key, bool value) {
  // The bus type "b" is read from the argument list as an int, hence the cast.
  Check(sd_bus_message_append(m, "{sv}", key, "b", int(value)), "options");
}

// Walks a dictionary of named values at the message's current position. The callback returns true
// when it has read the whole value, or false with the value untouched, which is then skipped; a
// half-read value would make leaving the entry fail.
void ReadOptions(sd_bus_message* m,
                 const std::function<bool(const char* key, sd_bus_message*)>& entry) {
  Check(sd_bus_message_enter_container(m, 'a', "{sv}"), "results");
  int r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(m, "s", &key), "results");
    if (!entry(key, m)) Check(sd_bus_message_skip(m, "v"), "results");
    Check(sd_bus_message_exit_container(m), "results");
  }
  // The loop ends on 0 at the end of the array but also on a negative error, which is told apart
  // here.
  Check(r, "results");
  Check(sd_bus_message_exit_container(m), "results");
}

}  // namespace fkeep
