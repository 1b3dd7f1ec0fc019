/*
 * Checks the decisions behind a capture as plain functions: which grab and delivery route a stored
 * byte selects, when the colour depth changes, which image format an extension means, and where
 * selection and outline rectangles lie. Many tests walk a table of inputs with outcomes written
 * out by hand. The automatic-name tests work on real temporary folders instead: SaveAuto chains
 * AutoFileName, NameTaken and FileSink, and one test forks processes that race for the same names.
 */
#include "CaptureLogic.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "ByteSink.h"
#include "HKeys.h"
#include "ImageConverter.h"
#include "TempDir.h"

using namespace fkeep;
using fk_test::TempDir;
namespace fs = std::filesystem;

TEST(RouteGrab, EveryByteValue) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int m = 0; m < 256; ++m) {
    // Codes 3 and 4 share the overlay route, and 5 to 255 must give None rather than fall into a
    // neighbouring route.
    TGrabRoute expected = m == 0               ? TGrabRoute::FullScreen
                          : m == 1             ? TGrabRoute::ForegroundWindow
                          : m == 2             ? TGrabRoute::ClientArea
                          : (m == 3 || m == 4) ? TGrabRoute::Overlay
                                               : TGrabRoute::None;
    EXPECT_EQ(RouteGrab(uint8_t(m)), expected) << m;
  }
}

TEST(RouteDelivery, WizardFirstThenSaveTarget) {
  // With the wizard flag set the save target must not matter: 0, 3 and 255 go to the wizard here
  // although they are Invalid without it.
  for (int s : {0, 1, 2, 3, 255})
    EXPECT_EQ(RouteDelivery(true, uint8_t(s)), TDeliveryRoute::Wizard);
  EXPECT_EQ(RouteDelivery(false, 1), TDeliveryRoute::File);
  EXPECT_EQ(RouteDelivery(false, 2), TDeliveryRoute::Clipboard);
  // 0 and 3 are the neighbours of the two valid codes, and 255 is the top of the byte range.
  for (int s : {0, 3, 255}) EXPECT_EQ(RouteDelivery(false, uint8_t(s)), TDeliveryRoute::Invalid);
}

TEST(ScreenBitsForDepth, DepthFifteenStaysApartFromSixteen) {
  // Depth 24 gives 32, the others give themselves. 15 must not be rounded up to 16, because
  // ColorDepthTarget looks at a different flag for each.
  const std::pair<int, int> table[] = {{8, 8}, {15, 15}, {16, 16}, {24, 32}, {32, 32}};
  for (auto [depth, bits] : table) EXPECT_EQ(ScreenBitsForDepth(depth), bits) << depth;
}

// Every PixelFormat in use and beyond, every screen, every combination of the flags.
// Every PixelFormat x screen x Prevent flags case, against outcomes written out from the
// rules: codes 1..7 are taken as they are; 0 converts to 24 bits (code 6) only when the
// flag for the screen's own depth is set; 8 and above leave the capture alone.
TEST(ColorDepthTarget, FullTable) {
  // Flags as bits: 1 Prevent15bit, 2 Prevent16bit, 4 Prevent32bit. For PixelFormat 0, the
  // flag combinations that convert, per screen.
  const std::map<int, std::set<int>> convertingFlags = {
      {8, {}}, {15, {1, 3, 5, 7}}, {16, {2, 3, 6, 7}}, {24, {}}, {32, {4, 5, 6, 7}}};
  for (int pf : {0, 1, 2, 3, 4, 5, 6, 7, 8, 255}) {
    for (const auto& [bits, converting] : convertingFlags) {
      // Three bits give eight combinations. Flags 5, for example, is 1 + 4, so Prevent15bit and
      // Prevent32bit are set: PixelFormat 0 then converts on 15-bit and 32-bit screens but not on
      // a 16-bit one.
      for (int flags = 0; flags < 8; ++flags) {
        // Stays without a value when neither rule applies. The two conditions exclude each other,
        // so their order does not matter.
        std::optional<int> expected;
        if (pf == 0 && converting.count(flags)) expected = 6;
        if (pf >= 1 && pf <= 7) expected = pf;
        EXPECT_EQ(ColorDepthTarget(uint8_t(pf), bits, flags & 1, flags & 2, flags & 4), expected)
            << "pf " << pf << " bits " << bits << " flags " << flags;
      }
    }
  }
}

