// The resident shell of FKeep on the offscreen platform: menu, start and stop, conflicts,
// hotkey presses, reloads, quick profiles, single instance, tray and exit. The hotkey
// service, screen, dialogs and desktop.Started programs are fakes; the registry store and the
// runtime folder are real, in this test run's private XDG folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "CaptureLogic.h"
#include "FakesHotkeys.h"
#include "FakesScreen.h"
#include "FakesServices.h"
#include "FakesShellDesktop.h"
#include "HKeys.h"
#include "NamedEvent.h"
#include "NamedLock.h"
#include "Preview.h"
#include "Process.h"
#include "Registry.h"
#include "ResidentShell.h"
#include "RuntimeDir.h"
#include "Unit1.h"
#include "Wizard.h"

using namespace fkeep;

namespace {

// Drives a TForm1 and its TResidentShell through fakes and checks what shows on the outside: menu
// captions, tray tip and icon, registered hotkeys, messages and captures. A test usually stores a
// profile, then calls Start, which builds the form and runs its posted start-up; the profile has
// to be stored before that, since the start-up loads it. After that the test triggers menu items,
// passes an action's index to AppMessage as a hotkey press would, or rewrites the profile and
// announces the change. The registry store outlives a test, so SetUp deletes the profile key,
// while the fakes are new with each fixture.
TActionKeyPtr Act(const std::string& name, int mods, int key, uint8_t saveTo = stClipboard,
                  uint8_t grab = gmFullScreen) {
  auto a = std::make_shared<TActionKey>();
  a->Name = name;
  a->Modifiers = mods;
  a->VirtualKey = key;
  // With the default arguments the action grabs the full screen to the clipboard, so a run adds
  // one image to clipboard.Images. Tests count those images to tell whether an action ran.
  a->SaveTo = saveTo;
  a->GrabMethod = grab;
  a->Extension = ".bmp";
  a->Quality = 100;
  return a;
}

// Saves a fresh TActionKeys holding copies of the actions, so the stored profile replaces the one
// before it instead of adding to it. An empty file name means the registry. A failed ASSERT in
// here ends this helper, not the test that called it.
void StoreProfile(const std::vector<TActionKeyPtr>& actions, const std::string& file = "") {
  TActionKeys p(DefaultKeyPath);
  for (auto& a : actions) p.Add(std::make_shared<TActionKey>(*a));
  ASSERT_TRUE(file.empty() ? p.SaveToRegistry() : p.SaveToFile(file));
}

// Polls for something that arrives through the event loop. With up to 500 rounds of event handling
// and a 5 ms sleep, it gives up after at least 2.5 seconds. The condition is evaluated many times,
// so it must have no side effects.
template <typename Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more, so that a condition met in the last round still counts.
  return pred();
}

// Gives a menu as a list that can be compared whole. Separators become "-", and the text keeps its
// mnemonic mark, so the wizard's item reads "&Wizard".
QStringList Captions(const QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}

// Virtual-key codes count up from F1 at 0x70: F3 is 0x70 + 2 = 0x72 and F12 is 0x70 + 11 = 0x7B.
// Letters and digits are written as their characters, such as 'Q' or '7'.
const int F3 = 0x72, F12 = 0x7B;

// Owns the fakes, and the form reaches them through the pointers in services. The form is declared
// last, so it would be destroyed before the fakes it uses even without the reset in TearDown.
class ShellTest : public ::testing::Test {
 protected:
  // Without the deletion a test that stores nothing would load the profile of the test before it.
  // A test that needs another service, such as an overlay, sets it in services before Start,
  // because the form is constructed from them.
  void SetUp() override {
    TRegistry reg;
    reg.DeleteKey(DefaultKeyPath);
    services.Screen = &screen;
    services.Messages = &messages;
    services.Clipboard = &clipboard;
    services.SaveDialog = &saveDialog;
    services.Desktop = &desktop;
    saveDialog.Accept = false;
  }
  // The form is null when a test never made one or has reset it. Some tests have already called
  // FormDestroy themselves, so it runs a second time here and has to bear that.
  void TearDown() override {
    if (form) form->FormDestroy();
    form.reset();
  }

  // Creates the form; its posted start-up has not run yet.
  TResidentShell& Create(std::vector<std::string> parameters = {}) {
    // The new form is constructed before the assignment destroys the old one. A test that starts
    // twice therefore calls FormDestroy first, as the running form holds the instance lock and the
    // second would find it taken.
    form = std::make_unique<TForm1>(services);
    // The program's folder and the fake hotkey service have to be in place before FormCreate and
    // the start-up it posts. A programFolder set by the test wins over the temporary programDir.
    form->SetProgramDir(programFolder.empty() ? programDir.path().toStdString() : programFolder);
    form->ActionKeys->SetHotkeyService(&hotkeys);
    form->FormCreate(std::move(parameters));
    return form->Shell();
  }
  // Runs the posted start-up (what the event loop does first).
  void PostCreate() { QCoreApplication::sendPostedEvents(&form->Shell(), QEvent::MetaCall); }
  // Tests that must act between creation and start-up call Create and PostCreate themselves, as
  // StartFresh does. The reference points into the form and holds until the form is reset, also
  // when the shell has closed itself.
  TResidentShell& Start(std::vector<std::string> parameters = {}) {
    TResidentShell& r = Create(std::move(parameters));
    // Delivers just the calls queued for the shell. Timers and events for other objects wait until
    // the test runs the event loop.
    PostCreate();
    return r;
  }

  // Stands in for the folder the program was started from. The expected Home, the path of the
  // config program and the current directory after the profile dialog are all derived from it.
  QTemporaryDir programDir;
  std::string programFolder;  // the program's folder when not programDir
  fakes::Screen screen;
  fakes::Messages messages;
  fakes::Clipboard clipboard;
  fakes::SaveDialog saveDialog;
  fakes::Hotkeys hotkeys;
  fakes::ShellDesktop desktop;
  TForm1Services services;
  std::unique_ptr<TForm1> form;
};

