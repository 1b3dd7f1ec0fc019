// The action pipeline against fake services: what is grabbed, where it goes, which message
// appears, when the sound plays, when hotkeys stop, and that FBusy always ends false. Files
// are written for real (our writers) into a private temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CaptureLogic.h"
#include "FakesScreen.h"
#include "FakesServices.h"
#include "ImageConverter.h"
#include "Pipeline.h"

using namespace fkeep;
namespace fs = std::filesystem;

namespace {

// Numbers the fixtures within one process. Together with the process id it gives each test its own
// folder, so tests run in parallel processes or one after another do not share files.
int counter = 0;

// Owns one fake for each service and wires their addresses into a fresh pipeline. A test changes
// the fakes, the profile or an action, runs ExecuteAction and then reads back what the fakes
// recorded.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd = fs::current_path();
    root = fs::temp_directory_path() /
           ("fk-pipeline-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    out = root / "out";
    program = root / "program";
    fs::create_directories(out);
    fs::create_directories(program);
    // The program folder is also the current one, so a file written under a relative name lands
    // there, where the outcome tests look for strays.
    fs::current_path(program);
    TPipelineServices s;
    s.Screen = &screen;
    s.Messages = &messages;
    s.SaveDialog = &dialog;
    s.Clipboard = &clipboard;
    s.Sound = &sound;
    s.Wizard = &wizard;
    s.Shell = &shell;
    pipeline = std::make_unique<TCapturePipeline>(s, profile);
    // Lets the message fake ask for the busy state at the moment a message shows, which could not
    // be told after the run, when the state has been cleared.
    messages.BusyProbe = [this] { return pipeline->Busy(); };
    pipeline->SetProgramDir(program.string());
    // Set after the pipeline was built from the profile: the tests depend on the pipeline seeing
    // later changes to this same object.
    profile.TargetDir = out.string();
    // Window 5 has a 40 by 24 frame and a 36 by 12 client area. All four edges differ between the
    // two, so a grab of the wrong one shows in its position as well as its size.
    screen.Frames[5] = TRect{10, 20, 50, 44};
    screen.Clients[5] = TRect{12, 30, 48, 42};
    screen.Foreground = 5;
  }
  void TearDown() override {
    pipeline.reset();
    // Leave the folder before deleting it. A process whose current folder is gone cannot ask for
    // its path, and the next SetUp starts by doing that.
    fs::current_path(oldCwd);
    fs::remove_all(root);
  }

  // The baseline that tests alter: the full screen, saved as .bmp under an automatic name at 24
  // bits. Each call makes a new object, so changes do not leak from one case into the next.
  static TActionKeyPtr FileAction() {
    auto a = std::make_shared<TActionKey>();
    a->Name = "a";
    a->SaveTo = stFile;
    a->GrabMethod = gmFullScreen;
    a->Extension = ".bmp";
    a->PixelFormat = 6;
    a->Quality = 90;
    a->Sound = "snd.wav";
    return a;
  }

  // Sorted because a directory is listed in no fixed order. Subfolders are listed too, and a
  // folder that does not exist throws.
  std::vector<std::string> Files(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reads the bit count straight from the header, two bytes at offset 28, low byte first: 24 and 0
  // give 24. A missing file, one shorter than 30 bytes or one without the "BM" mark gives -1, so a
  // result above 0 also shows that a real BMP was written.
  static int BmpBitCount(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char h[30] = {};
    in.read(h, sizeof h);
    if (!in || h[0] != 'B' || h[1] != 'M') return -1;
    // The casts to an unsigned byte keep a byte of 128 or more from being extended with its sign.
    return uint8_t(h[28]) | (uint8_t(h[29]) << 8);
  }

  fs::path oldCwd, root, out, program;
  fakes::Screen screen;
  fakes::Messages messages;
  fakes::SaveDialog dialog;
  fakes::Clipboard clipboard;
  fakes::Sound sound;
  fakes::Wizard wizard;
  fakes::ShellHooks shell;
  TActionKeys profile{DefaultKeyPath};
  // Declared last so that it is destroyed first, before the fakes and the profile it was given.
  std::unique_ptr<TCapturePipeline> pipeline;
};

// ---- Outcomes of whole actions

struct Outcome {
  const char* name;
  // Runs before the action and may change both the baseline action and the fakes of the fixture.
  std::function<void(TActionKey&, Pipeline&)> setup;
  // The exact texts in order; an empty list demands a silent run.
  std::vector<std::string> messages;
  bool busyDuringMessage;  // whether FBusy was still set while the message showed
  std::vector<std::string> sounds;
  // How often hotkeys were stopped: 1 in the rows that set Quit, 0 in the others.
  int stops;
  // Counts the entries of the output folder alone, so helper files made directly under the root do
  // not disturb it.
  int files;
  int clipboardImages;
  bool delivered;
};

// GoogleTest finds this by its name and prints the row's name in a failure, in place of the raw
// bytes of the struct.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.name;
}