TEST(ColorDepthTarget, NamedCases) {
  // One action is changed step by step and the flags set earlier stay set, so each expectation
  // depends on the lines above it.
  TActionKey a;
  a.PixelFormat = 0;
  a.Prevent15bit = true;
  EXPECT_EQ(ColorDepthTarget(a, 16), std::nullopt);  // only the 15-bit flag on a 16-bit screen
  a.Prevent16bit = true;
  EXPECT_EQ(ColorDepthTarget(a, 16), 6);
  a.Prevent32bit = true;
  EXPECT_EQ(ColorDepthTarget(a, 8), std::nullopt);  // 8-bit screens are never converted
  // A PixelFormat from 1 to 7 wins over the flags: all three are set by now, and with PixelFormat
  // 0 this 32-bit screen would give 6.
  a.PixelFormat = 3;
  EXPECT_EQ(ColorDepthTarget(a, 32), 3);
}

TEST(AutoNameDirectory, Rules) {
  // The action's folder wins, the profile's is used when the action's is empty, and with both
  // empty the result is the current directory. A closing slash is added only where it is missing,
  // so /p and /p/ both give /p/.
  struct Case {
    const char *action, *profile, *expected;
  } table[] = {
      {"", "", "./"},      {"", "/p", "/p/"},  {"", "/p/", "/p/"},
      {"/a", "/p", "/a/"}, {"/a/", "", "/a/"}, {"rel/dir", "/p", "rel/dir/"},
      {"", "./", "./"},
  };
  for (const auto& c : table)
    EXPECT_EQ(AutoNameDirectory(c.action, c.profile), c.expected) << c.action << "|" << c.profile;
}

TEST(AutoFileName, FillsGapsAndKeepsExtension) {
  // The lowest free number is taken, not one past the highest: with 0 and 2 present the answer is
  // 1. Numbers are not padded, so after Shot9 comes Shot10.
  struct Case {
    std::set<std::string> present;
    const char* ext;
    const char* expected;
  } table[] = {
      {{}, ".bmp", "d/Shot0.bmp"},
      {{"d/Shot0.bmp", "d/Shot2.bmp"}, ".bmp", "d/Shot1.bmp"},
      {{"d/Shot1.bmp"}, ".bmp", "d/Shot0.bmp"},
      {{"d/Shot0.bmp", "d/Shot1.bmp"}, ".bmp", "d/Shot2.bmp"},
      {{"d/Shot0.bmp"}, ".jpg", "d/Shot0.jpg"},  // each extension counts on its own
      {{}, ".BMP", "d/Shot0.BMP"},
      {{}, "", "d/Shot0"},
      {{"d/Shot0", "d/Shot1", "d/Shot2", "d/Shot3", "d/Shot4", "d/Shot5", "d/Shot6", "d/Shot7",
        "d/Shot8", "d/Shot9"},
       "",
       "d/Shot10"},
  };
  for (const auto& c : table) {
    // The callback is asked about full names with the folder in front, which is why the sets hold
    // d/Shot0.bmp and not Shot0.bmp. It also keeps the search off the disk.
    auto exists = [&](const std::string& n) { return c.present.count(n) > 0; };
    EXPECT_EQ(AutoFileName("d/", c.ext, exists), c.expected);
  }
}

TEST(NameTaken, FilesFoldersAndDanglingLinksCount) {
  // The process id keeps simultaneous runs out of each other's folder, and the remove_all after it
  // clears what an aborted run with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("fk-naming-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "Shot0.bmp") << "x";
  fs::create_directory(dir / "Shot1.bmp");
  // The target does not exist, so a check that follows links, as fs::exists does, would call this
  // name free. NameTaken has to look at the link itself.
  fs::create_symlink(dir / "nowhere", dir / "Shot2.bmp");
  std::string d = dir.string() + "/";
  // A file, a folder and a dangling link hold 0, 1 and 2, so getting 3 proves that each of them
  // counted as taken.
  EXPECT_EQ(AutoFileName(d, ".bmp", NameTaken), d + "Shot3.bmp");
  EXPECT_FALSE(NameTaken(d + "Shot4.bmp"));
  fs::remove_all(dir);
}

// A capture saved under its automatic name: published as the first free AutoName once
// complete (FileSink).
std::string SaveAuto(const std::string& dir, const std::string& extension,
                     const std::string& bytes) {
  // AutoFileName only finds a name that is free at this moment, and another process may take it
  // before the file is published. The callback can build the name for any number n, so the final
  // name may differ from that first guess.
  FileSink sink([&](uint64_t n) { return AutoName(dir, extension, n); },
                AutoFileName(dir, extension, NameTaken));
  sink.Write(bytes.data(), bytes.size());
  sink.Close();
  // Read after Close, because the name is settled only when the complete file is published.
  // Callers must use this name and not work it out themselves.
  return sink.Name();
}