TEST_F(ShellTest, MenuItemsInOrder) {
  TResidentShell& r = Start();
  EXPECT_EQ(Captions(*r.IconMenu()),
            QStringList({"Help", "-", "&Wizard", "-", "Configure...", "Quick Profile", "Capture...",
                         "Start", "-", "Exit"}));
  EXPECT_EQ(Captions(*r.QuickProfile1()), QStringList({"Load From File...", "Revert To Default"}));
  // The indexes count the separators: Help is 0, a separator 1, the wizard 2, a separator 3,
  // Configure 4, Quick Profile 5 and Capture 6.
  EXPECT_EQ(r.IconMenu()->actions()[5]->menu(), r.QuickProfile1());
  EXPECT_EQ(r.IconMenu()->actions()[6]->menu(), r.Capture1());
  EXPECT_TRUE(r.Tray()->Visible());
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Stopped");
  // QIcon has no equality operator. A copy shares the cache key of its source, so equal keys mean
  // that the tray shows that very icon.
  EXPECT_EQ(r.Tray()->Icon().cacheKey(), r.RedIcon().cacheKey());
  EXPECT_TRUE(messages.Shown.empty());
}

// One profile and the Capture menu it must give; captions and tags run in parallel, one entry for
// each menu item.
struct CaptureMenuCase {
  const char* name;
  std::vector<TActionKeyPtr> actions;
  QStringList captions;
  // The tag is the action's index in the profile, not its place in the menu. In "Mixed" the window
  // grab at index 1 is left out, so the second menu item carries 2.
  std::vector<int> tags;  // -1: disabled, no action
};

class CaptureMenu : public ShellTest, public ::testing::WithParamInterface<CaptureMenuCase> {};

TEST_P(CaptureMenu, ListsActionsThatCanRunFromTheMenu) {
  const CaptureMenuCase& c = GetParam();
  StoreProfile(c.actions);
  TResidentShell& r = Start();
  EXPECT_EQ(Captions(*r.Capture1()), c.captions);
  QList<QAction*> items = r.Capture1()->actions();
  // An ASSERT, because the loop below indexes the items by the expected count and would run past
  // the end of a shorter menu.
  ASSERT_EQ(items.size(), static_cast<qsizetype>(c.tags.size()));
  for (size_t i = 0; i < c.tags.size(); ++i) {
    EXPECT_EQ(items[i]->isEnabled(), c.tags[i] >= 0) << i;
    if (c.tags[i] >= 0) {
      EXPECT_EQ(items[i]->data().toInt(), c.tags[i]) << i;
    }
  }
}

// The cases pin down what keeps an action off the menu: a window grab, or stNone as its target. A
// grab method of gmNone is no reason by itself, as "Odd" is listed with it, and so is a target
// value of 7.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CaptureMenu,
    ::testing::Values(CaptureMenuCase{"EmptyProfile", {}, {"Empty"}, {-1}},
                      CaptureMenuCase{"OnlyWindowGrabsAndControlActions",
                                      {Act("Win", 0, 'A', stFile, gmTopWindow),
                                       Act("Client", 0, 'B', stClipboard, gmTopWindowClient),
                                       Act("Control", 0, 'C', stNone, gmNone),
                                       Act("NoTarget", 0, 'D', stNone, gmFullScreen)},
                                      {"Empty"},
                                      {-1}},
                      CaptureMenuCase{"Mixed",
                                      {Act("Full", 0, 'A', stClipboard, gmFullScreen),
                                       Act("Win", 0, 'B', stFile, gmTopWindow),
                                       Act("Rect", 0, 'C', stFile, gmArbitraryRect),
                                       Act("Odd", 0, 'D', 7, gmNone),
                                       Act("Fixed", 0, 'E', stFile, gmPredefinedRect)},
                                      {"Full", "Rect", "Odd", "Fixed"},
                                      {0, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<CaptureMenuCase>& info) { return info.param.name; });

TEST_F(ShellTest, CaptureMenuReusesItemsAndTheEmptyOne) {
  TResidentShell& r = Start();
  ASSERT_EQ(Captions(*r.Capture1()), QStringList({"Empty"}));
  // The pointer is kept to show below that the same QAction object is reused, not replaced by one
  // with the same text.
  QAction* empty = r.Capture1()->actions()[0];
  // Two actions: the "Empty" item becomes the first, and now runs its action.
  StoreProfile({Act("One", 0, 'A'), Act("Two", 0, 'B')});
  form->LoadRegistryProfile();
  ASSERT_EQ(Captions(*r.Capture1()), QStringList({"One", "Two"}));
  EXPECT_EQ(r.Capture1()->actions()[0], empty);
  EXPECT_TRUE(empty->isEnabled());
  // The item began disabled and with no action, so the image shows that reuse gave it index 0 as
  // well as a new caption.
  empty->trigger();
  EXPECT_EQ(clipboard.Images.size(), 1u);
  r.Capture1()->actions()[1]->trigger();
  EXPECT_EQ(clipboard.Images.size(), 2u);
  // Down to one: the first item stays, the second goes.
  StoreProfile({Act("Only", 0, 'A')});
  form->LoadRegistryProfile();
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"Only"}));
  EXPECT_EQ(r.Capture1()->actions()[0], empty);
}

TEST_F(ShellTest, StartAndStopSwitchCaptionIconAndHotkeys) {
  StoreProfile({Act("Full", MOD_ALT | MOD_CONTROL, F3), Act("Shift", MOD_SHIFT, F12)});
  TResidentShell& r = Start();
  // The profile is loaded at start-up, but without "/start" no combination is claimed until the
  // user asks for it.
  EXPECT_TRUE(hotkeys.Registered.empty());
  r.iconMnuStart()->trigger();
  EXPECT_TRUE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Stop");
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Started");
  EXPECT_EQ(r.Tray()->Icon().cacheKey(), r.GreenIcon().cacheKey());
  EXPECT_EQ(hotkeys.Combos(),
            (std::set<fakes::Hotkeys::Combo>{{MOD_ALT | MOD_CONTROL, F3}, {MOD_SHIFT, F12}}));
  // Hotkeys are registered under the action's index in the profile, so "Shift", the second action,
  // has identifier 1. AppMessage takes the same number.
  EXPECT_EQ(hotkeys.Registered.at(1), fakes::Hotkeys::Combo(MOD_SHIFT, F12));
  r.iconMnuStart()->trigger();
  EXPECT_FALSE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Start");
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Stopped");
  EXPECT_EQ(r.Tray()->Icon().cacheKey(), r.RedIcon().cacheKey());
  EXPECT_TRUE(hotkeys.Registered.empty());
  EXPECT_TRUE(messages.Shown.empty());
}