// The lambdas in the table are not members and cannot reach the fixture's protected fakes, so
// these functions hand them out. The downcast holds because the setups are run from the TEST_P
// body, where the object is an Outcomes.
class Outcomes : public Pipeline, public ::testing::WithParamInterface<Outcome> {
 public:
  static fakes::Screen& ScreenOf(Pipeline& p) { return static_cast<Outcomes&>(p).screen; }
  static fakes::Clipboard& ClipOf(Pipeline& p) { return static_cast<Outcomes&>(p).clipboard; }
  static fakes::Wizard& WizardOf(Pipeline& p) { return static_cast<Outcomes&>(p).wizard; }
  static fakes::SaveDialog& DialogOf(Pipeline& p) { return static_cast<Outcomes&>(p).dialog; }
  static TActionKeys& ProfileOf(Pipeline& p) { return static_cast<Outcomes&>(p).profile; }
  static fs::path OutOf(Pipeline& p) { return static_cast<Outcomes&>(p).out; }
  static fs::path RootOf(Pipeline& p) { return static_cast<Outcomes&>(p).root; }
};

// The sound that FileAction sets. It has to stand above the table, whose rows copy it while they
// are being initialised.
const std::string Snd = "snd.wav";

// Each row starts from FileAction and lists the name, the setup, the messages, busy during a
// message, the sounds, the stops, the files, the clipboard images and whether the capture was
// delivered. The first row changes nothing: no message, one sound, no stop, one file, delivered.
const Outcome outcomes[] = {
    {"FileSaved", [](TActionKey&, Pipeline&) {}, {}, false, {Snd}, 0, 1, 0, true},
    {"FileSavedQuit",
     [](TActionKey& a, Pipeline&) { a.Quit = true; },
     {},
     false,
     {Snd},
     1,
     1,
     0,
     true},
    {"TopWindowSaved",
     [](TActionKey& a, Pipeline&) { a.GrabMethod = gmTopWindow; },
     {},
     false,
     {Snd},
     0,
     1,
     0,
     true},
    {"ClientAreaSaved",
     [](TActionKey& a, Pipeline&) { a.GrabMethod = gmTopWindowClient; },
     {},
     false,
     {Snd},
     0,
     1,
     0,
     true},
    {"EmptyExtension",
     [](TActionKey& a, Pipeline&) { a.Extension = ""; },
     {MsgFormatNotSpecified},
     true,
     {},
     0,
     0,
     0,
     false},
    {"UnknownExtension",
     [](TActionKey& a, Pipeline&) { a.Extension = ".jpeg"; },
     {MsgFormatNotSpecified},
     true,
     {},
     0,
     0,
     0,
     false},
    {"WriterFails",
     [](TActionKey& a, Pipeline& p) {
       // A plain file stands where the path needs a folder, so the save fails whatever rights the
       // user running the test has. It lies outside the output folder, which keeps the file count
       // at 0.
       std::ofstream(Outcomes::RootOf(p) / "plainfile") << "x";
       a.TargetDir = (Outcomes::RootOf(p) / "plainfile" / "sub").string();
     },
     {MsgFailedSaveImage},
     true,
     {},
     0,
     0,
     0,
     false},
    {"WriterFailsQuit",
     [](TActionKey& a, Pipeline& p) {
       std::ofstream(Outcomes::RootOf(p) / "plainfile") << "x";
       a.TargetDir = (Outcomes::RootOf(p) / "plainfile" / "sub").string();
       // A failed save still honours Quit: the message shows, no sound plays, and hotkeys stop
       // once.
       a.Quit = true;
     },
     {MsgFailedSaveImage},
     true,
     {},
     1,
     0,
     0,
     false},
    {"Clipboard",
     [](TActionKey& a, Pipeline&) { a.SaveTo = stClipboard; },
     {},
     false,
     {Snd},
     0,
     0,
     1,
     true},
    {"ClipboardRefuses",
     [](TActionKey& a, Pipeline& p) {
       a.SaveTo = stClipboard;
       // A refused image leaves the fake's list empty, so the row expects 0 images along with the
       // message.
       Outcomes::ClipOf(p).Refuse = true;
     },
     {MsgFailedSaveBitmap},
     true,
     {},
     0,
     0,
     0,
     false},
    {"ClipboardRefusesQuit",
     [](TActionKey& a, Pipeline& p) {
       a.SaveTo = stClipboard;
       a.Quit = true;
       Outcomes::ClipOf(p).Refuse = true;
     },
     {MsgFailedSaveBitmap},
     true,
     {},
     1,
     0,
     0,
     false},
    {"GrabWithSaveToNone",
     [](TActionKey& a, Pipeline&) { a.SaveTo = stNone; },
     {MsgInvalidAction},
     true,
     {},
     0,
     0,
     0,
     false},
    {"GrabWithSaveToSeven",
     [](TActionKey& a, Pipeline&) {
       // An output value that is not handled is reported while the pipeline is still busy. An
       // unknown grab method, in the next rows, is reported with busy already cleared.
       a.SaveTo = 7;
       a.GrabMethod = gmTopWindow;
     },
     {MsgInvalidAction},
     true,
     {},
     0,
     0,
     0,
     false},
    {"GrabMethodSevenToFile",
     [](TActionKey& a, Pipeline&) { a.GrabMethod = 7; },
     {MsgInvalidAction},
     false,
     {},
     0,
     0,
     0,
     false},
    {"GrabMethodSevenToFileQuit",
     [](TActionKey& a, Pipeline&) {
       a.GrabMethod = 7;
       // Quit changes more than the stop count here: the sound plays although nothing was grabbed,
       // while the same action without Quit stays silent.
       a.Quit = true;
     },
     {MsgInvalidAction},
     false,
     {Snd},
     1,
     0,
     0,
     false},
    {"NoneToClipboard",
     [](TActionKey& a, Pipeline&) {
       a.GrabMethod = gmNone;
       a.SaveTo = stClipboard;
     },
     {MsgInvalidAction},
     false,
     {},
     0,
     0,
     0,
     false},
    {"ControlActionQuit",
     [](TActionKey& a, Pipeline&) {
       // With no output asked for, this grab method counts as a plain control action and gives no
       // message, unlike gmNone with the clipboard in the row above.
       a.GrabMethod = 255;
       a.SaveTo = stNone;
       a.Quit = true;
     },
     {},
     false,
     {Snd},
     1,
     0,
     0,
     false},
    {"ControlAction",
     [](TActionKey& a, Pipeline&) {
       // Without Quit the control action has nothing to do, and so it plays no sound either.
       a.GrabMethod = 255;
       a.SaveTo = stNone;
     },
     {},
     false,
     {},
     0,
     0,
     0,
     false},
    {"ReadFails",
     [](TActionKey&, Pipeline& p) { Outcomes::ScreenOf(p).ReadFails = true; },
     {},
     false,
     {},
     0,
     0,
     0,
     false},
    {"ReadFailsQuit",
     [](TActionKey& a, Pipeline& p) {
       // Unlike a control action, a grab whose read fails plays no sound even with Quit, though
       // hotkeys still stop.
       a.Quit = true;
       Outcomes::ScreenOf(p).ReadFails = true;
     },
     {},
     false,
     {},
     1,
     0,
     0,
     false},
    {"WindowRectUnreadable",
     [](TActionKey& a, Pipeline& p) {
       a.GrabMethod = gmTopWindow;
       // Window 9 exists but its rectangle cannot be read. That ends the action silently; the
       // fallback to the desktop is for handles that name no window.
       Outcomes::ScreenOf(p).Broken.insert(9);
       Outcomes::ScreenOf(p).Foreground = 9;
     },
     {},
     false,
     {},
     0,
     0,
     0,
     false},
    {"ClientRectUnreadableQuit",
     [](TActionKey& a, Pipeline& p) {
       a.GrabMethod = gmTopWindowClient;
       a.Quit = true;
       Outcomes::ScreenOf(p).Broken.insert(9);
       Outcomes::ScreenOf(p).Foreground = 9;
     },
     {},
     false,
     {},
     1,
     0,
     0,
     false},
    {"OverlayMethodsEndAtOnce",
     [](TActionKey& a, Pipeline&) { a.GrabMethod = gmArbitraryRect; },
     {},
     false,
     {},
     0,
     0,
     0,
     false},
    {"WizardTakesTheCapture",
     [](TActionKey& a, Pipeline& p) {
       a.PixelFormat = 3;
       // The wizard receives the image in place of the file route, so no file and no sound are
       // expected, yet the capture counts as delivered.
       Outcomes::WizardOf(p).IsCapturing = true;
     },
     {},
     false,
     {},
     0,
     0,
     0,
     true},
    {"DefaultSound",
     [](TActionKey& a, Pipeline& p) {
       // An action without a sound of its own falls back to the profile's. The next row leaves
       // both empty and expects silence.
       a.Sound = "";
       Outcomes::ProfileOf(p).DefaultSound = "default.wav";
     },
     {},
     false,
     {"default.wav"},
     0,
     1,
     0,
     true},
    {"NoSoundAtAll", [](TActionKey& a, Pipeline&) { a.Sound = ""; }, {}, false, {}, 0, 1, 0, true},
    {"DialogCancelled",
     [](TActionKey& a, Pipeline& p) {
       a.QuerryFName = true;
       // Cancelling is not an error: no message, no sound and no file, but also no delivery.
       Outcomes::DialogOf(p).Accept = false;
     },
     {},
     false,
     {},
     0,
     0,
     0,
     false},
    {"DialogAccepted",
     [](TActionKey& a, Pipeline& p) {
       a.QuerryFName = true;
       Outcomes::DialogOf(p).Answer = (Outcomes::OutOf(p) / "chosen.bmp").string();
     },
     {},
     false,
     {Snd},
     0,
     1,
     0,
     true},
    {"DialogAnswerWithoutFormat",
     [](TActionKey& a, Pipeline& p) {
       a.QuerryFName = true;
       // The extension of the chosen name decides the format. The action itself still says .bmp,
       // and the save is refused all the same.
       Outcomes::DialogOf(p).Answer = (Outcomes::OutOf(p) / "chosen.gif").string();
     },
     {MsgFormatNotSpecified},
     true,
     {},
     0,
     0,
     0,
     false},
};

