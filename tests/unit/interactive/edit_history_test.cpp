// The preview editor's undo and redo on plain bitmaps: every kind of change taken back and
// made again exactly (pixels, size, format, palette, selection), the memory bound dropping
// the oldest steps, whole 4K pictures packed so that 30 and more fit the bound, and whether
// the picture differs from the one captured or saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditHistory.h"
#include "PreviewLogic.h"
#include "ScreenContent.h"

using namespace fkeep;

namespace {

Bitmap Picture(int32_t w, int32_t h, int format = 7) {
  Bitmap b(w, h, format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y, RGBColor{uint8_t(x * 13 + y), uint8_t(y * 7), uint8_t(x ^ y)});
  return b;
}

void ExpectSame(const Bitmap& a, const Bitmap& b, const std::string& where) {
  ASSERT_EQ(a.Width(), b.Width()) << where;
  ASSERT_EQ(a.Height(), b.Height()) << where;
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat()) << where;
  ASSERT_EQ(a.Palette(), b.Palette()) << where;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << where << " at " << x << "," << y;
}

// A change as the editor makes it: the selection made (no change of its own), then the
// history told, then the picture changed.
struct Change {
  const char* name;
  std::optional<TImgSelection> select;
  std::function<void(TEditHistory&, Bitmap&, TImgSelection&)> make;
};

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"cut", TImgSelection{9, 7, 2, 1},
       [](TEditHistory& h, Bitmap& p, TImgSelection& s) {
         h.KeepArea(p, s.Rect(), s);
         CutOut(p, s.Rect());
       }},
      {"paste past the edge", std::nullopt,
       [](TEditHistory& h, Bitmap& p, TImgSelection& s) {
         const Bitmap pasted = Picture(30, 30, 6);
         const auto area = PasteArea(p, pasted, 5, 4);
         ASSERT_TRUE(area);
         h.KeepArea(p, *area, s);
         Paste(p, pasted, 5, 4);
       }},
      {"crop", TImgSelection{1, 2, 8, 6},
       [](TEditHistory& h, Bitmap& p, TImgSelection& s) {
         Bitmap before = p;
         Crop(p, s.Rect());
         h.KeepPicture(std::move(before), s, TImgSelection{});
         s.Clear();
       }},
      {"conversion to 8 bits", std::nullopt,
       [](TEditHistory& h, Bitmap& p, TImgSelection& s) {
         Bitmap before = p;
         p.SetPixelFormat(3);
         h.KeepPicture(std::move(before), s, s);
       }},
      {"cut in the 8-bit picture", TImgSelection{0, 0, 3, 2},
       [](TEditHistory& h, Bitmap& p, TImgSelection& s) {
         h.KeepArea(p, s.Rect(), s);
         CutOut(p, s.Rect());
       }},
  };
  return changes;
}

void Make(const Change& c, TEditHistory& history, Bitmap& picture, TImgSelection& selection) {
  if (c.select) selection = *c.select;
  c.make(history, picture, selection);
}

TEST(EditHistory, EveryChangeIsUndoneAndRedoneExactly) {
  TEditHistory history;
  Bitmap picture = Picture(12, 9);
  TImgSelection selection;
  history.Clear();
  // The pictures before and after each change, the selections just before and after it.
  std::vector<Bitmap> pictures{picture};
  std::vector<TImgSelection> before, after;
  for (const Change& c : Changes()) {
    if (c.select) selection = *c.select;
    before.push_back(selection);
    c.make(history, picture, selection);
    pictures.push_back(picture);
    after.push_back(selection);
  }
  ASSERT_EQ(history.UndoSteps(), Changes().size());
  for (int round = 0; round < 2; ++round) {
    for (size_t i = Changes().size(); i-- > 0;) {
      const auto restored = history.Undo(picture, selection);
      ASSERT_TRUE(restored);
      ExpectSame(picture, pictures[i], std::string("undo of ") + Changes()[i].name);
      EXPECT_EQ(selection, before[i]) << Changes()[i].name;
    }
    EXPECT_FALSE(history.Undo(picture, selection));
    for (size_t i = 0; i < Changes().size(); ++i) {
      ASSERT_TRUE(history.Redo(picture, selection));
      ExpectSame(picture, pictures[i + 1], std::string("redo of ") + Changes()[i].name);
      EXPECT_EQ(selection, after[i]) << Changes()[i].name;
    }
    EXPECT_FALSE(history.Redo(picture, selection));
  }
}