struct ParamCase {
  std::vector<std::string> parameters;
  bool starts;
};

class StartParameter : public ShellTest, public ::testing::WithParamInterface<ParamCase> {};

// Checks the registrations as well as the flag: the one action gives one hotkey when started and
// none otherwise.
TEST_P(StartParameter, OnlyExactFirstStartStartsTheHotkeys) {
  StoreProfile({Act("Full", MOD_ALT, 'Q')});
  Start(GetParam().parameters);
  EXPECT_EQ(form->ActionKeys->Started, GetParam().starts);
  EXPECT_EQ(hotkeys.Registered.size(), GetParam().starts ? 1u : 0u);
  EXPECT_EQ(form->ActionKeys->Count(), 1);  // loaded either way
}

// The first parameter is compared whole: another case or a trailing space does not match. What
// follows it is ignored, so "/start" with "x" after it starts, while "x" with "/start" after it
// does not.
INSTANTIATE_TEST_SUITE_P(Cases, StartParameter,
                         ::testing::Values(ParamCase{{}, false}, ParamCase{{"/start"}, true},
                                           ParamCase{{"/start", "x"}, true},
                                           ParamCase{{"/START"}, false},
                                           ParamCase{{"x", "/start"}, false},
                                           ParamCase{{"/start "}, false}));

// Start does not call EnableStarterProfile, so the missing profile key leaves the list empty here,
// and "/start" leads to the message instead of a started state.
TEST_F(ShellTest, EmptyProfileSaysNoActionsAndStaysStopped) {
  TResidentShell& r = Start({"/start"});
  EXPECT_EQ(messages.Shown, std::vector<std::string>{"No actions defined."});
  EXPECT_FALSE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Start");
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Stopped");
}

// What a result of the conflict dialog leads to. mrIgnore goes on with the hotkeys that could be
// registered, mrRetry does so too and also opens the config program, and the other values, 0 among
// them, leave the hotkeys stopped.
struct ConflictCase {
  int result;
  bool started;
  bool configStarted;
};

class Conflict : public ShellTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(Conflict, DialogListsRefusedActionsAndActsOnTheChoice) {
  // Two kinds of refusal are set up. "Twin" asks for the combination that "Capture", before it in
  // the list, has just taken, and "Other" asks for one that is held outside the program. "Capture"
  // and "Fine" succeed.
  hotkeys.HeldElsewhere.insert({MOD_SHIFT, F12});
  StoreProfile({Act("Capture", MOD_ALT | MOD_CONTROL, F3), Act("Twin", MOD_ALT | MOD_CONTROL, F3),
                Act("Other", MOD_SHIFT, F12), Act("Fine", 0, '7')});
  desktop.ConflictResult = GetParam().result;
  TResidentShell& r = Start({"/start"});
  ASSERT_EQ(desktop.ConflictLines.size(), 1u);
  EXPECT_EQ(desktop.ConflictLines[0], QStringList({"Twin (Alt+Ctrl+F3)", "Other (Shift+F12)"}));
  EXPECT_EQ(form->ActionKeys->Started, GetParam().started);
  EXPECT_EQ(r.iconMnuStart()->text(), GetParam().started ? "Stop" : "Start");
  EXPECT_EQ(r.Tray()->Tip(), GetParam().started ? "Framekeep - Started" : "Framekeep - Stopped");
  if (GetParam().started) {
    // Refused actions leave gaps but do not move the others: the two that hold hotkeys keep the
    // identifiers 0 and 3, which the presses below use.
    EXPECT_EQ(hotkeys.Combos(),
              (std::set<fakes::Hotkeys::Combo>{{MOD_ALT | MOD_CONTROL, F3}, {0, '7'}}));
    // The first action and the last still run from their hotkeys.
    form->AppMessage(0);
    form->AppMessage(3);
    EXPECT_EQ(clipboard.Images.size(), 2u);
  } else {
    // Stopping also gives back the two combinations that had been registered before the dialog was
    // shown.
    EXPECT_TRUE(hotkeys.Registered.empty());
  }
  std::vector<std::string> expectConfig;
  if (GetParam().configStarted) expectConfig.push_back(programDir.path().toStdString() + "/config");
  EXPECT_EQ(desktop.Started, expectConfig);
}

INSTANTIATE_TEST_SUITE_P(Choices, Conflict,
                         ::testing::Values(ConflictCase{mrIgnore, true, false},
                                           ConflictCase{mrRetry, true, true},
                                           ConflictCase{mrAbort, false, false},
                                           ConflictCase{mrCancel, false, false},
                                           ConflictCase{0, false, false}));

TEST_F(ShellTest, ConflictListIsFreshOnEachStart) {
  hotkeys.HeldElsewhere.insert({0, 'Z'});
  StoreProfile({Act("Zed", 0, 'Z'), Act("Plain", 0, 0)});
  TResidentShell& r = Start({"/start"});
  r.iconMnuStart()->trigger();  // stop
  r.iconMnuStart()->trigger();  // start again
  ASSERT_EQ(desktop.ConflictLines.size(), 2u);
  // A list carried over from the first start would hold "Zed (Z)" twice. "Plain" has key 0, so it
  // has no combination to be refused and is not listed.
  EXPECT_EQ(desktop.ConflictLines[1], QStringList({"Zed (Z)"}));
}