TEST_P(Outcomes, MessagesSoundsStopsAndBusy) {
  const Outcome& o = GetParam();
  TActionKeyPtr a = FileAction();
  o.setup(*a, *this);
  pipeline->ExecuteAction(a);

  EXPECT_FALSE(pipeline->Busy());
  EXPECT_EQ(messages.Shown, o.messages);
  // Rows without a message never enter this loop, so their busyDuringMessage value is not checked.
  for (bool busy : messages.BusyWhenShown) EXPECT_EQ(busy, o.busyDuringMessage);
  EXPECT_EQ(sound.Played, o.sounds);
  EXPECT_EQ(shell.Stops, o.stops);
  EXPECT_EQ(int(Files(out).size()), o.files);
  EXPECT_EQ(int(clipboard.Images.size()), o.clipboardImages);
  EXPECT_EQ(pipeline->LastDelivered(), o.delivered);
  // Every way out, delivered or not, tells the wizard once that the action is over.
  EXPECT_EQ(wizard.Ended, 1);
  // Catches a file that went to the program's folder instead of the target.
  EXPECT_TRUE(Files(program).empty());
  // Every file dialog ends with the program's folder as the current one again.
  EXPECT_EQ(fs::current_path(), program);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Actions, Outcomes, ::testing::ValuesIn(outcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What is grabbed

TEST_F(Pipeline, GrabsReadTheRightAreaAndKeepTheScreenFormat) {
  struct Case {
    uint8_t method;
    WindowId foreground;
    TRect area;
  } table[] = {
      {gmFullScreen, 5, TRect{0, 0, 64, 48}},
      {gmTopWindow, 5, TRect{10, 20, 50, 44}},
      {gmTopWindowClient, 5, TRect{12, 30, 48, 42}},
      // A foreground handle that names no window: the desktop serves.
      {gmTopWindow, 77, TRect{0, 0, 64, 48}},
      {gmTopWindowClient, 0, TRect{0, 0, 64, 48}},
  };
  for (const auto& c : table) {
    // Puts method and window into one number: its last three digits are the handle, for example
    // 077 for window 77.
    SCOPED_TRACE(int(c.method) * 1000 + int(c.foreground));
    // Both records are cleared so that the counts of 1 below speak for this case alone.
    screen.Reads.clear();
    clipboard.Images.clear();
    screen.Foreground = c.foreground;
    auto a = FileAction();
    a->SaveTo = stClipboard;
    a->PixelFormat = 3;  // the clipboard route never converts
    a->GrabMethod = c.method;
    pipeline->ExecuteAction(a);
    ASSERT_EQ(screen.Reads.size(), 1u);
    EXPECT_EQ(screen.Reads[0], c.area);
    ASSERT_EQ(clipboard.Images.size(), 1u);
    const Bitmap& b = clipboard.Images[0];
    EXPECT_EQ(b.Width(), c.area.Width());
    EXPECT_EQ(b.Height(), c.area.Height());
    EXPECT_EQ(b.PixelFormat(), PixelFormats::pfDevice);
    EXPECT_EQ(b.GetPixel(0, 0), fakes::ScreenColour(c.area.Left, c.area.Top));
    // Right and bottom are exclusive. For the frame of window 5 the last bitmap pixel (39, 23)
    // must hold the colour of screen pixel (49, 43).
    EXPECT_EQ(b.GetPixel(b.Width() - 1, b.Height() - 1),
              fakes::ScreenColour(c.area.Right - 1, c.area.Bottom - 1));
  }
}

TEST_F(Pipeline, CopyAreaRefusesNegativeAndOverflowingRectangles) {
  Bitmap b;
  // The right edge lies left of the left one, a width of -5.
  EXPECT_FALSE(pipeline->CopyArea(TDeviceContext{1, 0, 0}, TRect{10, 0, 5, 5}, b));
  // The context's origin is added to the rectangle: 0x7fffff00 + 0x100 is 0x80000000, one more
  // than a signed 32-bit coordinate can hold. The refusal has to come before any read.
  EXPECT_FALSE(pipeline->CopyArea(TDeviceContext{1, 0x7fffff00, 0}, TRect{0, 0, 0x100, 1}, b));
  EXPECT_TRUE(screen.Reads.empty());
  // An empty rectangle is copied as such.
  EXPECT_TRUE(pipeline->CopyArea(TDeviceContext{1, 3, 4}, TRect{0, 0, 0, 0}, b));
  ASSERT_EQ(screen.Reads.size(), 1u);
  // The origin (3, 4) moves all four edges, so the empty rectangle stays empty at its new place.
  EXPECT_EQ(screen.Reads[0], (TRect{3, 4, 3, 4}));
}

TEST_F(Pipeline, WizardRouteForcesNoDepthAndPlaysNothing) {
  wizard.IsCapturing = true;
  screen.ScreenDepth = 16;
  auto a = FileAction();
  a->PixelFormat = 0;
  // On the file route these settings turn a 16-bit screen into a 24-bit file. The wizard must get
  // the screen's own format, which makes a conversion by mistake visible.
  a->Prevent16bit = true;
  pipeline->ExecuteAction(a);
  ASSERT_EQ(wizard.Formats.size(), 1u);
  EXPECT_EQ(wizard.Formats[0], PixelFormats::pfDevice);
  EXPECT_EQ(wizard.Depths[0], 16);
  EXPECT_TRUE(sound.Played.empty());
}

// ---- Colour depth of the saved file

TEST_F(Pipeline, SavedBitCountFollowsPixelFormatAndScreen) {
  // Pixel format 0 follows the screen, with the flags steering away from a depth: 16 bits with p16
  // set become 24, and a 24-bit screen is saved at 32 unless p32 is set. The fixed formats ignore
  // the flags, as format 8 does, giving 32 bits with p32 set.
  struct Case {
    int depth;
    uint8_t pf;
    bool p15, p16, p32;
    int bits;
  } table[] = {
      {16, 0, true, false, false, 16},  // only the 15-bit flag: a 16-bit screen stays
      {16, 0, false, true, false, 24},  {15, 0, true, false, false, 24},
      {15, 0, false, true, true, 16},   {24, 0, false, false, true, 24},
      {24, 0, true, true, false, 32},   {8, 0, true, true, true, 8},
      {24, 3, false, false, true, 8},   {24, 1, false, false, false, 1},
      {24, 2, false, false, false, 4},  {16, 6, false, false, false, 24},
      {24, 7, false, false, false, 32}, {24, 8, false, false, true, 32},
      {16, 255, true, true, true, 16},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.pf));
    // Empties the folder so that the automatic name is Shot0.bmp again. Otherwise the next case
    // would write Shot1.bmp and the check would read the old file.
    for (const auto& f : fs::directory_iterator(out)) fs::remove(f);
    screen.ScreenDepth = c.depth;
    auto a = FileAction();
    a->PixelFormat = c.pf;
    a->Prevent15bit = c.p15;
    a->Prevent16bit = c.p16;
    a->Prevent32bit = c.p32;
    pipeline->ExecuteAction(a);
    EXPECT_TRUE(messages.Shown.empty());
    EXPECT_EQ(BmpBitCount(out / "Shot0.bmp"), c.bits);
  }
}