// What an undo says it changed: the area for a change in place, the whole for a replacement.
TEST(EditHistory, AnUndoNamesWhatItChanged) {
  TEditHistory history;
  Bitmap picture = Picture(12, 9);
  TImgSelection selection;
  Make(Changes()[0], history, picture, selection);  // cut
  Make(Changes()[2], history, picture, selection);  // crop
  auto r = history.Undo(picture, selection);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Whole);
  EXPECT_EQ(r->Area, (TRect{0, 0, 12, 9}));
  r = history.Undo(picture, selection);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Whole);
  EXPECT_EQ(r->Area, (TRect{2, 1, 9, 7}));
}

TEST(EditHistory, ANewChangeAfterAnUndoDropsWhatCouldBeRedone) {
  TEditHistory history;
  Bitmap picture = Picture(12, 9);
  TImgSelection selection;
  Make(Changes()[0], history, picture, selection);
  Make(Changes()[1], history, picture, selection);
  ASSERT_TRUE(history.Undo(picture, selection));
  EXPECT_TRUE(history.CanRedo());
  Make(Changes()[4], history, picture, selection);
  EXPECT_FALSE(history.CanRedo());
  EXPECT_FALSE(history.Redo(picture, selection));
  EXPECT_EQ(history.UndoSteps(), 2u);
}

// Replacements of the whole picture: once they pass the bound, the oldest go. On a
// screen-sized picture, 30 cuts of a selection stay well inside the bound, and all are taken
// back.
TEST(EditHistory, TheMemoryIsBoundedTheOldestStepsDroppedFirst) {
  {
    const Bitmap original = Picture(320, 200);
    const size_t step = original.SizeBytes() + 256;
    TEditHistory history(8 * step + 100);
    Bitmap picture = original;
    TImgSelection selection;
    for (int i = 0; i < 30; ++i) {
      Bitmap before = picture;
      picture.SetPixel(i, 0, RGBColor{1, 2, 3});  // a new picture each time
      history.KeepPicture(std::move(before), selection, selection);
      EXPECT_LE(history.MemoryHeld(), 8 * step + 100);
    }
    EXPECT_EQ(history.UndoSteps(), 8u);
    while (history.Undo(picture, selection)) {
    }
    // The oldest kept step brings back the picture after the dropped ones.
    for (int32_t x = 0; x < 30; ++x)
      EXPECT_EQ(picture.GetPixel(x, 0), (x < 22 ? RGBColor{1, 2, 3} : original.GetPixel(x, 0)))
          << x;
  }
  const Bitmap original = Picture(3840, 2160);
  {
    TEditHistory history;
    EXPECT_EQ(TEditHistory::kMemoryLimit, size_t(512) << 20);
    Bitmap picture = original;
    TImgSelection selection;
    for (int32_t i = 0; i < 30; ++i) {
      selection = TImgSelection{i * 100, i * 50, i * 100 + 400, i * 50 + 300};
      history.KeepArea(picture, selection.Rect(), selection);
      CutOut(picture, selection.Rect());
    }
    EXPECT_EQ(history.UndoSteps(), 30u);
    while (history.Undo(picture, selection)) {
    }
    ExpectSame(picture, original, "30 cuts undone");
  }
}

// A picture's state, byte for byte: size, format, palette and every byte of its rows.
struct State {
  int32_t width, height;
  int format, depth;
  std::vector<RGBColor> palette;
  size_t hash;
  friend bool operator==(const State&, const State&) = default;
};