TEST_F(ShellTest, HotkeyPressRunsItsActionUnlessOneIsRunning) {
  auto asks = Act("Asks", 0, 'A', stFile);
  // Makes the file action ask for its name, which keeps it running for as long as the save dialog
  // is open.
  asks->QuerryFName = true;
  StoreProfile({asks, Act("Clip", 0, 'B')});
  TResidentShell& r = Start({"/start"});
  form->AppMessage(1);
  EXPECT_EQ(clipboard.Images.size(), 1u);
  // While the save dialog of the first action is open, a press and a menu click do nothing.
  bool busy = false;
  // The callback runs inside the fake dialog and tries the second action in three ways: its
  // hotkey, its menu item and the click handler behind the item. If one of them got through, a
  // second image would appear.
  saveDialog.DuringRun.push_back([&] {
    busy = form->Busy();
    form->AppMessage(1);
    r.Capture1()->actions()[1]->trigger();
    form->iconMnuCaptureClick(1);
  });
  form->AppMessage(0);
  // Shows that the callback ran and found the form busy. Without it, the unchanged image count
  // could also mean that the dialog was never opened.
  EXPECT_TRUE(busy);
  EXPECT_EQ(clipboard.Images.size(), 1u);
  EXPECT_FALSE(form->Busy());
  // Identifiers outside the list are ignored.
  form->AppMessage(2);
  form->AppMessage(-1);
  EXPECT_EQ(clipboard.Images.size(), 1u);
}

TEST_F(ShellTest, QuitActionStopsTheHotkeys) {
  auto once = Act("Once", 0, 'O');
  // The action still delivers its capture; the hotkeys stop after it, and the menu and tray go
  // back to their stopped state.
  once->Quit = true;
  StoreProfile({once});
  TResidentShell& r = Start({"/start"});
  ASSERT_TRUE(form->ActionKeys->Started);
  form->AppMessage(0);
  EXPECT_EQ(clipboard.Images.size(), 1u);
  EXPECT_FALSE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Start");
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Stopped");
  EXPECT_TRUE(hotkeys.Registered.empty());
}

// The whole set of combinations is compared, so a leftover Alt+O from the old profile would fail
// the test just as a missing new one would.
TEST_F(ShellTest, ConfigurationChangeWhileStartedReloadsAndRegistersAnew) {
  StoreProfile({Act("Old", MOD_ALT, 'O')});
  TResidentShell& r = Start({"/start"});
  StoreProfile({Act("New", MOD_CONTROL, 'N'), Act("More", MOD_SHIFT, 'M')});
  form->WMConfigChanged();
  EXPECT_TRUE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Stop");
  EXPECT_EQ(hotkeys.Combos(),
            (std::set<fakes::Hotkeys::Combo>{{MOD_CONTROL, 'N'}, {MOD_SHIFT, 'M'}}));
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"New", "More"}));
}

// A reload keeps the state it finds. The Capture menu shows the new profile, yet nothing is
// registered, because the hotkeys were stopped before the change.
TEST_F(ShellTest, ConfigurationChangeWhileStoppedReloadsAndStaysStopped) {
  StoreProfile({Act("Old", MOD_ALT, 'O')});
  TResidentShell& r = Start();
  StoreProfile({Act("New", MOD_CONTROL, 'N')});
  form->WMConfigChanged();
  EXPECT_FALSE(form->ActionKeys->Started);
  EXPECT_EQ(r.iconMnuStart()->text(), "Start");
  EXPECT_TRUE(hotkeys.Registered.empty());
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"New"}));
}

TEST_F(ShellTest, SignalOfTheNamedEventReloads) {
  StoreProfile({Act("Old", MOD_ALT, 'O')});
  TResidentShell& r = Start({"/start"});
  StoreProfile({Act("New", MOD_CONTROL, 'N')});
  // Takes the route another process would use, through the socket. The reload comes from the event
  // loop and not from inside Set, hence the wait on the menu.
  ASSERT_TRUE(NamedEvent::Set(ConfigChangedSocketPath()));
  ASSERT_TRUE(WaitUntil([&] { return Captions(*r.Capture1()) == QStringList({"New"}); }));
  EXPECT_EQ(hotkeys.Combos(), (std::set<fakes::Hotkeys::Combo>{{MOD_CONTROL, 'N'}}));
  EXPECT_TRUE(form->ActionKeys->Started);
}

// While QuickProfileFile names a file, a reload reads that file; reverting clears the name and
// reads the registry again. The hotkeys stay started throughout, so each switch must swap the
// registered combinations too.
TEST_F(ShellTest, QuickProfileIsWhatLaterChangesReloadUntilReverted) {
  QTemporaryDir dir;
  std::string file = dir.filePath("quick.fkp").toStdString();
  StoreProfile({Act("FromFile", MOD_SHIFT, 'F')}, file);
  StoreProfile({Act("FromRegistry", MOD_ALT, 'R')});
  TResidentShell& r = Start({"/start"});
  desktop.OpenAnswer = file;
  r.LoadFromFile1()->trigger();
  EXPECT_EQ(form->QuickProfileFile(), file);
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"FromFile"}));
  EXPECT_EQ(hotkeys.Combos(), (std::set<fakes::Hotkeys::Combo>{{MOD_SHIFT, 'F'}}));
  // A configuration change reads the file again, not the registry.
  StoreProfile({Act("FromFile2", MOD_SHIFT, 'G')}, file);
  form->WMConfigChanged();
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"FromFile2"}));
  EXPECT_TRUE(form->ActionKeys->Started);
  // The current directory is the program's again after the dialog.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), programDir.path().toStdString());
  r.RevertToCurrent1()->trigger();
  EXPECT_TRUE(form->QuickProfileFile().empty());
  EXPECT_EQ(Captions(*r.Capture1()), QStringList({"FromRegistry"}));
  EXPECT_EQ(hotkeys.Combos(), (std::set<fakes::Hotkeys::Combo>{{MOD_ALT, 'R'}}));
}