// ---- A BMP written while the screen is read

// The screen's own pixels into an automatic name go to the file as the rows come, bottom
// first: the same bytes as the whole bitmap written at once, and a read that fails part way
// leaves no file and no message.
TEST_F(Pipeline, BmpWrittenWhileReadIsTheWholeBitmapsAndAFailedReadLeavesNoFile) {
  for (int depth : {24, 16, 8}) {
    SCOPED_TRACE(depth);
    for (const auto& f : fs::directory_iterator(out)) fs::remove(f);
    screen.ScreenDepth = depth;
    // Switches the failure off again, since the previous depth left it at 20 rows.
    screen.ReadFailsAfterRows = -1;
    auto a = FileAction();
    a->PixelFormat = 0;
    pipeline->ExecuteAction(a);
    ASSERT_TRUE(pipeline->LastDelivered());
    Bitmap whole;
    // Reads the same screen a second time, in one piece, and writes it with the plain BMP writer
    // as the reference to compare with.
    ASSERT_TRUE(screen.ReadPixels(TRect{0, 0, screen.Width, screen.Height}, whole));
    MemorySink expected;
    WriteBmpStream(expected, whole);
    std::ifstream in(out / "Shot0.bmp", std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, expected.Bytes());

    // Fails once before the first row and once after 20 of the 48 rows, when part of a file may
    // already have been written.
    for (int32_t rows : {0, 20}) {
      SCOPED_TRACE(rows);
      screen.ReadFailsAfterRows = rows;
      pipeline->ExecuteAction(a);
      EXPECT_FALSE(pipeline->LastDelivered());
      // Shot0.bmp is left from the good run. A failed run would take the next free name, so a
      // leftover would show up as a second entry.
      EXPECT_EQ(Files(out), std::vector<std::string>{"Shot0.bmp"});
    }
    EXPECT_TRUE(messages.Shown.empty());
    // Three runs but one sound, from the run that delivered.
    EXPECT_EQ(sound.Played.size(), 1u);
    sound.Played.clear();
  }
}