// Every kind of thing at a name passes it over; a link's target, dangling or not, is never
// written or created.
TEST(AutomaticNames, PassOverEveryTakenNameAndNeverWriteThroughALink) {
  TempDir dir("autofile");
  dir.Write("shots/Shot0.bmp", "keep");
  fs::create_directory(dir.File("shots/Shot1.bmp"));
  // The target lies in another folder, so a write that went through the link would show as changed
  // content there.
  const std::string victim = dir.Write("elsewhere/victim.bmp", "victim");
  fs::create_symlink(victim, dir.File("shots/Shot2.bmp"));
  // A dangling link: opening this name to create a file would follow it and make planted.bmp in
  // the other folder.
  fs::create_symlink(dir.File("elsewhere/planted.bmp"), dir.File("shots/Shot3.bmp"));
  dir.Write("shots/Shot5.bmp", "keep");
  const std::string d = dir.File("shots") + "/";

  // A file, a folder and two links hold 0 to 3, so 4 is the first free number. The second save
  // finds 4 and 5 taken and gets 6.
  EXPECT_EQ(SaveAuto(d, ".bmp", "new"), d + "Shot4.bmp");
  EXPECT_EQ(dir.Read("shots/Shot4.bmp"), "new");
  EXPECT_EQ(SaveAuto(d, ".bmp", "next"), d + "Shot6.bmp");

  EXPECT_EQ(dir.Read("shots/Shot0.bmp"), "keep");
  EXPECT_EQ(dir.Read("elsewhere/victim.bmp"), "victim");
  // symlink_status does not follow links, so even a dangling link at that place would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("elsewhere/planted.bmp"))));
  EXPECT_EQ(dir.Read("shots/Shot5.bmp"), "keep");
}

TEST(AutomaticNames, AFolderThatCannotHoldTheFileEndsTheSave) {
  TempDir dir("autofile");
  // A plain file where a folder is expected makes plain/sub/ fail with ENOTDIR, while a folder
  // that is simply absent gives ENOENT.
  dir.Write("plain", "a file, no folder");
  const struct {
    const char* folder;
    int error;
  } cases[] = {{"missing/", ENOENT}, {"plain/sub/", ENOTDIR}};
  for (const auto& c : cases) {
    try {
      SaveAuto(dir.File(c.folder), ".jpg", "x");
      // Reached only when the save did not throw; without this line a save that wrongly succeeded
      // would pass.
      ADD_FAILURE() << c.folder;
    } catch (const ImageIOError& e) {
      EXPECT_EQ(e.Error(), c.error) << c.folder;
      EXPECT_EQ(SaveFailureDetail(dir.File(c.folder) + "Shot0.jpg", e),
                dir.File(c.folder) + "Shot0.jpg: " + std::strerror(c.error));
    }
  }
}