TEST_F(ShellTest, CancelledProfileDialogChangesNothing) {
  StoreProfile({Act("Reg", MOD_ALT, 'R')});
  TResidentShell& r = Start({"/start"});
  // An empty answer is how the fake open dialog reports that the user cancelled. OpenRuns below
  // shows that the dialog was really asked for.
  desktop.OpenAnswer.clear();
  r.LoadFromFile1()->trigger();
  EXPECT_EQ(desktop.OpenRuns, 1);
  EXPECT_TRUE(form->QuickProfileFile().empty());
  EXPECT_TRUE(form->ActionKeys->Started);
  EXPECT_EQ(hotkeys.Registered.size(), 1u);
}

TEST_F(ShellTest, ChangeDuringTheConflictDialogWaitsForIt) {
  // Both actions use the same key, so any start with this profile conflicts. The start and the
  // restart after the change therefore open one dialog each, two in all.
  StoreProfile({Act("A", 0, 'A'), Act("B", 0, 'A')});
  // The change arrives while the dialog is open. Handled at once, it would open a second dialog
  // inside the first, and MaxConflictDepth would reach 2.
  desktop.DuringConflict = [this] { form->WMConfigChanged(); };
  Start({"/start"});
  // The change was handled after the dialog closed: it restarted, and conflicted again.
  EXPECT_EQ(desktop.MaxConflictDepth, 1);
  EXPECT_EQ(desktop.ConflictLines.size(), 2u);
  EXPECT_TRUE(form->ActionKeys->Started);
}

TEST_F(ShellTest, SecondInstanceSaysSoAndTouchesNothing) {
  StoreProfile({Act("Full", MOD_ALT, 'Q')});
  // The test plays the first instance by holding the lock itself. The lock object has to live
  // until the end of the test, or the form could take the lock.
  NamedLock first(InstanceLockPath());
  ASSERT_EQ(first.TryAcquire(), NamedLock::Result::Acquired);
  TResidentShell& r = Start({"/start"});
  EXPECT_EQ(messages.Shown, std::vector<std::string>{"Framekeep is already running."});
  // Leaving because of a failed start-up gives exit code 1, where the Exit item gives 0. The
  // second instance leaves before it loads the profile, so Count stays 0, and before it makes a
  // configuration event.
  EXPECT_EQ(desktop.Quits, std::vector<int>{1});
  EXPECT_TRUE(r.Closed());
  EXPECT_EQ(form->ActionKeys->Count(), 0);
  EXPECT_TRUE(hotkeys.Registered.empty());
  EXPECT_EQ(r.ConfigEvent(), nullptr);
}

TEST_F(ShellTest, NoRuntimeFolderFailsToCreateTheMutex) {
  QTemporaryDir dir;
  // A file where the private folder should be: no lock can be made.
  QFile blocker(dir.filePath("framekeep"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  TResidentShell& r = Start();
  // Restored before the checks, so that TearDown and the following tests find the usual runtime
  // folder whatever the outcome here.
  qputenv("XDG_RUNTIME_DIR", saved);
  // The message says why, under its first line.
  EXPECT_EQ(messages.Shown,
            std::vector<std::string>{"Failed to create mutex.\n\n" +
                                     dir.filePath("framekeep").toStdString() + " is not a folder"});
  EXPECT_TRUE(r.Closed());
}

TEST_F(ShellTest, ADamagedStoreIsMovedAsideAndTheUserToldWhereOnce) {
  const std::string hive = qgetenv("XDG_CONFIG_HOME").toStdString() + "/framekeep/registry.reg";
  // The section from 0 to -2 drops the last part of the path, so the folder is made and not a
  // folder named registry.reg.
  QDir().mkpath(QString::fromStdString(hive).section('/', 0, -2));
  {
    QFile f(QString::fromStdString(hive));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text breaks off inside a key name, before its closing bracket, so the store cannot be
    // read as a registry file.
    f.write("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Soft");
  }
  Start();
  ASSERT_EQ(messages.Shown.size(), 1u);
  const std::string& text = messages.Shown[0];
  // The name goes on after ".corrupt-" with a part the test does not know, so it looks for the
  // fixed beginning in place of comparing the whole message.
  EXPECT_NE(text.find("moved to " + hive + ".corrupt-"), std::string::npos) << text;
  form->WMConfigChanged();  // a later load says nothing more
  EXPECT_EQ(messages.Shown.size(), 1u);
}

TEST_F(ShellTest, ABurstOfSignalsMakesAFewReloadsNotOneEach) {
  StoreProfile({Act("Old", MOD_ALT, 'O')});
  TResidentShell& r = Start({"/start"});
  const auto registrations = [this] {
    // Counts the "reg " lines in the fake's log. The profiles here hold one action, so a restart
    // of the hotkeys adds one line and the count equals the number of starts.
    return std::count_if(hotkeys.log.begin(), hotkeys.log.end(),
                         [](const std::string& line) { return line.rfind("reg ", 0) == 0; });
  };
  // Start has already registered once, so the reloads are measured as the difference from here.
  const auto before = registrations();
  // Sent while this thread handles no events, as when the program is busy.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(NamedEvent::Set(ConfigChangedSocketPath()));
  ASSERT_TRUE(WaitUntil([&] { return registrations() > before; }));
  // A last change after the burst still arrives.
  StoreProfile({Act("New", MOD_CONTROL, 'N')});
  ASSERT_TRUE(NamedEvent::Set(ConfigChangedSocketPath()));
  ASSERT_TRUE(WaitUntil([&] { return Captions(*r.Capture1()) == QStringList({"New"}); }));
  // At most one reload queued during the burst, one for signals the watcher took after
  // that reload began, and one for the last change.
  EXPECT_LE(registrations() - before, 3);
}

TEST_F(ShellTest, UnusableSocketPathFailsToCreateTheIndicator) {
  std::string path = ConfigChangedSocketPath();
  QFile blocker(QString::fromStdString(path));  // a regular file is never replaced
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TResidentShell& r = Start({"/start"});
  // Removed before the checks, because later tests need to create their socket at the same path.
  QFile::remove(QString::fromStdString(path));
  EXPECT_EQ(messages.Shown,
            std::vector<std::string>{"Failed to create configuration changes indicator."});
  EXPECT_TRUE(r.Closed());
  EXPECT_EQ(desktop.Quits, std::vector<int>{1});
  // It does not keep the instance lock once it has gone.
  form->FormDestroy();
  NamedLock next(InstanceLockPath());
  EXPECT_EQ(next.TryAcquire(), NamedLock::Result::Acquired);
}

TEST_F(ShellTest, HomeIsStoredWhenEmptyAndKeptOtherwise) {
  Start();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(DefaultKeyPath));
    // SetUp deleted the key, so this value can only come from the start-up, which stores the
    // program's folder when Home is empty.
    EXPECT_EQ(reg.ReadString("Home"), programDir.path().toStdString());
  }
  form->FormDestroy();
  form.reset();
  {
    TRegistry reg;
    // The false means that the key is not created, so this fails unless the first start has
    // written it.
    ASSERT_TRUE(reg.OpenKey(DefaultKeyPath, false));
    reg.WriteString("Home", "/opt/elsewhere");
  }
  // The bare temporary folder of this second start has no launcher leading to it, and a Home that
  // is already set stays as it is. The next test shows the case where an installed program
  // replaces it.
  Start();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(DefaultKeyPath));
  EXPECT_EQ(reg.ReadString("Home"), "/opt/elsewhere");
}