// A write that fails while the screen is still being read (the disk full) ends the read: the
// failure is told as a failed save, nothing is delivered and no part of a file is left.
// Run in a child that may not grow a file beyond 4000 bytes, a real error from the kernel.
TEST_F(Pipeline, BmpWrittenWhileReadThatCannotBeWrittenIsAFailedSave) {
  // Flushes pending output before the fork, so that the child does not hold a copy it could print
  // a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child alone, as a process cannot raise a lowered hard limit again without
    // privileges. Ignoring SIGXFSZ turns the signal that would kill the child into a failed write.
    // At 16 bits a pixel the 64 by 48 screen already needs 6144 bytes, so the limit is hit part
    // way.
    const rlimit fsize{4000, 4000};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    ::signal(SIGXFSZ, SIG_IGN);
    auto a = FileAction();
    a->PixelFormat = 0;
    pipeline->ExecuteAction(a);
    // A failed expectation in the child would not reach the parent, so the verdict travels in the
    // exit code. Leaving through _exit also skips TearDown, which would delete the folder the
    // parent still uses.
    const bool told = messages.Shown.size() == 1 && messages.Shown[0] == MsgFailedSaveImage;
    ::_exit(!pipeline->LastDelivered() && told && Files(out).empty() && sound.Played.empty() ? 0
                                                                                             : 1);
  }
  int status = 0;
  // A wait interrupted by a signal is simply started again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code to compare, so that case fails here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Automatic names on disk