// Processes that capture at the same moment into one folder each get files of their own,
// and together they fill the numbers from 0 without a gap.
TEST(AutomaticNames, SimultaneousProcessesNeverShareAName) {
  TempDir dir("autofile");
  const std::string d = dir.String() + "/";
  // 8 processes with 50 saves each make 400 files, numbered 0 to 399.
  constexpr int kProcesses = 8, kEach = 50;
  // A starting gate: the children block in read until the last write end is closed. The parent
  // keeps its own end open until all children exist, so the first ones cannot run ahead.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child first closes its copy of the write end. As long as any process holds one open,
    // read sees no end of file and the children would wait forever.
    if (pid == 0) {
      ::close(go[1]);
      char c;
      // All start together: the parent closing the pipe releases every one at once.
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      // No exception may leave the child, or it would unwind into its copy of the test runner and
      // carry on there. _exit also skips exit handlers and the flushing of buffers copied from the
      // parent.
      try {
        for (int k = 0; k < kEach; ++k)
          SaveAuto(d, ".bmp", std::to_string(p) + "-" + std::to_string(k));
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Every child has to be finished before the files are counted below.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every save wrote a text of its own, such as 3-17 from process 3, and a set keeps equal texts
  // once, so its size counts the different captures.
  std::set<std::string> tags;
  for (int n = 0; n < kProcesses * kEach; ++n)
    tags.insert(dir.Read("Shot" + std::to_string(n) + ".bmp"));
  EXPECT_EQ(tags.size(), size_t(kProcesses * kEach)) << "two captures shared a file";
  // Exactly 400 entries: fewer would mean a lost capture, more something left behind beside the
  // finished files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
            kProcesses * kEach);
}

TEST(SaveFailureDetail, TheFileAndTheSystemsReasonElseTheMessage) {
  // With an error code the system's text is the reason and the exception's own message is dropped,
  // so the path appears once. Without a code the message itself follows the path.
  EXPECT_EQ(SaveFailureDetail("/u/Shot3.bmp", ImageIOError("Cannot write /u/Shot3.bmp", ENOSPC)),
            "/u/Shot3.bmp: No space left on device");
  EXPECT_EQ(SaveFailureDetail("/u/Shot3.bmp", ENOENT), "/u/Shot3.bmp: No such file or directory");
  EXPECT_EQ(SaveFailureDetail("a.tif", ImageIOError("Image too large for TIFF")),
            "a.tif: Image too large for TIFF");
  EXPECT_EQ(SaveFailureDetail("a.jpg", std::runtime_error("JPEG compression failed: x")),
            "a.jpg: JPEG compression failed: x");
  // The extensions come in the order of the dialog's filter positions, .bmp as 1 to .png as 6.
  EXPECT_EQ(
      UnknownFormatDetail("/u/Shot0.gif"),
      "/u/Shot0.gif: no image format for this extension (known: .bmp .jpg .pcx .tga .tif .png)");
}

TEST(ParseRunOptions, NoDialogsBeforeOrAfterAndTheNameAlwaysAfterRun) {
  using Args = std::vector<std::string>;
  // The word right after --run is the name whatever it looks like, so --run --no-dialogs asks for
  // an action of that name and leaves dialogs on. A missing name, an extra word, a repeated flag
  // or another command gives no value.
  const struct {
    Args args;
    std::optional<TRunOptions> expected;
  } table[] = {
      {{"--run", "shot"}, TRunOptions{"shot", true}},
      {{"--run", "shot", "--no-dialogs"}, TRunOptions{"shot", false}},
      {{"--no-dialogs", "--run", "shot"}, TRunOptions{"shot", false}},
      {{"--run", "--no-dialogs"}, TRunOptions{"--no-dialogs", true}},
      {{"--no-dialogs", "--run", "--no-dialogs"}, TRunOptions{"--no-dialogs", false}},
      {{"--run"}, std::nullopt},
      {{"--no-dialogs"}, std::nullopt},
      {{"--no-dialogs", "--run"}, std::nullopt},
      {{"--run", "a", "b"}, std::nullopt},
      {{"--run", "a", "--no-dialogs", "--no-dialogs"}, std::nullopt},
      {{"--list", "--no-dialogs"}, std::nullopt},
      {{"--no-dialogs", "shot", "--run"}, std::nullopt},
  };
  for (const auto& c : table) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    EXPECT_EQ(ParseRunOptions(c.args), c.expected) << text;
  }
}

TEST(DialogFormatFor, Table) {
  // The result is the extension in lower case without its dot, and a position counted from 1: .TIF
  // gives tif and 5. The dot is required, and the longer spellings .jpeg and .tiff match nothing.
  struct Case {
    const char* ext;
    std::optional<TDialogFormat> expected;
  } table[] = {
      {".bmp", TDialogFormat{"bmp", 1}},
      {".jpg", TDialogFormat{"jpg", 2}},
      {".pcx", TDialogFormat{"pcx", 3}},
      {".tga", TDialogFormat{"tga", 4}},
      {".tif", TDialogFormat{"tif", 5}},
      {".png", TDialogFormat{"png", 6}},
      {".TIF", TDialogFormat{"tif", 5}},
      {".PNG", TDialogFormat{"png", 6}},
      {".Jpg", TDialogFormat{"jpg", 2}},
      {".jpeg", std::nullopt},
      {".tiff", std::nullopt},
      {"bmp", std::nullopt},
      {"", std::nullopt},
      {".gif", std::nullopt},
  };
  for (const auto& c : table) EXPECT_EQ(DialogFormatFor(c.ext), c.expected) << c.ext;
}