// An installed program (its prefix's launcher leads to it) in place of a build tree that
// an earlier start stored as Home, with start at logon on.
TEST_F(ShellTest, AnInstalledProgramTakesHomeAndFormsTheStartupEntryAnew) {
  QTemporaryDir prefix;
  const std::string folder = prefix.path().toStdString() + "/lib/framekeep";
  QDir().mkpath(QString::fromStdString(folder));
  QFile program(QString::fromStdString(folder + "/FKeep"));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.close();
  // LauncherFromProgramDir is relative to the program's folder. cleanPath folds it into a plain
  // path, so that the launcher's own folder can be created and the link put there.
  const QString launcher =
      QDir::cleanPath(QString::fromStdString(folder + "/" + LauncherFromProgramDir));
  QDir().mkpath(QFileInfo(launcher).path());
  ASSERT_TRUE(QFile::link(QString::fromStdString(folder + "/FKeep"), launcher));
  // Confirms that the made-up tree counts as installed before anything is built on it. Otherwise a
  // wrong layout would show up further down as a wrong Home.
  ASSERT_TRUE(IsInstalledProgramDir(folder));
  {
    TActionKeys p(DefaultKeyPath);
    p.Add(Act("Full", MOD_ALT, 'Q'));
    p.Home = "/home/u/framekeep/build/bin";
    p.StartOnStartup = true;
    ASSERT_TRUE(p.SaveToRegistry());
  }
  // Create reads programFolder, so it has to be set before Start.
  programFolder = folder;
  Start();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(DefaultKeyPath));
  EXPECT_EQ(reg.ReadString("Home"), folder);
  ASSERT_TRUE(reg.OpenKeyReadOnly(RunKeyPath));
  // The entry is formed from the new folder and not from the stored build tree, and ends in
  // "/start", the parameter with which the hotkeys start at once.
  EXPECT_EQ(reg.ReadString(RunValueName), folder + "/FKeep /start");
  EXPECT_EQ(form->ActionKeys->Home, folder);
  EXPECT_TRUE(form->ActionKeys->StartOnStartup);
  ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
  reg.DeleteValue(RunValueName);  // the entry lives in this run's private config folder
}

// A fresh account, as the program itself starts: no profile key at all, the starter
// profile enabled, and a private HOME, whose pictures folder receives the captures.
class FirstRun : public ShellTest {
 protected:
  // HOME is redirected before a form exists, so the start-up makes its pictures folder in the
  // temporary home. XDG_PICTURES_DIR is unset so that a value from the user's session does not
  // take part in the choice.
  void SetUp() override {
    ShellTest::SetUp();
    savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    savedPictures = qgetenv("XDG_PICTURES_DIR");
    qunsetenv("XDG_PICTURES_DIR");
  }
  // The form goes first, while the private HOME is still in force. An empty savedPictures stands
  // for a variable that was unset or empty, and it is then left unset.
  void TearDown() override {
    ShellTest::TearDown();
    qputenv("HOME", savedHome);
    if (!savedPictures.isEmpty()) qputenv("XDG_PICTURES_DIR", savedPictures);
  }
  // The starter profile has to be enabled between the two steps: the posted start-up is what
  // writes it, and Start would run that too early.
  TResidentShell& StartFresh(std::vector<std::string> parameters) {
    TResidentShell& r = Create(std::move(parameters));
    r.EnableStarterProfile();
    PostCreate();
    return r;
  }
  std::string Pictures() const { return home.path().toStdString() + "/Pictures/Framekeep"; }

  QTemporaryDir home;
  QByteArray savedHome, savedPictures;
};

TEST_F(FirstRun, TheStarterProfileIsWrittenAndStartsGreenWithItsKeyInTheTip) {
  TResidentShell& r = StartFresh({"/start"});
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_TRUE(form->ActionKeys->Started);
  // The identifiers 0 to 3 take F9 to F12 in order: 0x70 + 8 = 0x78 is F9 and 0x70 + 11 = 0x7B is
  // F12. The tip names just the first of them.
  EXPECT_EQ(hotkeys.Registered,
            (std::map<int, fakes::Hotkeys::Combo>{{0, {MOD_CONTROL | MOD_SHIFT, 0x78}},
                                                  {1, {MOD_CONTROL | MOD_SHIFT, 0x79}},
                                                  {2, {MOD_CONTROL | MOD_SHIFT, 0x7A}},
                                                  {3, {MOD_CONTROL | MOD_SHIFT, 0x7B}}}));
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Started\nCtrl+Shift+F9 captures the screen");
  EXPECT_EQ(r.Tray()->Icon().cacheKey(), r.GreenIcon().cacheKey());
  EXPECT_EQ(form->ActionKeys->TargetDir, Pictures());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(Pictures())).isDir());
  // The window grabs are left out of the menu, as for any profile.
  EXPECT_EQ(Captions(*r.Capture1()),
            QStringList({"Full screen", "Rectangle", "Full screen to clipboard"}));
}