TEST_F(Pipeline, AutomaticNamesFillGapsAndKeepTheExtensionsCase) {
  // With 0 and 2 taken, the first free number is 1. These placeholders are too short to pass for a
  // BMP, so the check below cannot mistake one for a saved capture.
  std::ofstream(out / "Shot0.bmp") << "x";
  std::ofstream(out / "Shot2.bmp") << "x";
  pipeline->ExecuteAction(FileAction());
  EXPECT_GT(BmpBitCount(out / "Shot1.bmp"), 0);
  auto a = FileAction();
  a->Extension = ".BMP";
  pipeline->ExecuteAction(a);
  // Names are compared with their case: Shot0.bmp does not occupy Shot0.BMP, so the count starts
  // at 0 again.
  EXPECT_GT(BmpBitCount(out / "Shot0.BMP"), 0);  // the name keeps ".BMP" as stored
}

TEST_F(Pipeline, ActionTargetDirWinsAndEmptyDirsMeanTheProgramFolder) {
  fs::create_directories(root / "mine");
  auto a = FileAction();
  a->TargetDir = (root / "mine").string();  // no trailing "/"
  pipeline->ExecuteAction(a);
  EXPECT_GT(BmpBitCount(root / "mine" / "Shot0.bmp"), 0);

  // Now neither the action nor the profile names a folder.
  profile.TargetDir = "";
  pipeline->ExecuteAction(FileAction());
  EXPECT_GT(BmpBitCount(program / "Shot0.bmp"), 0);
  // Neither run may have touched the profile's former folder, not even the one whose action named
  // its own.
  EXPECT_TRUE(Files(out).empty());
}

