// The clipboard read from another program while it sends: xclip offering a 4K PNG, which
// comes in several pieces (INCR), read by the selection transfer and pasted through the
// program's clipboard service; owners that refuse, stall or vanish part way.
#include <gtest/gtest.h>
#include <poll.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <fstream>
#include <span>
#include <thread>

#include "ByteSink.h"
#include "ClipboardImage.h"
#include "PNG.h"
#include "QtServices.h"
#include "TempDir.h"
#include "X11Connection.h"
#include "X11Selection.h"
#include "XServer.h"

using namespace fkeep;

namespace {

using Clock = std::chrono::steady_clock;

// A screen-like 3840x2160 picture: flat areas and bands of noise. Our PNG writer makes some
// megabytes of it, several of xclip's pieces.
Bitmap Picture() {
  // The same picture on every call, since the noise starts from a fixed seed. Rows 0 to 15 of
  // every 64 are noise, which hardly compresses and so gives the PNG its size; the other rows hold
  // flat runs of 97 bytes.
  Bitmap b(3840, 2160, PixelFormats::pf24bit);
  uint32_t s = 7;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (size_t i = 0; i < b.Stride(); ++i) {
      // Wraps at 32 bits by design. The top byte is used because the low bits of such a sequence
      // repeat quickly.
      s = s * 1664525u + 1013904223u;
      row[i] = (y / 16) % 4 == 0 ? uint8_t(s >> 24) : uint8_t(i / 97 * 37 + size_t(y) / 64 * 11);
    }
  }
  return b;
}

std::vector<uint8_t> PngOf(const Bitmap& picture) {
  MemorySink sink;
  WritePngStream(sink, picture);
  return sink.Bytes();
}

// Asks the server and waits for the answer, so requests sent earlier on this connection have been
// handled by then. No reply counts as no owner.
xcb_window_t ClipboardOwner(xcb_connection_t* c) {
  XcbPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, X11InternAtom(c, "CLIPBOARD")), nullptr));
  return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// xclip owning the clipboard with `bytes` as `type`; returns once it does.
void OfferWithXclip(XServer& server, const fk_test::TempDir& dir, const std::vector<uint8_t>& bytes,
                    const char* type) {
  const std::string path = dir.File("offered");
  // The temporary stream closes at the end of this statement, so the file is complete before xclip
  // opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // With -quiet xclip stays in the foreground, so the process started here is the one that serves
  // the clipboard and is ended with the server.
  server.Start({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", path});
  XcbConnection c = server.Connect();
  ASSERT_TRUE(WaitFor([&] { return ClipboardOwner(c.get()) != XCB_WINDOW_NONE; }));
}

// An owner of the clipboard in a thread of its own, offering image/png alone: it sends the first
// `pieces` pieces of the data incrementally, then stalls (sends nothing more) or vanishes
// (its connection, and with it its window, goes).
class TroubledOwner {
 public:
  enum class Then { Stall, Vanish };

  // Claims the clipboard before the thread starts, so a test can send its request as soon as this
  // returns. From then on the connection belongs to the thread.
  TroubledOwner(const XServer& server, std::vector<uint8_t> bytes, int pieces, Then then)
      : c_(server.Connect()), bytes_(std::move(bytes)), pieces_(pieces), then_(then) {
    xcb_connection_t* c = c_.get();
    const std::vector<xcb_atom_t> atoms =
        X11InternAtoms(c, {"CLIPBOARD", "TARGETS", "image/png", "INCR"});
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    png_ = atoms[2];
    incr_ = atoms[3];
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_,
                      xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window_, clipboard_, XCB_CURRENT_TIME);
    owns_ = ClipboardOwner(c) == window_;
    thread_ = std::thread([this] { Serve(); });
  }
  ~TroubledOwner() {
    // The thread looks at this between polls of 20 ms, so the join is short. It must end before
    // the members it uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  bool Owns() const { return owns_; }

 private:
  // Plays the owner's side of an INCR transfer. The request is answered with the property typed
  // INCR; the reader deletes it to say it is ready, and each later deletion asks for the next
  // piece. A full transfer would end with an empty piece, which is never sent here, so the reader
  // is left part way.
  void Serve() {
    xcb_connection_t* c = c_.get();
    // Two more shares than pieces to send, so data is still owed when the trouble starts: 100000
    // bytes and 2 pieces make shares of 25000, and half is never sent.
    const size_t piece = bytes_.size() / size_t(pieces_ + 2);
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    int sent = 0;
    while (!stop_) {
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 20);
      // Drained whatever poll returned, as events may already sit in xcb's own queue, where the
      // descriptor does not show them.
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        // The top bit marks an event sent by another client and is no part of the type.
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST) {
          auto* r = reinterpret_cast<xcb_selection_request_event_t*>(event.get());
          xcb_selection_notify_event_t notify{};
          notify.response_type = XCB_SELECTION_NOTIFY;
          notify.time = r->time;
          notify.requestor = r->requestor;
          notify.selection = r->selection;
          notify.target = r->target;
          // Echoing the property tells the requestor its data is there; None in its place, set
          // below, is a refusal.
          notify.property = r->property;
          if (r->target == targets_) {
            const xcb_atom_t offered[] = {targets_, png_};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM,
                                32, 2, offered);
          } else if (r->target == png_) {
            requestor = r->requestor;
            property = r->property;
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Selected before the INCR property is written: the reader may delete it at once, and
            // a deletion not yet listened for would leave both sides waiting.
            xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
            // In an INCR reply the property holds a size, a lower bound of what is to come, and
            // not the data.
            const uint32_t size = uint32_t(bytes_.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
          } else {
            notify.property = XCB_ATOM_NONE;
          }
          xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT,
                         reinterpret_cast<const char*>(&notify));
        } else if (type == XCB_PROPERTY_NOTIFY) {
          auto* n = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
          // Our own writes raise this event too, with the state NewValue. Without the check on the
          // state, each piece would set off the next before the reader had taken it.
          if (n->window != requestor || n->atom != property || n->state != XCB_PROPERTY_DELETE)
            continue;
          if (sent < pieces_) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, png_, 8,
                                uint32_t(piece), bytes_.data() + size_t(sent) * piece);
            ++sent;
          } else if (then_ == Then::Vanish) {
            // Runs when the last piece has been deleted, so the reader has it. Disconnecting makes
            // the server destroy the window and drop the ownership. The local c dangles from here,
            // hence the return.
            c_.reset();
            return;
          }
        }
      }
      // The answers above are only buffered by xcb; without this the reader would not get them.
      xcb_flush(c);
    }
  }

  XcbConnection c_;
  std::vector<uint8_t> bytes_;
  int pieces_;
  Then then_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, png_ = XCB_ATOM_NONE,
             incr_ = XCB_ATOM_NONE;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ClipboardOnX : public ::testing::Test {
 protected:
  // The order of these members matters: the display number exists once the server is built, and
  // the next member puts it in the environment, where clients opened by the tests find it.
  XServer server_{{.width = 640, .height = 480}};
  fk_test::ScopedEnv display_{"DISPLAY", server_.Display()};
  fk_test::TempDir dir_{"x11-clipboard"};
};