TEST_F(FirstRun, ThePicturesFolderNamedInUserDirsIsUsed) {
  const QString dirs = qgetenv("XDG_CONFIG_HOME") + "/user-dirs.dirs";
  {
    QFile f(dirs);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The $HOME in the file stands for the home folder in use, so the private one is expected in
    // front of "/Bilder", with the program's own folder below it.
    f.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  }
  StartFresh({"/start"});
  // The config folder is shared by the whole test run, unlike HOME, so the file is removed at once
  // or it would steer the tests that follow.
  QFile::remove(dirs);
  EXPECT_EQ(form->ActionKeys->TargetDir, home.path().toStdString() + "/Bilder/Framekeep");
  EXPECT_TRUE(QFileInfo(home.path() + "/Bilder/Framekeep").isDir());
}

TEST_F(FirstRun, AProfileWithoutActionsStillSaysNoActions) {
  {
    TRegistry reg;
    // Creates the key with nothing in it. The starter profile is meant for an account without the
    // key, so an existing empty profile counts as the user's choice and is not filled, and no
    // pictures folder is made.
    ASSERT_TRUE(reg.OpenKey(DefaultKeyPath, true));
  }
  TResidentShell& r = StartFresh({"/start"});
  EXPECT_EQ(messages.Shown, std::vector<std::string>{"No actions defined."});
  EXPECT_EQ(form->ActionKeys->Count(), 0);
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Stopped");
  EXPECT_EQ(r.StarterHint(), "");
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/Pictures"));
}

TEST_F(FirstRun, TheTipForgetsTheKeyOnceTheProfileChanges) {
  TResidentShell& r = StartFresh({"/start"});
  ASSERT_EQ(r.StarterHint(), "Ctrl+Shift+F9 captures the screen");
  // The hint belongs to the starter profile. Once another profile is loaded, Ctrl+Shift+F9 is no
  // longer registered, so the tip must stop naming it although the hotkeys stay started.
  StoreProfile({Act("Mine", MOD_ALT, 'M')});
  form->WMConfigChanged();
  EXPECT_TRUE(form->ActionKeys->Started);
  EXPECT_EQ(r.Tray()->Tip(), "Framekeep - Started");
  EXPECT_EQ(r.StarterHint(), "");
}

TEST_F(ShellTest, TrayDoubleClickConfiguresAndRightClickOpensTheMenu) {
  TResidentShell& r = Start();
  // A single click does nothing, so a double click, which begins with one, does not open the menu
  // as well.
  r.Tray()->Activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(desktop.Started.empty());
  EXPECT_EQ(desktop.Popups, 0);
  r.Tray()->Activated(QSystemTrayIcon::Context);
  EXPECT_EQ(desktop.Popups, 1);
  r.Tray()->Activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(desktop.Started, std::vector<std::string>{programDir.path().toStdString() + "/config"});
  r.iconMnuProperties()->trigger();
  EXPECT_EQ(desktop.Started.size(), 2u);
}

TEST_F(ShellTest, MissingTraySaidOnceAfterTheGracePeriod) {
  desktop.Tray = false;
  Start();
  EXPECT_TRUE(messages.Shown.empty());  // not at once: a tray host may still be starting
  // Called directly, so the test need not wait for the grace period. The second call must find
  // that the user has been told already.
  form->CheckTrayAvailable(0);
  form->CheckTrayAvailable(0);
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_NE(messages.Shown[0].find("notification area"), std::string::npos);
  EXPECT_FALSE(form->Shell().Closed());
}