// ---- The error report: the box's text, and apart from it the file and the reason

class ErrorLog : public IErrorReport {
 public:
  // One pair for each report: the text the box would have shown, then the file and the reason.
  std::vector<std::pair<std::string, std::string>> Told;
  void ReportError(const std::string& text, const std::string& detail) override {
    Told.emplace_back(text, detail);
  }
};

TEST_F(Pipeline, ErrorsTellTheFileAndTheReasonInPlaceOfTheBox) {
  // A folder with an image's name, so that opening it for writing fails. It stays throughout,
  // which is why the output folder is expected to list it after each case.
  fs::create_directory(out / "folder.bmp");
  const std::string missing = (root / "missing").string();
  const std::string known = " (known: .bmp .jpg .pcx .tga .tif .png)";
  struct Case {
    const char* name;
    std::function<void(TActionKey&)> setup;
    std::string text, detail;
  } table[] = {
      {"MissingFolder", [&](TActionKey& a) { a.TargetDir = missing; }, MsgFailedSaveImage,
       missing + "/Shot0.bmp: No such file or directory"},
      {"UnknownFormat", [](TActionKey& a) { a.Extension = ".gif"; }, MsgFormatNotSpecified,
       (out / "Shot0.gif").string() + ": no image format for this extension" + known},
      {"ChosenNameIsAFolder",
       [&](TActionKey& a) {
         a.QuerryFName = true;
         dialog.Answer = (out / "folder.bmp").string();
       },
       MsgFailedSaveImage, (out / "folder.bmp").string() + ": Is a directory"},
      {"UnknownGrabMethod", [](TActionKey& a) { a.GrabMethod = 7; }, MsgInvalidAction,
       "unknown grab method 7"},
      {"UnknownOutput", [](TActionKey& a) { a.SaveTo = 9; }, MsgInvalidAction, "unknown output 9"},
      {"ClipboardRefuses",
       [&](TActionKey& a) {
         a.SaveTo = stClipboard;
         // Not reset afterwards, so a later row that sends its image to the clipboard would be
         // refused as well.
         clipboard.Refuse = true;
       },
       MsgFailedSaveBitmap, "clipboard refused"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    ErrorLog log;
    pipeline->Services().Errors = &log;
    auto a = FileAction();
    c.setup(*a);
    pipeline->ExecuteAction(a);
    // Demands exactly one report for each action, and the next check that no box appears besides
    // it.
    EXPECT_EQ(log.Told, (std::vector<std::pair<std::string, std::string>>{{c.text, c.detail}}));
    EXPECT_TRUE(messages.Shown.empty());
    EXPECT_FALSE(pipeline->LastDelivered());
    EXPECT_EQ(Files(out), std::vector<std::string>{"folder.bmp"});
    // The log dies at the end of this pass, so the pipeline must let go of its address first.
    pipeline->Services().Errors = nullptr;
  }
  // A save into a missing folder fails and does not create the folder on the way.
  EXPECT_FALSE(fs::exists(missing));
}

// ---- The save dialog

TEST_F(Pipeline, SaveDialogSettingsFollowTheExtension) {
  // The order of the rows matters: .gif has no filter of its own and keeps index 1 from the .bmp
  // row before it. The .PCX row shows that case is ignored and the default extension comes out in
  // lower case.
  struct Case {
    const char* ext;
    const char* defaultExt;
    int filterIndex;
  } table[] = {
      {".jpg", "jpg", 2},
      {".PCX", "pcx", 3},
      {".tga", "tga", 4},
      {".tif", "tif", 5},
      {".png", "png", 6},
      {".bmp", "bmp", 1},
      // Not one of the six: "bmp", and the index the previous dialog ended with.
      {".gif", "bmp", 1},
  };
  // Cancelling keeps the cases free of files; the dialog's settings are recorded all the same.
  dialog.Accept = false;
  for (const auto& c : table) {
    SCOPED_TRACE(c.ext);
    auto a = FileAction();
    a->QuerryFName = true;
    a->Extension = c.ext;
    pipeline->ExecuteAction(a);
    EXPECT_EQ(dialog.SeenDefaultExt, c.defaultExt);
    EXPECT_EQ(dialog.SeenFilterIndex, c.filterIndex);
  }
  dialog.FilterIndex = 4;  // as if the user had picked TGA last time
  auto a = FileAction();
  a->QuerryFName = true;
  // On the automatic route an empty extension is an error. Here the dialog is cancelled before a
  // format is needed, so no message is expected.
  a->Extension = "";
  pipeline->ExecuteAction(a);
  EXPECT_EQ(dialog.SeenFilterIndex, 4);
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_TRUE(sound.Played.empty());
}

TEST_F(Pipeline, SaveDialogStartsInTheActionsFolderElseTheProfiles) {
  dialog.Accept = false;
  auto a = FileAction();
  a->QuerryFName = true;
  pipeline->ExecuteAction(a);
  EXPECT_EQ(dialog.SeenInitialDir, out.string());
  // The folder need not exist, because the dialog is cancelled and nothing gets written.
  a->TargetDir = "/elsewhere";
  pipeline->ExecuteAction(a);
  EXPECT_EQ(dialog.SeenInitialDir, "/elsewhere");
}

TEST_F(Pipeline, SaveDialogRestoresTheForegroundWindow) {
  auto a = FileAction();
  a->QuerryFName = true;
  dialog.Answer = (out / "x.tif").string();
  pipeline->ExecuteAction(a);
  EXPECT_EQ(fs::exists(out / "x.tif"), true);
  ASSERT_FALSE(screen.Activated.empty());
  // Window 5 was in front when the action began and must be the last one activated after the
  // dialog.
  EXPECT_EQ(screen.Activated.back(), 5u);

  // The window went away while the dialog was open: the desktop gets the foreground.
  dialog.DuringRun.push_back([this] { screen.Frames.erase(5); });
  pipeline->ExecuteAction(a);
  EXPECT_EQ(screen.Activated.back(), fakes::Screen::Desktop);
}

// ---- The action stays alive for its whole run

TEST_F(Pipeline, CurrentActionOutlivesTheProfilesCopy) {
  auto a = FileAction();
  std::weak_ptr<TActionKey> watch = a;
  pipeline->ExecuteAction(a);
  // Drops the test's own reference. The action can now survive only through the pipeline, which
  // holds on to it even after the run has ended.
  a.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(pipeline->CurrentAction()->Name, "a");
}

// ---- The selection overlay's seam

TEST_F(Pipeline, RectangleActionsStayBusyWithTheOverlayUntilItEndsThem) {
  fakes::Overlay overlay;
  pipeline->Services().Overlay = &overlay;
  // With an overlay present these methods hand the action over and return while still busy.
  // Without one, as in the outcome table, they end at once.
  for (uint8_t method : {gmPredefinedRect, gmArbitraryRect}) {
    SCOPED_TRACE(int(method));
    overlay.Selecting.clear();
    shell.Stops = 0;
    auto a = FileAction();
    a->GrabMethod = method;
    // Quit makes the end of the action visible: the stop must wait for EndAction and not come when
    // ExecuteAction returns.
    a->Quit = true;
    pipeline->ExecuteAction(a);
    ASSERT_EQ(overlay.Selecting.size(), 1u);
    // Compares pointers, so the overlay must receive this very action and not a copy.
    EXPECT_EQ(overlay.Selecting[0], a);
    EXPECT_TRUE(pipeline->Busy());
    EXPECT_EQ(shell.Stops, 0);
    EXPECT_TRUE(screen.Reads.empty());
    // Takes the place of the overlay finishing its selection. The busy state is cleared and the
    // postponed stop carried out here.
    pipeline->EndAction();
    EXPECT_FALSE(pipeline->Busy());
    EXPECT_EQ(shell.Stops, 1);
  }
}

}  // namespace