// What the transfer gives, piece after piece, and how many pieces.
std::vector<uint8_t> ReadAll(X11SelectionTransfer& transfer, int* pieces) {
  std::vector<uint8_t> all;
  *pieces = 0;
  // An empty piece is the end of the data, so it is neither appended nor counted.
  for (std::span<const uint8_t> piece; !(piece = transfer.Next()).empty(); ++*pieces)
    all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

TEST_F(ClipboardOnX, A4kPngFromXclipComesInPiecesAsItWasOffered) {
  const std::vector<uint8_t> png = PngOf(Picture());
  // Over 3 MiB, to be sure that xclip has to send it in several pieces.
  ASSERT_GT(png.size(), size_t(3) << 20);
  OfferWithXclip(server_, dir_, png, "image/png");
  for (int round = 0; round < 2; ++round) {  // the owner serves each request anew
    X11SelectionTransfer transfer("CLIPBOARD");
    transfer.Request("image/png");
    int pieces = 0;
    EXPECT_EQ(ReadAll(transfer, &pieces), png);
    EXPECT_GT(pieces, 2);
    EXPECT_TRUE(transfer.Next().empty());  // and the end stays the end
  }
}

TEST_F(ClipboardOnX, AnOwnerThatHasNotTheTypeOrNoOwnerIsAnError) {
  {
    // In a scope of its own, so this transfer is gone before an owner appears.
    X11SelectionTransfer transfer("CLIPBOARD");
    EXPECT_THROW(transfer.Request("image/png"), X11SelectionError);  // nobody owns it
  }
  // The three bytes are never sent: this owner has image/png, and the request for image/bmp is
  // refused before any data.
  TroubledOwner owner(server_, {1, 2, 3}, 1, TroubledOwner::Then::Stall);
  ASSERT_TRUE(owner.Owns());
  X11SelectionTransfer transfer("CLIPBOARD");
  try {
    transfer.Request("image/bmp");
    FAIL() << "asked";
  } catch (const X11SelectionError& e) {
    EXPECT_STREQ(e.what(), "the clipboard's owner cannot give image/bmp");
  }
}

TEST_F(ClipboardOnX, AnOwnerThatStallsIsGivenUpOnceTheStallLimitHasPassed) {
  // Both pieces of 25000 bytes arrive; the third call to Next is the one that finds the owner
  // silent.
  TroubledOwner owner(server_, std::vector<uint8_t>(100000, 7), 2, TroubledOwner::Then::Stall);
  ASSERT_TRUE(owner.Owns());
  X11SelectionTransfer transfer("CLIPBOARD", {.stall = std::chrono::milliseconds(300)});
  transfer.Request("image/png");
  EXPECT_FALSE(transfer.Next().empty());
  EXPECT_FALSE(transfer.Next().empty());
  const Clock::time_point start = Clock::now();
  try {
    transfer.Next();
    FAIL() << "a piece came";
  } catch (const X11SelectionError& e) {
    EXPECT_STREQ(e.what(), "the clipboard's owner stopped sending");
  }
  // The lower bound shows that the limit was really waited for. The upper one covers Next and
  // Drain together, so Drain cannot have waited long for the silent owner.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  transfer.Drain();  // nothing more to wait for
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// Heard from the server at once (its window is destroyed), long before the stall limit.
TEST_F(ClipboardOnX, AnOwnerThatVanishesIsGivenUpAtOnce) {
  TroubledOwner owner(server_, std::vector<uint8_t>(100000, 7), 1, TroubledOwner::Then::Vanish);
  ASSERT_TRUE(owner.Owns());
  // Far above the 30 seconds allowed below, so passing shows that the loss was noticed and not
  // timed out.
  X11SelectionTransfer transfer("CLIPBOARD", {.stall = std::chrono::seconds(60)});
  transfer.Request("image/png");
  EXPECT_FALSE(transfer.Next().empty());
  const Clock::time_point start = Clock::now();
  try {
    transfer.Next();
    FAIL() << "a piece came";
  } catch (const X11SelectionError& e) {
    EXPECT_STREQ(e.what(), "the clipboard's owner went away");
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

// The paste as the editor does it, through the program's clipboard service on Qt.
class PasteOnX : public ClipboardOnX {
 protected:
  // Set in the fixture because Qt reads these when the QApplication is built, which the tests do
  // in their bodies.
  fk_test::ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
  fk_test::TempDir runtime_{"x11-runtime"};  // Qt's own, never the user's
  fk_test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.String()};
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so they are
  // members, which outlast the test body's local app.
  int argc_ = 1;
  char name_[10] = "x11_tests";
  char* argv_[2] = {name_, nullptr};
};

TEST_F(PasteOnX, A4kPngFromXclipPastesPixelForPixel) {
  const Bitmap picture = Picture();
  OfferWithXclip(server_, dir_, PngOf(picture), "image/png");
  QApplication app(argc_, argv_);
  QtClipboard clipboard;
  const std::optional<Bitmap> pasted = clipboard.GetImage();
  ASSERT_TRUE(pasted.has_value());
  // Sizes first: the loop below reads the pasted picture at the coordinates of the original.
  // Pixels are compared and not raw bytes, so the two may differ in format or stride.
  ASSERT_EQ(pasted->Width(), picture.Width());
  ASSERT_EQ(pasted->Height(), picture.Height());
  for (int32_t y = 0; y < picture.Height(); ++y)
    for (int32_t x = 0; x < picture.Width(); ++x)
      ASSERT_EQ(pasted->GetPixel(x, y), picture.GetPixel(x, y)) << "at " << x << "," << y;

  // Our own copy, the clipboard now this program's: read from Qt's hands, not over X.
  const Bitmap small(3, 2, PixelFormats::pf32bit);
  clipboard.SetImage(small);
  const std::optional<Bitmap> own = clipboard.GetImage();
  ASSERT_TRUE(own.has_value());
  // A width of 3 and not 3840 shows that xclip's picture is no longer the one read.
  EXPECT_EQ(own->Width(), 3);
}

TEST_F(PasteOnX, AnOwnerThatVanishesPartWayIsRefusedWithTheUsersMessage) {
  const std::vector<uint8_t> png = PngOf(Picture());
  // One piece out of three shares: the paste gets a third of a valid PNG before the owner goes.
  TroubledOwner owner(server_, png, 1, TroubledOwner::Then::Vanish);
  ASSERT_TRUE(owner.Owns());
  QApplication app(argc_, argv_);
  QtClipboard clipboard;
  try {
    clipboard.GetImage();
    FAIL() << "pasted";
  } catch (const ClipboardImageError& e) {
    // The exception carries two texts: the message for the user, and in Detail the transfer's own
    // reason, the same one the direct read gives.
    EXPECT_STREQ(e.what(), MsgClipboardImageUnreadable);
    EXPECT_EQ(e.Detail(), "the clipboard's owner went away");
  }
}

}  // namespace