TEST(SaveDialogFilter, OneEntryPerFormatInTheTablesOrder) {
  // Each entry is a label and a pattern, all joined by bars. The order must agree with the filter
  // positions: TIFF is the fifth pair, and DialogFormatFor gives 5 for .tif.
  EXPECT_EQ(SaveDialogFilter(),
            "Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg|PCX (*.pcx)|*.pcx|TGA (*.tga)|*.tga|"
            "TIFF (*.tif)|*.tif|PNG (*.png)|*.png");
}

struct ImageFormatCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in its table.
  const char* name;
  const char* extension;
  TImageWriter writer;  // None: no row
  const char* filterName;
  int filterIndex;
};

class ImageFormatRows : public ::testing::TestWithParam<ImageFormatCase> {};

TEST_P(ImageFormatRows, FoundByExtensionWithoutRegardToCase) {
  const ImageFormatCase& c = GetParam();
  const TImageFormat* format = ImageFormatFor(c.extension);
  // A row without a writer expects a null pointer, and its filter name and index are not looked
  // at. The return keeps the checks below from reading through that pointer.
  if (c.writer == TImageWriter::None) {
    EXPECT_EQ(format, nullptr);
    return;
  }
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Writer, c.writer);
  // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(format->FilterName, c.filterName);
  EXPECT_EQ(format->FilterIndex, c.filterIndex);
}

// The rows expecting nothing mark the limits of the match: the whole extension with its dot must
// fit, so a trailing space or a longer spelling fails while .TgA is found.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ImageFormatRows,
    ::testing::Values(ImageFormatCase{"Bmp", ".bmp", TImageWriter::BMP, "Bitmap", 1},
                      ImageFormatCase{"Jpg", ".jpg", TImageWriter::JPEG, "JPEG", 2},
                      ImageFormatCase{"Pcx", ".pcx", TImageWriter::PCX, "PCX", 3},
                      ImageFormatCase{"Tga", ".tga", TImageWriter::TGA, "TGA", 4},
                      ImageFormatCase{"Tif", ".tif", TImageWriter::TIFF, "TIFF", 5},
                      ImageFormatCase{"Png", ".png", TImageWriter::PNG, "PNG", 6},
                      ImageFormatCase{"BmpUpperCase", ".BMP", TImageWriter::BMP, "Bitmap", 1},
                      ImageFormatCase{"TgaMixedCase", ".TgA", TImageWriter::TGA, "TGA", 4},
                      ImageFormatCase{"JpegNotTaken", ".jpeg", TImageWriter::None, "", 0},
                      ImageFormatCase{"TiffNotTaken", ".tiff", TImageWriter::None, "", 0},
                      ImageFormatCase{"NoDot", "bmp", TImageWriter::None, "", 0},
                      ImageFormatCase{"TrailingSpace", ".bmp ", TImageWriter::None, "", 0},
                      ImageFormatCase{"PngUpperCase", ".PNG", TImageWriter::PNG, "PNG", 6},
                      ImageFormatCase{"GifNotTaken", ".gif", TImageWriter::None, "", 0},
                      ImageFormatCase{"Empty", "", TImageWriter::None, "", 0}),
    [](const ::testing::TestParamInfo<ImageFormatCase>& info) { return info.param.name; });

TEST(OutputText, FileClipboardNone) {
  TActionKey a;
  a.SaveTo = stFile;
  a.Extension = ".jpg";
  // The action has no folder yet, so the second argument supplies it, with the slash added. Once
  // TargetDir is set, /shots no longer shows.
  EXPECT_EQ(OutputText(a, "/shots"), "file .jpg /shots/");
  a.TargetDir = "/mine/";
  a.QuerryFName = true;
  EXPECT_EQ(OutputText(a, "/shots"), "file .jpg /mine/ (asks for the name)");
  a.SaveTo = stClipboard;
  EXPECT_EQ(OutputText(a, ""), "clipboard");
  a.SaveTo = stNone;
  EXPECT_EQ(OutputText(a, ""), "none");
  // 9 is no known save target and reads the same as stNone.
  a.SaveTo = 9;
  EXPECT_EQ(OutputText(a, ""), "none");
}

// ---- The rectangle selection

struct SelectionCase {
  const char* name;
  uint8_t method;
  // Used by the predefined method only; DragIgnoresTheFixedSize checks that a drag takes no notice
  // of them.
  int32_t recWidth, recHeight;
  // The place where the button went down, and the pointer's present place.
  TPoint press, point;
  TRect expected;
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its output;
// without it the struct would be printed as raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectionRects : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionRects, RectangleForThePointer) {
  const SelectionCase& c = GetParam();
  EXPECT_EQ(SelectionRect(c.method, c.recWidth, c.recHeight, c.press, c.point), c.expected);
}