State StateOf(const Bitmap& b) {
  return State{b.Width(),
               b.Height(),
               b.PixelFormat(),
               b.DeviceDepth(),
               b.Palette(),
               std::hash<std::string_view>{}(
                   std::string_view(reinterpret_cast<const char*>(b.Bits()), b.SizeBytes()))};
}

Bitmap Noise(int32_t w, int32_t h, int format) {
  Bitmap b(w, h, format);
  uint32_t s = 99;
  for (size_t i = 0; i < b.SizeBytes(); ++i) {
    s = s * 1664525u + 1013904223u;
    b.Bits()[i] = uint8_t(s >> 24);
  }
  return b;
}

Bitmap ScreenLikeDevice() {
  const Bitmap content = ScreenContent(3840, 2160, 7);
  Bitmap b = Bitmap::Device(3840, 2160, 24);
  std::copy_n(content.Bits(), content.SizeBytes(), b.Bits());
  return b;
}

// Crops of a 4K capture, each a pixel off the top and left, every one then undone and redone
// twice over: each picture comes back byte for byte, the memory held never passes the bound,
// and when not all fit, the oldest are the ones gone. Screen-like pictures (flat areas with a
// quarter of their rows noise) pack well enough that all 32 fit; noise does not pack.
struct WholeCase {
  const char* name;
  std::function<Bitmap()> picture;
  size_t kept;  // steps left of 32
};

class EditHistoryWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(EditHistoryWhole, CropsOf4KAreUndoneAndRedoneByteForByte) {
  const WholeCase& c = GetParam();
  constexpr size_t kCrops = 32;
  TEditHistory history;
  Bitmap picture = c.picture();
  TImgSelection selection;
  history.Clear();
  std::vector<State> states{StateOf(picture)};
  for (size_t i = 0; i < kCrops; ++i) {
    selection = TImgSelection{1, 1, picture.Width(), picture.Height()};
    Bitmap before = picture;
    Crop(picture, selection.Rect());
    history.KeepPicture(std::move(before), selection, TImgSelection{});
    selection.Clear();
    states.push_back(StateOf(picture));
    ASSERT_LE(history.MemoryHeld(), TEditHistory::kMemoryLimit) << "crop " << i;
  }
  ASSERT_EQ(history.UndoSteps(), c.kept);
  history.WaitUntilPacked();
  // All but the next undo's step wait packed, where packing pays.
  if (c.kept == kCrops) {
    EXPECT_EQ(history.PackedSteps(), kCrops - 1);
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = kCrops; i > kCrops - c.kept; --i) {
      ASSERT_TRUE(history.Undo(picture, selection));
      ASSERT_EQ(StateOf(picture), states[i - 1]) << "undo of crop " << i << " round " << round;
      EXPECT_EQ(selection, (TImgSelection{1, 1, states[i - 1].width, states[i - 1].height}));
      ASSERT_LE(history.MemoryHeld(), TEditHistory::kMemoryLimit) << "undo " << i;
    }
    EXPECT_FALSE(history.Undo(picture, selection));
    for (size_t i = kCrops - c.kept + 1; i <= kCrops; ++i) {
      ASSERT_TRUE(history.Redo(picture, selection));
      ASSERT_EQ(StateOf(picture), states[i]) << "redo of crop " << i << " round " << round;
      ASSERT_LE(history.MemoryHeld(), TEditHistory::kMemoryLimit) << "redo " << i;
    }
    EXPECT_FALSE(history.Redo(picture, selection));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, EditHistoryWhole,
    testing::Values(WholeCase{"screen_like_device_32", ScreenLikeDevice, 32},
                    WholeCase{"screen_like_24", [] { return ScreenContent(3840, 2160, 6); }, 32},
                    // Kept as they are (33 MB each): 16 fit 512 MiB.
                    WholeCase{"noise_32", [] { return Noise(3840, 2160, 7); }, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Undo and redo call off packing under way and take what they need; steps left behind (a new
// change, a new capture) call theirs off too, and the history goes while they pack.
TEST(EditHistory, PackingCalledOffGivesTheExactPixels) {
  const Bitmap original = ScreenContent(1920, 1080, 7);
  for (int rounds = 0; rounds < 20; ++rounds) {
    TEditHistory history;
    Bitmap picture = original;
    TImgSelection selection;
    std::vector<State> states{StateOf(picture)};
    for (int i = 0; i < 4; ++i) {
      Bitmap before = picture;
      picture.FillRect(TRect{i, 0, i + 1, 1}, RGBColor{uint8_t(rounds), uint8_t(i), 1});
      history.KeepPicture(std::move(before), selection, selection);
      states.push_back(StateOf(picture));
    }
    for (int i = 4; i > 0; --i) {
      ASSERT_TRUE(history.Undo(picture, selection));
      ASSERT_EQ(StateOf(picture), states[size_t(i) - 1]) << rounds << " " << i;
    }
    ASSERT_TRUE(history.Redo(picture, selection));
    ASSERT_EQ(StateOf(picture), states[1]);
    // A new change drops the redo steps while some may be packing.
    Bitmap before = picture;
    picture.SetPixelFormat(6);
    history.KeepPicture(std::move(before), selection, selection);
    ASSERT_TRUE(history.Undo(picture, selection));
    ASSERT_EQ(StateOf(picture), states[1]);
    if (rounds % 2) history.Clear();
  }
}

TEST(EditHistory, TheStepLimitDropsTheOldest) {
  TEditHistory history(TEditHistory::kMemoryLimit, 30);
  Bitmap picture = Picture(12, 9);
  TImgSelection selection;
  for (int i = 0; i < 40; ++i) {
    history.KeepArea(picture, TRect{0, 0, 1, 1}, selection);
    picture.SetPixel(0, 0, RGBColor{uint8_t(i), 0, 0});
  }
  EXPECT_EQ(history.UndoSteps(), 30u);
  while (history.Undo(picture, selection)) {
  }
  EXPECT_EQ(picture.GetPixel(0, 0), (RGBColor{9, 0, 0}));
}

// A change larger than the whole bound cannot be undone, and the steps before it no longer
// fit the picture it leaves: none is kept.
TEST(EditHistory, AChangeLargerThanTheBoundLeavesNothingToUndo) {
  Bitmap picture = Picture(64, 64);
  TEditHistory history(picture.SizeBytes(), 100);
  TImgSelection selection;
  Make(Changes()[0], history, picture, selection);
  ASSERT_TRUE(history.CanUndo());
  history.KeepPicture(picture, selection, selection);
  picture.SetPixelFormat(3);
  EXPECT_FALSE(history.CanUndo());
  EXPECT_EQ(history.MemoryHeld(), 0u);
  EXPECT_TRUE(history.Changed());
}

// Whether to ask before the picture is left: after each of these steps in turn.
TEST(EditHistory, ChangedSinceCapturedOrSaved) {
  TEditHistory history;
  Bitmap picture = Picture(12, 9);
  TImgSelection selection;
  struct Step {
    const char* what;
    std::function<void()> take;
    bool changed;
  };
  const auto change = [&] { Make(Changes()[0], history, picture, selection); };
  const auto undo = [&] { history.Undo(picture, selection); };
  const auto redo = [&] { history.Redo(picture, selection); };
  const std::vector<Step> steps = {
      {"captured", [&] { history.Clear(); }, false},
      {"cut", change, true},
      {"undone", undo, false},
      {"redone", redo, true},
      {"saved", [&] { history.MarkSaved(); }, false},
      {"undone after the save", undo, true},
      {"redone to the saved picture", redo, false},
      {"undone again", undo, true},
      {"another change where the saved one could have been redone", change, true},
      {"undone", undo, true},
      {"a new capture", [&] { history.Clear(); }, false},
  };
  for (const Step& s : steps) {
    s.take();
    EXPECT_EQ(history.Changed(), s.changed) << s.what;
  }
  EXPECT_FALSE(history.CanUndo());
  EXPECT_FALSE(history.CanRedo());
}

}  // namespace