// Without a notification area there is no menu to start the hotkeys from, so the program
// starts them itself when the profile has actions, and its message says what is true.
TEST_F(ShellTest, WithoutATrayTheHotkeysStartWheneverThereAreActions) {
  const struct {
    const char* name;
    std::vector<std::string> parameters;
    bool actions;
    bool started;
    const char* message;
  } cases[] = {
      {"StartedWithStart", {"/start"}, true, true, MsgNoTray},
      {"StartedWithoutStart", {}, true, true, MsgNoTray},
      {"NoActions", {}, false, false, MsgNoTrayStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The form of the case before still holds the instance lock and has to give it up, or the next
    // Start would end as a second instance.
    if (form) form->FormDestroy();
    StoreProfile(c.actions ? std::vector<TActionKeyPtr>{Act("Full", MOD_ALT, 'Q')}
                           : std::vector<TActionKeyPtr>{});
    desktop.Tray = false;
    messages.Shown.clear();
    Start(c.parameters);
    form->CheckTrayAvailable(0);
    EXPECT_EQ(form->ActionKeys->Started, c.started);
    ASSERT_FALSE(messages.Shown.empty());
    // Takes the last message, as the start-up may have shown others before the tray was checked.
    EXPECT_EQ(messages.Shown.back(), c.message);
  }
  // Once told there is no tray, a configuration that brings actions starts them.
  EXPECT_FALSE(form->ActionKeys->Started);
  // Builds on the loop's last case, whose form is still running: stopped, without actions, and
  // already told that there is no tray.
  StoreProfile({Act("Full", MOD_ALT, 'Q')});
  form->WMConfigChanged();
  EXPECT_TRUE(form->ActionKeys->Started);
}

// A hotkey that starts an action while the wizard waits for its window to go runs instead of
// the wizard's capture, and its capture comes to the wizard's preview.
TEST_F(ShellTest, AnActionBegunDuringTheWizardsWaitRunsAndItsCaptureIsPreviewed) {
  fakes::Overlay overlay;
  services.Overlay = &overlay;
  StoreProfile({Act("Rect", MOD_ALT, F3, stClipboard, gmArbitraryRect)});
  TResidentShell& r = Start({"/start"});
  r.iconMnuWizard()->trigger();
  TWizardForm& wizard = *form->WizardForm();
  // With no delay the wizard's wait ends at the next round of events, so the test decides when:
  // the hotkey comes before processEvents and so gets ahead of the wizard.
  wizard.HideDelayMs = 0;
  wizard.btnFullScreenClick();
  form->AppMessage(0);  // the hotkey, before the wait has ended
  ASSERT_EQ(overlay.Selecting.size(), 1u);
  QCoreApplication::processEvents();  // the wait ends: the pipeline is busy
  EXPECT_TRUE(screen.Reads.empty());
  EXPECT_TRUE(form->Busy());
  // The test hands over this small picture in place of a finished selection. Its width of 4
  // identifies it later in the preview.
  Bitmap capture = Bitmap::Device(4, 3, 24);
  int previewed = 0;
  // Queued before the delivery because the preview runs an event loop of its own. The timer fires
  // inside that loop, reads the picture and closes the window, without which the calls below would
  // not return.
  QTimer::singleShot(0, form->PreviewForm(), [&] {
    previewed = form->PreviewForm()->Picture().Width();
    form->PreviewForm()->MnuFileCloseClick();
  });
  form->Pipeline().DeliverCapture(*overlay.Selecting[0], 32, capture);
  form->Pipeline().EndAction();
  EXPECT_EQ(previewed, 4);
  // The action's own target is the clipboard. That it stays empty shows that the wizard's claim
  // sent the capture to the preview instead.
  EXPECT_TRUE(clipboard.Images.empty());
  EXPECT_FALSE(wizard.Capturing());
}

// Every way out of a wizard's capture ends its claim on captures, the preview shown or not:
// a later hotkey delivers to its own output again, not to a preview nobody asked for.
TEST_F(ShellTest, TheWizardsClaimEndsWithItsCaptureShownOrNot) {
  fakes::Overlay overlay;
  services.Overlay = &overlay;
  StoreProfile({Act("Full", MOD_ALT, F3)});
  TResidentShell& r = Start({"/start"});
  r.iconMnuWizard()->trigger();
  TWizardForm& wizard = *form->WizardForm();
  wizard.HideDelayMs = 0;
  TPreviewForm& preview = *form->PreviewForm();
  struct Case {
    const char* name;
    std::function<void()> capture;
  };
  const Case cases[] = {
      {"the screen cannot be read",
       [&] {
         screen.ReadFails = true;
         wizard.btnFullScreenClick();
         QCoreApplication::processEvents();  // the wait ends, the grab fails
         EXPECT_EQ(screen.Reads.size(), 1u);
       }},
      {"the selection is cancelled",
       [&] {
         wizard.btnArbitraryRectClick();
         QCoreApplication::processEvents();
         ASSERT_EQ(overlay.Selecting.size(), 1u);
         EXPECT_TRUE(wizard.Capturing());
         form->Pipeline().EndAction();  // Escape: no capture
       }},
      {"the preview is closed",
       [&] {
         wizard.btnFullScreenClick();
         // Runs in the preview's own loop, after the wait's end has opened it.
         QTimer::singleShot(0, &preview, [&] { preview.MnuFileCloseClick(); });
         QCoreApplication::processEvents();
         EXPECT_EQ(screen.Reads.size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one form and one set of fakes, so the records are emptied for the counts to
    // hold within each case.
    screen.Reads.clear();
    overlay.Selecting.clear();
    clipboard.Images.clear();
    // A capture hides the wizard and leaves it hidden, so it has to be shown again before the next
    // case can use its buttons.
    wizard.ShowWizard();
    c.capture();
    EXPECT_FALSE(form->Busy());
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(wizard.Capturing());
    // The first case made reads fail; the hotkey's own grab below has to succeed for its image to
    // be counted.
    screen.ReadFails = false;
    // Were the capture still the wizard's, the preview would open: it is closed at once.
    bool previewed = false;
    QTimer::singleShot(0, &preview, [&] {
      previewed = preview.isVisible();
      if (previewed) preview.MnuFileCloseClick();
    });
    form->AppMessage(0);
    // Lets the timer above fire if no preview loop has already run it, so that previewed is set
    // before it is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(previewed);
    EXPECT_EQ(clipboard.Images.size(), 1u);
  }
}

TEST_F(ShellTest, HelpWizardAndExit) {
  StoreProfile({Act("Full", MOD_ALT, 'Q')});
  TResidentShell& r = Start({"/start"});
  r.iconMenuHelp()->trigger();
  EXPECT_EQ(desktop.HelpOpened,
            (std::vector<std::pair<std::string, std::string>>{{"FKeep.hlp", "IDH_Contents"}}));
  r.iconMnuWizard()->trigger();  // shows the capture wizard, not modally
  ASSERT_NE(form->WizardForm(), nullptr);
  EXPECT_TRUE(form->WizardForm()->isVisible());
  form->WizardForm()->btnCloseClick();
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_TRUE(form->ActionKeys->Started);
  r.iconMnuExit()->trigger();
  EXPECT_FALSE(form->ActionKeys->Started);
  EXPECT_TRUE(hotkeys.Registered.empty());
  EXPECT_EQ(desktop.Quits, std::vector<int>{0});
  // Exit stops the hotkeys and asks the program to quit; the tray icon, the socket and the lock
  // are checked after this call. The form object itself lives on until TearDown, so r can still be
  // used.
  form->FormDestroy();
  EXPECT_FALSE(r.Tray()->Visible());
  EXPECT_EQ(r.ConfigEvent(), nullptr);
  // Set fails when nothing listens at the path any more, which shows that the socket has gone
  // along with the event object.
  EXPECT_FALSE(NamedEvent::Set(ConfigChangedSocketPath()));
  NamedLock next(InstanceLockPath());
  EXPECT_EQ(next.TryAcquire(), NamedLock::Result::Acquired);
}

}  // namespace