// For PredefinedHeldAtTheLimits: 10 + Max32 and -10 + Min32 do not fit into 32 bits, so the far
// edges must stop at the limits instead of wrapping round.
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();

// Rectangles are left, top, right, bottom. Pointer 100,50 with size 250 x 200 gives
// 100,50,350,250. A predefined rectangle keeps a negative size as it is (10 - 3 = 7), while a drag
// is put in order, so 30,50 to 10,20 gives 10,20,30,50.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionRects,
    ::testing::Values(
        // The predefined rectangle hangs down and right of the pointer, wherever the press was.
        SelectionCase{"PredefinedAtPointer",
                      gmPredefinedRect,
                      250,
                      200,
                      {7, 9},
                      {100, 50},
                      {100, 50, 350, 250}},
        SelectionCase{"PredefinedNearTheEdgeIsNotClipped",
                      gmPredefinedRect,
                      250,
                      200,
                      {0, 0},
                      {600, 400},
                      {600, 400, 850, 600}},
        SelectionCase{"PredefinedAboveTheScreen",
                      gmPredefinedRect,
                      10,
                      10,
                      {0, 0},
                      {-5, -20},
                      {-5, -20, 5, -10}},
        SelectionCase{
            "PredefinedNegativeSize", gmPredefinedRect, -3, -4, {0, 0}, {10, 10}, {10, 10, 7, 6}},
        SelectionCase{
            "PredefinedZeroSize", gmPredefinedRect, 0, 0, {0, 0}, {10, 10}, {10, 10, 10, 10}},
        SelectionCase{"PredefinedHeldAtTheLimits",
                      gmPredefinedRect,
                      Max32,
                      Min32,
                      {0, 0},
                      {10, -10},
                      {10, -10, Max32, Min32}},
        // Dragged: the two points span it, whichever way the drag went.
        SelectionCase{"DragDownRight", gmArbitraryRect, 0, 0, {10, 20}, {30, 50}, {10, 20, 30, 50}},
        SelectionCase{"DragUpLeft", gmArbitraryRect, 0, 0, {30, 50}, {10, 20}, {10, 20, 30, 50}},
        SelectionCase{"DragUpRight", gmArbitraryRect, 0, 0, {10, 50}, {30, 20}, {10, 20, 30, 50}},
        SelectionCase{"DragDownLeft", gmArbitraryRect, 0, 0, {30, 20}, {10, 50}, {10, 20, 30, 50}},
        SelectionCase{
            "DragIgnoresTheFixedSize", gmArbitraryRect, 250, 200, {1, 2}, {3, 4}, {1, 2, 3, 4}},
        SelectionCase{"OnePointIsEmpty", gmArbitraryRect, 0, 0, {5, 6}, {5, 6}, {5, 6, 5, 6}},
        SelectionCase{
            "DragBeyondTheScreen", gmArbitraryRect, 0, 0, {5, 5}, {-7, 900}, {-7, 5, 5, 900}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(OutlineStrips, BorderRowsAndColumnsWithoutOverlap) {
  // Strips come as top row, bottom row, left column, right column, and the columns leave out the
  // corner rows so that no pixel lies in two strips. For 2,3,12,8 the rows are 3 and 7, and
  // columns 2 and 11 run from 4 up to 7. A rectangle one pixel high has one strip, an empty or
  // reversed one none.
  const struct {
    TRect rect;
    std::vector<TRect> strips;
  } cases[] = {
      {{2, 3, 2, 9}, {}},
      {{2, 3, 1, 9}, {}},
      {{2, 3, 3, 4}, {{2, 3, 3, 4}}},
      {{2, 3, 8, 4}, {{2, 3, 8, 4}}},
      {{2, 3, 3, 6}, {{2, 3, 3, 4}, {2, 5, 3, 6}, {2, 4, 3, 5}}},
      {{2, 3, 4, 5}, {{2, 3, 4, 4}, {2, 4, 4, 5}}},
      {{2, 3, 12, 8}, {{2, 3, 12, 4}, {2, 7, 12, 8}, {2, 4, 3, 7}, {11, 4, 12, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right
                                    << "," << c.rect.Bottom);
    EXPECT_EQ(OutlineStrips(c.rect), c.strips);
  }
}
