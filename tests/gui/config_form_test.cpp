// The configuration program's window on the offscreen platform: start and load, Apply,
// OK, Cancel and Help; the action editor's showing and storing of each kind of action,
// its handlers and commit moments; the General page, profile files, revert and the
// start-up boxes. The registry store and the runtime folder are real, in this test run's
// private XDG folders; the boxes and dialogs are fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ConfigLogic.h"
#include "FakesConfigDesktop.h"
#include "HKeys.h"
#include "MainForm.h"
#include "NamedEvent.h"
#include "QtConfigDesktop.h"
#include "Registry.h"

using namespace fkconfig;
namespace fs = std::filesystem;
using Message = fakes::ConfigDesktop::Message;

namespace {

// Profile lies directly below this key, so tests can set up two different lacks: no vendor key at
// all, or the vendor key alone. The form says each with its own message. Deleting this key takes
// the whole stored profile with it.
const char* const Vendor = "Software\\Torvane";
// Tests write through DefaultKeyPath and then damage or inspect the result through this path, so
// both must name the same key. It is also the section name that the profile files in FailedLoad
// carry.
const char* const Profile = "Software\\Torvane\\FKeep";
// Windows virtual-key codes, in which the function keys are consecutive. F12 is 0x7B, or 123, the
// value KeysAsPicked expects at position 47 of the key list.
const int VK_F5 = 0x74, VK_F6 = 0x75, VK_F12 = 0x7B;

// The variable must be set before these tests run. ClearStore deletes files below this folder, and
// with the variable unset the string is empty and the paths built on it would start at the file
// system's root.
std::string ConfigHome() {
  return qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
}
// The file behind the registry store. Tests compare its bytes before and after a step to prove
// that nothing was written, and replace it with junk or a FIFO to provoke failures.
std::string HivePath() {
  return ConfigHome() + "/framekeep/registry.reg";
}
// The start-up entry as a desktop file. Saving a profile writes or removes it according to the
// start-up flags, so it is part of the state ClearStore has to reset.
std::string AutostartPath() {
  return ConfigHome() + "/autostart/Framekeep.desktop";
}
// A file that is missing or cannot be opened reads as an empty string. Two absent files therefore
// compare equal, which is why callers that need the start-up entry assert that it is not empty
// first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Modifiers are bits: 1 is Alt, 2 is Ctrl and 4 is Shift, so 6 means Ctrl+Shift. The default
// extension and pixel format describe a plain .bmp action, and fields not set here keep the values
// of a default TActionKey.
TActionKey FileAction(const std::string& name, int32_t modifiers, int32_t key,
                      const std::string& extension = ".bmp", uint8_t pixelFormat = 0) {
  TActionKey a;
  a.Name = name;
  a.Modifiers = modifiers;
  a.VirtualKey = key;
  a.SaveTo = stFile;
  a.Extension = extension;
  a.PixelFormat = pixelFormat;
  a.Quality = 100;
  return a;
}

// With both flags false, storing the profile leaves no start-up entry. A test that wants an entry
// sets Home and one of the flags, as the entry's command is built from Home: "/opt/fk" gives
// "/opt/fk/FKeep".
struct StoredProfile {
  std::vector<TActionKey> Actions;
  std::string TargetDir = "./";
  std::string DefaultSound;
  std::string Home;
  bool ShowIcon = false;
  bool StartHotkeys = false;
};

// Must run before the form is created when the form is to show the profile, because the form loads
// in its constructor. Saving also rewrites the start-up entry from the two flags. The assertion at
// the end returns from this helper alone: a failed save marks the test as failed, but the test
// body goes on.
void Store(const StoredProfile& p) {
  TActionKeys keys(DefaultKeyPath);
  // Each action is copied into an object of its own, so the caller's list, often a shared test
  // parameter, is not tied to the profile.
  for (const TActionKey& a : p.Actions) keys.Add(std::make_shared<TActionKey>(a));
  keys.TargetDir = p.TargetDir;
  keys.DefaultSound = p.DefaultSound;
  keys.Home = p.Home;
  keys.ShowIconOnStartup = p.ShowIcon;
  keys.StartOnStartup = p.StartHotkeys;
  ASSERT_TRUE(keys.SaveToRegistry());
}

// Everything but the actions stays at StoredProfile's defaults: target folder "./", no sound, no
// Home and no start-up entry.
void Store(const std::vector<TActionKey>& actions) {
  StoredProfile p;
  p.Actions = actions;
  Store(p);
}

// The stored actions, read straight from their keys.
std::vector<TActionKey> StoredActions() {
  TActionKeys keys(DefaultKeyPath);
  // The result is ignored on purpose of use: a profile that does not load whole gives whatever
  // could be read. Tests that need a whole load call LoadFromRegistry themselves and assert its
  // result. An absent profile gives an empty list, so at(0) then throws and fails the test.
  keys.LoadFromRegistry();
  std::vector<TActionKey> actions;
  // Copies, because the profile object that owns the actions ends with this function.
  for (int i = 0; i < keys.Count(); ++i) actions.push_back(*keys.Items(i));
  return actions;
}

bool KeyExists(const std::string& path) {
  TRegistry reg;
  return reg.KeyExists(path);
}

// What the user does.
void Pick(QComboBox* list, int index) {
  ASSERT_TRUE(list->isEnabled());
  list->setCurrentIndex(index);
  // Qt sends activated only for a choice made by the user, not for setCurrentIndex. Sending it by
  // hand runs the handlers a real pick would run, such as those that set a format's defaults.
  // Tests that call setCurrentIndex directly leave those handlers out.
  emit list->activated(index);
}
// QAbstractButton::click does nothing on a disabled button, so without the check a test could
// carry on as if the press had happened. For a check box, click toggles the mark and sends
// clicked, while setChecked sends toggled but not clicked.
void Click(QAbstractButton* button) {
  ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
  button->click();
}
// Replaces the whole text in one step, so a handler of textChanged sees one change and not one for
// each letter. setText does not send textEdited. The bytes are taken as UTF-8.
void Type(QLineEdit* edit, const char* text) {
  ASSERT_TRUE(edit->isEnabled());
  edit->setText(text);
}

// Each test gets an empty store and a fake desktop that records messages, questions and dialogs
// and gives the prepared answers. The usual order is Store, then Create, then user steps, then
// checks against the form, the fake and the store read afresh.
class ConfigFormTest : public ::testing::Test {
 protected:
  // Clears before the test as well as after it, so files left by a run that was cut short do not
  // leak into this one.
  void SetUp() override { ClearStore(); }
  // The form goes first, while its store is still there. Anything it might do to the store on its
  // way out is then cleared as well.
  void TearDown() override {
    form.reset();
    ClearStore();
  }
  // The error_code overloads keep a missing file from throwing, which is the normal case in SetUp.
  // Only the two files are removed: their folders stay, and so would a damaged store that was
  // moved aside, which its own test has to delete.
  static void ClearStore() {
    std::error_code ec;
    fs::remove(HivePath(), ec);
    fs::remove(AutostartPath(), ec);
  }
  // A second call builds the new form before the old one is destroyed, and then the reference
  // returned by the first call dangles. Tests that start the program twice go on through the
  // member form.
  TForm1& Create() {
    form = std::make_unique<TForm1>(desktop);
    return *form;
  }
  // The action the editor shows, as it stands in the working copy.
  const TActionKey& Working(int index) { return *form->ActionKeys->Items(index); }

  // Declared before form, so it is destroyed after it: the form is constructed on this object and
  // must not outlive it.
  fakes::ConfigDesktop desktop;
  std::unique_ptr<TForm1> form;
};

// ======== Start, load, Apply, OK, Cancel, Help

TEST_F(ConfigFormTest, WindowCaptionSizeButtonsAndPages) {
  // One complete action is enough for a start without any message, which the last check of this
  // test relies on.
  Store({FileAction("One", 2, 'A')});
  TForm1& f = Create();
  EXPECT_EQ(f.windowTitle(), "Framekeep - configuration");
  // The expected geometry is given in design coordinates and passed through the form's own scale,
  // so the check does not depend on the size of the desktop's font. Width and Height take the
  // starting edge as well as the extent.
  const fkui::TLayoutScale& s = f.Scale();
  EXPECT_EQ(f.size(), QSize(s.Width(0, 425), s.Height(0, 453)));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());  // not resizable
  const std::vector<std::pair<QPushButton*, const char*>> buttons = {
      {f.btnHelp, "&Help"}, {f.btnOK, "&OK"}, {f.btnCancel, "&Cancel"}, {f.btnApply, "&Apply"}};
  // Design positions of Help, OK, Cancel and Apply. Each is 75 wide, so the last three, 80 apart,
  // have gaps of 5, and Apply ends at 344 + 75 = 419 inside the width of 425.
  const int lefts[] = {8, 184, 264, 344};
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto [button, caption] = buttons[i];
    EXPECT_EQ(button->text(), caption);
    EXPECT_EQ(button->geometry(),
              QRect(s.Left(lefts[i]), s.Top(424), s.Width(lefts[i], 75), s.Height(424, 25)));
    // In a dialog, Return presses a default or autoDefault button. Neither is allowed here, so
    // Return in an edit must not apply or close anything.
    EXPECT_FALSE(button->isDefault() || button->autoDefault());
  }
  ASSERT_EQ(f.PageControl->count(), 2);
  EXPECT_EQ(f.PageControl->tabText(0), "General");
  EXPECT_EQ(f.PageControl->tabText(1), "Actions");
  // The window opens on the second page although General comes first.
  EXPECT_EQ(f.PageControl->currentWidget(), f.TabActions);
  EXPECT_TRUE(desktop.Messages.empty());
}

// Every caption fits its control, and every label ends before the control beside it,
// whatever the desktop's font.
TEST_F(ConfigFormTest, CaptionsFit) {
  TForm1& f = Create();
  f.show();
  // The ampersand marks the accelerator and is not drawn, so it is taken out of a copy of the
  // caption before measuring. The 6 pixels leave room for the button's frame.
  for (QPushButton* b : f.findChildren<QPushButton*>())
    EXPECT_LE(b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) + 6, b->width())
        << b->text().toStdString();
  for (QCheckBox* b : f.findChildren<QCheckBox*>())
    EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
  // Pairs of a label and the control to its right. A new label with a control beside it has to be
  // added here to be checked.
  const std::vector<std::pair<QLabel*, QWidget*>> beside = {
      {f.lblGlobalDir, f.edGlobalDir},
      {f.lblDefaultSound, f.edDefaultSound},
      {f.lblActionName, f.edActionName},
      {f.lblActionDir, f.edActionDir},
      {f.lblActionKey, f.chkAlt},
      {f.lblActionSound, f.edActionSound},
      {f.lblCustomRectHeight, f.edCustomRectHeight},
      {f.lblCustomRectWidth, f.edCustomRectWidth},
      {f.lblFileExtension, f.chkQuerryFName}};
  for (auto [label, control] : beside) {
    // The drawn text must end before the control starts, measured from the label's left edge.
    // Blanks around a caption are trimmed as they show nothing. The check of the width below
    // covers the other way to fail, a label too narrow for its own text.
    EXPECT_LT(label->x() + label->fontMetrics().horizontalAdvance(label->text().trimmed()),
              control->x())
        << label->text().toStdString();
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
  for (QComboBox* list : f.findChildren<QComboBox*>()) {
    const QFontMetrics metrics(list->font());
    // Each entry of the list is measured, not just the current one, since any of them can end up
    // in the closed box.
    for (int i = 0; i < list->count(); ++i)
      EXPECT_LT(metrics.horizontalAdvance(list->itemText(i)), list->width())
          << list->itemText(i).toStdString();
  }
  // The property group lies at the bottom of its page.
  EXPECT_EQ(f.grbActionPropertyes->geometry().bottom(), f.TabActions->height() - 1);
}

TEST_F(ConfigFormTest, TabOrderFollowsTheControls) {
  TForm1& f = Create();
  // The expected order from Help to the clipboard box. The store is empty here and many of these
  // controls are disabled or behind another group, but the focus chain holds them all the same, so
  // the whole order can be checked on one form.
  const std::vector<QWidget*> order = {f.btnHelp,
                                       f.btnOK,
                                       f.btnCancel,
                                       f.btnApply,
                                       f.PageControl,
                                       f.chkShowIconOnStartup,
                                       f.chkStartOnStartup,
                                       f.edGlobalDir,
                                       f.btnBrowseGlobal,
                                       f.edDefaultSound,
                                       f.btnBrowseDefaultSound,
                                       f.btnLoad,
                                       f.btnSave,
                                       f.btnRevert,
                                       f.lstActions,
                                       f.btnNewAction,
                                       f.btnDelete,
                                       f.edActionName,
                                       f.edActionDir,
                                       f.btnBrowse,
                                       f.chkAlt,
                                       f.chkCtrl,
                                       f.chkShift,
                                       f.lstVirtualKey,
                                       f.chkQuerryFName,
                                       f.chkQuitAction,
                                       f.lstColorDepth,
                                       f.chkPrevent15bit,
                                       f.chkPrevent16bit,
                                       f.chkPrevent32bit,
                                       f.lstGrabMethod,
                                       f.edCustomRectHeight,
                                       f.edCustomRectWidth,
                                       f.lstFileExtension,
                                       f.tbCompressionQuality,
                                       f.edCompressionQuality,
                                       f.cbPCXColorDepth,
                                       f.cbTGAColorDepth,
                                       f.edActionSound,
                                       f.btnBrowseSound,
                                       f.chkSaveToClipboard};
  // The next widget that Tab can reach (the chain also holds widgets Tab skips).
  // The page control's tab bar is part of it.
  auto nextTab = [](QWidget* w) {
    // Steps at least once, since the starting widget can itself take Tab and would otherwise be
    // returned. Widgets without a Tab focus policy are passed over, and so are the tab bar and its
    // children, which belong to the page control already in the list.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QTabBar*>(w) ||
           qobject_cast<QTabBar*>(w->parentWidget()));
    return w;
  };
  // Compares neighbours, so a wrong place is reported with its index and the class of the widget
  // found there. The step from the last control back to the first is not checked.
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_EQ(nextTab(order[i - 1]), order[i])
        << i << " " << nextTab(order[i - 1])->metaObject()->className();
}

TEST_F(ConfigFormTest, AcceleratorsWorkWithAlt) {
  Store({FileAction("One", 2, 'A')});
  TForm1& f = Create();
  f.show();
  f.activateWindow();
  // Shortcuts are looked up for the active window. Sent earlier, the key presses below could go
  // nowhere.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  // Through the window, as the desktop delivers keys, so shortcuts are looked up; a
  // shortcut clicks its button a moment later, as a click shows it pressed.
  QWindow* window = f.windowHandle();
  QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ActionKeys->Count() == 2; }));
  EXPECT_EQ(f.lstActions->currentItem()->text(), "New Action");
  // Removes the new action again before Alt+A. It has no key, and Apply would refuse the whole
  // profile because of it.
  QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ActionKeys->Count() == 1; }));
  f.edActionName->setText("Renamed");
  QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
  // Reads the store again on each poll, so the wait ends once the write has really reached it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoredActions().at(0).Name == "Renamed"; }));
  QTest::keyClick(window, Qt::Key_H, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.HelpOpened.size() == 1; }));
  // Comes last because it closes the window that the other shortcuts need.
  QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }));
}

TEST_F(ConfigFormTest, MissingVendorKeyIsSaidAndTheWindowOpensEmpty) {
  TForm1& f = Create();
  // Compares the whole list of messages, so an additional box would fail the test just as a
  // missing one would.
  EXPECT_EQ(desktop.Messages,
            std::vector<Message>({{"Missing vendor key in Registry.", "Framekeep - Error"}}));
  EXPECT_EQ(f.lstActions->count(), 0);
  EXPECT_FALSE(f.ActionKeys->HasActions());
  // Everything enabled and empty, the track bar at 100, every detail group shown, so the
  // empty one in front is what one sees; what lies behind it is disabled, out of reach.
  const std::vector<QGroupBox*> behind = {f.grpTgaDetails, f.grpBmpDetails, f.grpJpgDetails,
                                          f.grpPcxDetails, f.grpTifDetails};
  // Each widget of the page must be enabled exactly when it is not part of a covered group. A
  // control added to the page is therefore checked without being listed.
  for (QWidget* w : f.TabActions->findChildren<QWidget*>()) {
    // A widget counts as covered when it is one of these groups or lies anywhere inside one.
    const bool hidden = std::any_of(behind.begin(), behind.end(),
                                    [w](QGroupBox* g) { return g == w || g->isAncestorOf(w); });
    EXPECT_EQ(w->isEnabled(), !hidden) << w->metaObject()->className();
  }
  // This includes the quality edit: it starts empty although the track bar beside it stands at
  // 100.
  for (QLineEdit* e : f.findChildren<QLineEdit*>()) EXPECT_TRUE(e->text().isEmpty());
  for (QComboBox* c : f.findChildren<QComboBox*>()) EXPECT_EQ(c->currentIndex(), -1);
  for (QCheckBox* c : f.findChildren<QCheckBox*>()) EXPECT_FALSE(c->isChecked());
  EXPECT_EQ(f.tbCompressionQuality->value(), 100);
  for (QGroupBox* g : {f.grpTgaDetails, f.grpBmpDetails, f.grpJpgDetails, f.grpPcxDetails,
                       f.grpTifDetails, f.grpNODetails})
    EXPECT_FALSE(g->isHidden());
  // Qt draws later siblings over earlier ones, so the last child of the parent is the one in
  // front.
  EXPECT_EQ(f.grbActionPropertyes->children().indexOf(f.grpNODetails),
            f.grbActionPropertyes->children().size() - 1);  // in front

  // An action added and OK: the writer makes the keys, and the next start says nothing.
  Click(f.btnNewAction);
  // Gives the new action the key Ctrl+3, as position 3 of the key list is '3'. Without a key, OK
  // would refuse to store it.
  f.chkCtrl->setChecked(true);
  f.lstVirtualKey->setCurrentIndex(3);
  f.show();
  Click(f.btnOK);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(KeyExists(Profile));
  // Dropped so that the next check judges the second start alone.
  desktop.Messages.clear();
  Create();
  EXPECT_TRUE(desktop.Messages.empty());
  // Uses the member because the second Create has destroyed the form that f refers to.
  EXPECT_EQ(form->lstActions->count(), 1);
}

// A store found damaged is moved aside and reads as empty; the box says where it went
// before the missing key is said.
TEST_F(ConfigFormTest, DamagedStoreIsSaidBeforeTheMissingKey) {
  // ClearStore removes files and not folders, but this may be the first test of the run, before
  // anything has created the store's folder.
  fs::create_directories(fs::path(HivePath()).parent_path());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // form reads the store.
  std::ofstream(HivePath()) << "this is no registry file\n";
  Create();
  ASSERT_EQ(desktop.Messages.size(), 2u);
  EXPECT_EQ(desktop.Messages[0].Caption, "Framekeep - Error");
  // The name under which the damaged file was kept has a varying end, so only its fixed beginning
  // is looked for.
  EXPECT_NE(desktop.Messages[0].Text.find(HivePath() + ".corrupt-"), std::string::npos)
      << desktop.Messages[0].Text;
  EXPECT_EQ(desktop.Messages[1], (Message{"Missing vendor key in Registry.", "Framekeep - Error"}));
  // The file moved aside has a name ClearStore does not know. It is removed here so that it does
  // not pile up in the folder later tests share.
  for (const auto& entry : fs::directory_iterator(fs::path(HivePath()).parent_path()))
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
      fs::remove(entry.path());
}

TEST_F(ConfigFormTest, MissingApplicationKeyIsSaid) {
  {
    // The block closes the registry object before the form starts. OpenKey with true creates the
    // vendor key and nothing below it, which is the state between an empty store and a stored
    // profile.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Vendor, true));
  }
  Create();
  EXPECT_EQ(desktop.Messages, std::vector<Message>({{"Missing application configuration in "
                                                     "Registry.",
                                                     "Framekeep - Error"}}));
  EXPECT_EQ(form->lstActions->count(), 0);
}

// A stored profile that does not load whole is said with its file and the reason, shown as
// far as it can be read, and written over only when the user says so: never emptied.
enum class HiveDamage {
  // The value VirtualKey is deleted from Action2. The action still appears in the list, as the
  // second, and is the one refused for want of a key.
  ActionWithoutKey,
  // The whole key Action2 is deleted while Count stays 3. The list then shows One and Three, so
  // Three moves up to number 2.
  GapInTheKeys,
  // Count says 5 but there are keys for 1 to 3. The reason names Action4, the first one missing.
  CountBeyondTheKeys,
  // Count holds the digits 3 as a string and not as an integer. All three actions are still
  // expected in the list, although the count itself cannot be used.
  CountAsText,
  // VirtualKey of Action2 holds "50" as a string. That is the right number for the key '2', but
  // the type is wrong, so the action counts as having no key.
  KeyAsText
};
// One way to damage a stored profile of the three actions One, Two and Three, with what the user
// must then see.
struct DamageCase {
  const char* name;
  HiveDamage damage;
  std::vector<std::string> shown;  // the action list after the start
  const char* said;                // in the reason
  const char* keyless;             // the first action refused at OK for want of a key
  // Counted from 1 after "New Action" has been added to the shown list. With a gap the list is
  // One, Three, New Action, so the new one is number 3.
  int keylessNumber;
};
// googletest prints the parameter of a failed case through this. Without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const DamageCase& c) {
  return os << c.name;
}

class DamagedStore : public ConfigFormTest, public ::testing::WithParamInterface<DamageCase> {};

// Runs in three stages on one form: OK refused because an action has no key, OK with the question
// answered No, and OK with Yes. The store's bytes must stay the same until the last. The second
// stage relies on the fake answering No until Answer is set.
TEST_P(DamagedStore, IsSaidShownAsReadAndWrittenOverOnlyWhenTheUserSaysSo) {
  const DamageCase& c = GetParam();
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1'), FileAction("Two", 2, '2'), FileAction("Three", 2, '3')};
  p.TargetDir = "/shots";
  p.DefaultSound = "/ding.wav";
  // Home and the icon flag make Store write a start-up entry. That gives the test a second file to
  // watch, one that must survive the damage, the refusals and the final write.
  p.Home = "/opt/fk";
  p.ShowIcon = true;
  Store(p);
  {
    // The damage is done through an object of its own, closed at the end of the block before the
    // form opens the store.
    TRegistry reg;
    const std::string second = std::string(Profile) + "\\Action2";
    switch (c.damage) {
      case HiveDamage::ActionWithoutKey:
        ASSERT_TRUE(reg.OpenKey(second, false));
        ASSERT_TRUE(reg.DeleteValue("VirtualKey"));
        break;
      case HiveDamage::GapInTheKeys:
        ASSERT_TRUE(reg.DeleteKey(second));
        break;
      case HiveDamage::CountBeyondTheKeys:
        ASSERT_TRUE(reg.OpenKey(Profile, false));
        reg.WriteInteger("Count", 5);
        break;
      case HiveDamage::CountAsText:
        ASSERT_TRUE(reg.OpenKey(Profile, false));
        reg.WriteString("Count", "3");
        break;
      case HiveDamage::KeyAsText:
        ASSERT_TRUE(reg.OpenKey(second, false));
        reg.WriteString("VirtualKey", "50");
        break;
    }
  }
  // Taken after the damage and before the form exists, so a start that repaired or emptied the
  // store would be noticed too.
  const std::string before = ReadFile(HivePath());
  const std::string entry = ReadFile(AutostartPath());
  ASSERT_FALSE(entry.empty());
  TForm1& f = Create();
  f.show();
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Caption, "Framekeep - Error");
  // The box has to name both the file and the reason; the wording around them is left open.
  for (const std::string& part : {HivePath(), std::string(c.said)})
    EXPECT_NE(desktop.Messages[0].Text.find(part), std::string::npos) << desktop.Messages[0].Text;
  std::vector<std::string> shown;
  for (int i = 0; i < f.lstActions->count(); ++i)
    shown.push_back(f.lstActions->item(i)->text().toStdString());
  // The list is checked before any button is pressed: what could be read is shown, although the
  // profile did not load whole.
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(f.edGlobalDir->text(), "/shots");
  EXPECT_EQ(f.edDefaultSound->text(), "/ding.wav");
  EXPECT_TRUE(f.chkShowIconOnStartup->isChecked());

  // "&New" and "&OK": refused for the first action without a key, which is shown.
  desktop.Messages.clear();
  Click(f.btnNewAction);
  Click(f.btnOK);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(
      desktop.Messages,
      std::vector<Message>({{NeedsKeyText(c.keyless, c.keylessNumber), "Framekeep - Error"}}));
  // CurrentIndex counts from 0, while the number in the message counts from 1.
  EXPECT_EQ(f.CurrentIndex(), c.keylessNumber - 1);
  EXPECT_EQ(f.edActionName->text(), c.keyless);
  // The missing key is checked before the question about writing over the damaged profile, so the
  // user is not asked about a write that cannot happen.
  EXPECT_TRUE(desktop.Questions.empty());
  EXPECT_EQ(ReadFile(HivePath()), before);

  // Every action keyed: OK asks first, and No writes nothing.
  for (int i = 0; i < f.lstActions->count(); ++i) {
    // Changing the row also commits the action shown before it, so the key picked in one round is
    // stored in the working copy by the next.
    f.lstActions->setCurrentRow(i);
    if (f.lstVirtualKey->currentIndex() >= 0) continue;
    f.chkCtrl->setChecked(true);
    // A different position for each action, beyond those of '1' to '3', so that no two hotkeys
    // clash and no warning comes between OK and the question. With Action2 keyless, "Two" at i = 1
    // gets position 21 and "New Action" at i = 3 gets 23.
    f.lstVirtualKey->setCurrentIndex(20 + i);
  }
  desktop.Messages.clear();
  Click(f.btnOK);
  ASSERT_EQ(desktop.Questions.size(), 1u);
  EXPECT_EQ(desktop.Questions[0].Caption, "Framekeep - Confirm");
  for (const std::string& part : {HivePath(), std::string(c.said)})
    EXPECT_NE(desktop.Questions[0].Text.find(part), std::string::npos) << desktop.Questions[0].Text;
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(desktop.Messages.empty());
  // After No, both the store and the start-up entry must be byte for byte as they were, and the
  // window stays open with the edits.
  EXPECT_EQ(ReadFile(HivePath()), before);
  EXPECT_EQ(ReadFile(AutostartPath()), entry);

  // Yes: what is shown replaces it.
  desktop.Answer = true;
  Click(f.btnOK);
  EXPECT_FALSE(f.isVisible());
  TActionKeys stored(DefaultKeyPath);
  // Loading whole is the proof that the write healed the store: the count, the types and the
  // sequence of keys agree again.
  ASSERT_TRUE(stored.LoadFromRegistry());
  std::vector<std::string> names;
  for (int i = 0; i < stored.Count(); ++i) names.push_back(stored.Items(i)->Name);
  std::vector<std::string> expected = c.shown;
  expected.push_back("New Action");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(stored.TargetDir, "/shots");
  // The entry was made from Home and the icon flag. That it is unchanged shows that both came
  // through the damaged load and were not replaced by defaults.
  EXPECT_EQ(ReadFile(AutostartPath()), entry);
}

// In three of the cases the shown actions all have keys, so the refusal falls on "New Action" at
// the end of the list. In the other two, Action2 itself has lost its key and is named first.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedStore,
                         ::testing::Values(DamageCase{"ActionWithoutKey",
                                                      HiveDamage::ActionWithoutKey,
                                                      {"One", "Two", "Three"},
                                                      "Action2: the action has no key",
                                                      "Two",
                                                      2},
                                           DamageCase{"GapInTheKeys",
                                                      HiveDamage::GapInTheKeys,
                                                      {"One", "Three"},
                                                      "Action2: it does not exist",
                                                      "New Action",
                                                      3},
                                           DamageCase{"CountBeyondTheKeys",
                                                      HiveDamage::CountBeyondTheKeys,
                                                      {"One", "Two", "Three"},
                                                      "Action4: it does not exist",
                                                      "New Action",
                                                      4},
                                           DamageCase{"CountAsText",
                                                      HiveDamage::CountAsText,
                                                      {"One", "Two", "Three"},
                                                      "'Count'",
                                                      "New Action",
                                                      4},
                                           DamageCase{"KeyAsText",
                                                      HiveDamage::KeyAsText,
                                                      {"One", "Two", "Three"},
                                                      "Action2: Invalid data type for 'VirtualKey'",
                                                      "Two",
                                                      2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An action without a key is never stored: Apply, OK and "Save Profile To File" show it and
// say so, and write nothing.
TEST_F(ConfigFormTest, ActionWithoutKeyIsShownAndNothingStored) {
  Store({FileAction("One", 2, '1'), FileAction("Two", 2, '2'), FileAction("Three", 2, '3')});
  // Plays a running FKeep that waits to hear of changed settings. TakeSignals then tells whether
  // the form sent a signal since the last call.
  NamedEvent fkeep(ConfigChangedSocketPath());
  ASSERT_TRUE(fkeep.Listen());
  TForm1& f = Create();
  f.show();
  Click(f.btnNewAction);
  // Leaves the keyless action and then the page, so the refusal has to bring back both the page
  // and the line for the checks below to hold.
  f.lstActions->setCurrentRow(0);
  f.PageControl->setCurrentWidget(f.TabGeneral);
  const std::string before = ReadFile(HivePath());
  const Message refused{"The action \"New Action\" (number 4) needs a key. Nothing was stored.",
                        "Framekeep - Error"};
  // The fourth action is refused although the first one is shown: the whole list is checked, not
  // just the action in the editor.
  Click(f.btnApply);
  EXPECT_EQ(desktop.Messages, std::vector<Message>({refused}));
  EXPECT_EQ(f.PageControl->currentWidget(), f.TabActions);
  EXPECT_EQ(f.lstActions->currentRow(), 3);
  EXPECT_EQ(f.CurrentIndex(), 3);
  EXPECT_EQ(f.edActionName->text(), "New Action");
  Click(f.btnOK);
  EXPECT_TRUE(f.isVisible());
  desktop.Save.Answer = (fs::path(ConfigHome()).parent_path() / "keyless.fkp").string();
  Click(f.btnSave);
  // Apply, OK and Save have each added the same message, which makes three.
  EXPECT_EQ(desktop.Messages, std::vector<Message>({refused, refused, refused}));
  EXPECT_FALSE(fs::exists(desktop.Save.Answer));
  EXPECT_EQ(ReadFile(HivePath()), before);
  // A refusal must not wake a running FKeep either, since there is nothing new for it to read.
  EXPECT_FALSE(fkeep.TakeSignals());
  EXPECT_TRUE(desktop.Questions.empty());

  // Keyed, it is stored without a question: the stored profile was read whole.
  f.chkCtrl->setChecked(true);
  f.lstVirtualKey->setCurrentIndex(30);
  Click(f.btnApply);
  // Still the three earlier ones, so this Apply said nothing.
  EXPECT_EQ(desktop.Messages.size(), 3u);
  EXPECT_TRUE(desktop.Questions.empty());
  EXPECT_TRUE(fkeep.TakeSignals());
  ASSERT_EQ(StoredActions().size(), 4u);
  EXPECT_EQ(StoredActions()[3].VirtualKey, VirtualKeyAt(30));
}

// The values differ from StoredProfile's defaults throughout, so a control that was not filled
// cannot pass by chance.
TEST_F(ConfigFormTest, GeneralPageFilledFromTheStore) {
  StoredProfile p;
  p.Actions = {FileAction("One", 2, 'A')};
  p.TargetDir = "/shots";
  p.DefaultSound = "/ding.wav";
  p.Home = "/opt/fk";
  p.ShowIcon = true;
  p.StartHotkeys = true;
  Store(p);
  TForm1& f = Create();
  EXPECT_TRUE(f.chkShowIconOnStartup->isChecked());
  EXPECT_TRUE(f.chkStartOnStartup->isChecked());
  EXPECT_EQ(f.edGlobalDir->text(), "/shots");
  EXPECT_EQ(f.edDefaultSound->text(), "/ding.wav");
}

// Apply with fewer actions than stored removes the keys beyond, up to the first gap.
struct PurgeCase {
  // Action numbers in these lists count from 1, as in the key names Action1, Action2 and so on.
  const char* name;
  int stored;
  std::vector<int> removedBefore;  // keys deleted from the store before Apply
  int kept;                        // actions left in the list
  // Keys expected to be there and to be gone after Apply. Keys in neither list are not looked at.
  std::vector<int> present, absent;
};

class ApplyPurge : public ConfigFormTest, public ::testing::WithParamInterface<PurgeCase> {};

// The stored actions are deleted in the list and new ones made, then Apply removes what is left
// above the new count. In "GapLeavesTheRest" key 5 is missing from six and four are written: the
// removal looks at 5, finds nothing and stops, so Action6 stays.
TEST_P(ApplyPurge, KeysBeyondTheCountGoUpToAGap) {
  const PurgeCase& c = GetParam();
  std::vector<TActionKey> actions;
  // '0' + i gives the digit keys '1', '2' and so on. This holds for up to nine actions; beyond
  // that the codes are no longer digits.
  for (int i = 1; i <= c.stored; ++i)
    actions.push_back(FileAction("A" + std::to_string(i), 2, '0' + i));
  Store(actions);
  for (int n : c.removedBefore) {
    TRegistry reg;
    ASSERT_TRUE(reg.DeleteKey(std::string(Profile) + "\\Action" + std::to_string(n)));
  }
  {
    // A subkey below an action key goes with it.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(
        std::string(Profile) + "\\Action" + std::to_string(c.stored) + "\\Below", true));
  }
  TForm1& f = Create();
  desktop.Answer = true;  // a profile with a key missing is written over only when asked
  // A profile with a key missing does not load whole: build the list afresh either way.
  while (f.ActionKeys->Count() > 0) Click(f.btnDelete);
  for (int i = 0; i < c.kept; ++i) {
    Click(f.btnNewAction);
    f.chkCtrl->setChecked(true);
    // Positions 1, 2, 3 and 4 are the digit keys, all with Ctrl, so the new actions have keys and
    // none of them clash.
    f.lstVirtualKey->setCurrentIndex(i + 1);
  }
  Click(f.btnApply);
  // The question comes only for a profile that did not load whole. With the sequence of keys
  // intact, fewer actions are stored without asking.
  EXPECT_EQ(desktop.Questions.size(), c.removedBefore.empty() ? 0u : 1u);
  for (int n : c.present)
    EXPECT_TRUE(KeyExists(std::string(Profile) + "\\Action" + std::to_string(n))) << n;
  for (int n : c.absent)
    EXPECT_FALSE(KeyExists(std::string(Profile) + "\\Action" + std::to_string(n))) << n;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(Profile));
  // The count must match the list even in the case with the gap, where an action key above it
  // stays in the store.
  EXPECT_EQ(reg.ReadInteger("Count"), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyPurge,
                         ::testing::Values(PurgeCase{"SixToFour", 6, {}, 4, {1, 2, 3, 4}, {5, 6}},
                                           PurgeCase{
                                               "GapLeavesTheRest", 6, {5}, 4, {1, 2, 3, 4, 6}, {5}},
                                           PurgeCase{"SameCount", 3, {}, 3, {1, 2, 3}, {4}},
                                           PurgeCase{"OneLeft", 4, {}, 1, {1}, {2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFormTest, ApplyWritesEveryFieldAndSignalsARunningFKeep) {
  Store({FileAction("One", 2, 'A')});
  NamedEvent fkeep(ConfigChangedSocketPath());
  ASSERT_TRUE(fkeep.Listen());
  TForm1& f = Create();
  Type(f.edActionName, "Renamed");
  // Picked before the quality is typed, because a pick sets the format's defaults and would put
  // the quality back to 100.
  Pick(f.lstFileExtension, 1);  // .jpg
  Type(f.edCompressionQuality, "55");
  Type(f.edGlobalDir, " /out ");
  Click(f.btnApply);
  EXPECT_TRUE(fkeep.TakeSignals());
  std::vector<TActionKey> stored = StoredActions();
  ASSERT_EQ(stored.size(), 1u);
  // The .jpg format has no choice of depth and is stored with pixel format 6, while the action was
  // stored as .bmp with 0. The key and modifiers were not touched and stay as they were.
  TActionKey expected = FileAction("Renamed", 2, 'A', ".jpg", 6);
  expected.Quality = 55;
  EXPECT_EQ(stored[0], expected);
  TActionKeys keys(DefaultKeyPath);
  keys.LoadFromRegistry();
  EXPECT_EQ(keys.TargetDir, " /out ");  // as it stands, not trimmed
  EXPECT_TRUE(desktop.Messages.empty());
}

// A plain Apply writes back every text the user left alone byte for byte (Qt's text has no
// form for bytes that are not UTF-8), and an edit never shortens what it was given.
struct TextCase {
  // The same text goes into the five free text fields of a profile with one action, so one case
  // covers the name, both folders and both sounds.
  const char* name;
  std::string stored;
  // No value means that the edits are left alone and the stored bytes must come back.
  std::optional<std::string> typed;  // typed over each text edit before Apply
};
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
  return os << c.name;
}
class TextRoundTrip : public ConfigFormTest, public ::testing::WithParamInterface<TextCase> {};

// Converting the text of an edit back would be enough for ordinary words, but not for bytes that
// Qt cannot hold. So an untouched edit has to give back what was loaded, while a changed one gives
// what was typed.
TEST_P(TextRoundTrip, UntouchedTextsGoBackByteForByte) {
  const TextCase& c = GetParam();
  StoredProfile p;
  TActionKey a = FileAction(c.stored, 2, 'A');
  a.TargetDir = c.stored;
  a.Sound = c.stored;
  p.Actions = {a};
  p.TargetDir = c.stored;
  p.DefaultSound = c.stored;
  Store(p);
  TForm1& f = Create();
  ASSERT_TRUE(desktop.Messages.empty());
  const std::vector<QLineEdit*> edits = {f.edActionName, f.edActionDir, f.edActionSound,
                                         f.edGlobalDir, f.edDefaultSound};
  for (QLineEdit* e : edits) {
    // Compares lengths in Qt's own units: what the edit holds must be as long as the full text
    // converted, so no length limit has cut it.
    EXPECT_EQ(e->text().size(), QString::fromStdString(c.stored).size());  // nothing cut
    if (c.typed) Type(e, c.typed->c_str());
  }
  Click(f.btnApply);
  // What each field must hold afterwards: the typed text when there is one, otherwise the stored
  // bytes.
  const std::string expected = c.typed.value_or(c.stored);
  const TActionKey stored = StoredActions().at(0);
  EXPECT_EQ(stored.Name, expected);
  EXPECT_EQ(stored.TargetDir, expected);
  EXPECT_EQ(stored.Sound, expected);
  TActionKeys keys(DefaultKeyPath);
  keys.LoadFromRegistry();
  EXPECT_EQ(keys.TargetDir, expected);
  EXPECT_EQ(keys.DefaultSound, expected);
}

// Three ways to break UTF-8: 0xE9 followed by a blank, the bytes 0xFF and 0xFE that do not occur
// in it at all, and the lead byte 0xC3 followed by a bracket. Converted to a QString, these become
// replacement characters and the original bytes are lost.
const std::string NotUtf8 = "/shots/caf\xe9 \xff\xfe \xc3(";
// 40001 characters, more than the 32767 a QLineEdit takes by default. With that default limit the
// stored text would be cut on loading.
const std::string LongText = "/" + std::string(40000, 'd');

INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip,
                         ::testing::Values(TextCase{"NotUtf8", NotUtf8, std::nullopt},
                                           TextCase{"NotUtf8Retyped", NotUtf8, "/retyped"},
                                           TextCase{"Long", LongText, std::nullopt},
                                           TextCase{"LongLengthened", LongText, LongText + "x"},
                                           TextCase{"Ordinary", "/plain/words", std::nullopt},
                                           TextCase{"OrdinaryRetyped", "/plain/words",
                                                    "/other/words"},
                                           // Left alone, not even trimmed.
                                           TextCase{"BlanksAround", "  /spaced  ", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody listens on the socket here, in contrast to the tests with a NamedEvent. A signal that
// reaches no one is no failure to tell the user about.
TEST_F(ConfigFormTest, ApplyWithoutFKeepRunningWritesAndSaysNothing) {
  Store({FileAction("One", 2, 'A')});
  TForm1& f = Create();
  Type(f.edActionName, "Two");
  Click(f.btnApply);
  EXPECT_EQ(StoredActions().at(0).Name, "Two");
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(ConfigFormTest, ApplyAndOkWithAnEmptyListDoNothing) {
  Store({FileAction("One", 2, 'A')});
  NamedEvent fkeep(ConfigChangedSocketPath());
  ASSERT_TRUE(fkeep.Listen());
  TForm1& f = Create();
  f.show();
  // Leaves the list empty while the store still holds one action, so a write would show in the
  // file.
  Click(f.btnDelete);
  ASSERT_EQ(f.lstActions->count(), 0);
  // An unapplied change of the start-up flag. If Apply went ahead with the empty list it would
  // create a start-up entry, and the check for that file would fail.
  Click(f.chkShowIconOnStartup);
  const std::string before = ReadFile(HivePath());
  Click(f.btnApply);
  EXPECT_EQ(ReadFile(HivePath()), before);
  EXPECT_FALSE(fkeep.TakeSignals());
  EXPECT_FALSE(fs::exists(AutostartPath()));
  // OK still closes the window; it just does not store anything.
  Click(f.btnOK);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(ReadFile(HivePath()), before);
  EXPECT_FALSE(fkeep.TakeSignals());
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(ConfigFormTest, CancelAfterApplyKeepsTheAppliedState) {
  Store({FileAction("One", 2, 'A')});
  NamedEvent fkeep(ConfigChangedSocketPath());
  ASSERT_TRUE(fkeep.Listen());
  TForm1& f = Create();
  f.show();
  Type(f.edActionName, "Applied");
  Click(f.btnApply);
  // Takes the signal of the Apply, so the last check of this test sees only what Cancel might have
  // sent.
  ASSERT_TRUE(fkeep.TakeSignals());
  Type(f.edActionName, "Lost");
  // Adding an action also commits the typed "Lost" to the working copy, so Cancel has to drop
  // changes there and not just text in the editor.
  Click(f.btnNewAction);
  Click(f.btnCancel);
  EXPECT_FALSE(f.isVisible());
  std::vector<TActionKey> stored = StoredActions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "Applied");
  EXPECT_FALSE(fkeep.TakeSignals());
}

// The store refusing the write is said, and OK keeps the window so nothing typed is lost.
TEST_F(ConfigFormTest, RefusedWriteIsSaidAndOkKeepsTheWindow) {
  Store({FileAction("One", 2, 'A')});
  TForm1& f = Create();
  f.show();
  Type(f.edActionName, "Kept");
  // Done after the form has loaded, so the profile is shown normally and only the write meets the
  // FIFO.
  ASSERT_TRUE(fs::remove(HivePath()));
  ASSERT_EQ(::mkfifo(HivePath().c_str(), 0600), 0);  // read as empty, never written
  Click(f.btnOK);
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Caption, "Framekeep - Error");
  // Only the first line is fixed. The reason that follows depends on the system, and the search
  // for the line break keeps it out of the comparison.
  EXPECT_EQ(desktop.Messages[0].Text.substr(0, desktop.Messages[0].Text.find('\n')),
            "Failed to write the profile to the registry.");
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.edActionName->text(), "Kept");
  // With the obstacle gone, the same window can store. The store is now empty, so the name found
  // there afterwards can only have come from the form.
  fs::remove(HivePath());
  Click(f.btnOK);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(StoredActions().at(0).Name, "Kept");
}

TEST_F(ConfigFormTest, HelpOpensTheContentsTopic) {
  TForm1& f = Create();
  // The fake opens nothing; it records the help file and the topic it was asked for. This works on
  // an empty store, since Help does not depend on a profile.
  Click(f.btnHelp);
  EXPECT_EQ(desktop.HelpOpened,
            (std::vector<std::pair<std::string, std::string>>{{"Fkeep.hlp", "IDH_Contents"}}));
}

// ======== The action editor: showing and storing each kind of action

// What the editor shows, control by control.
struct EditorView {
  // The cases fill this struct by position, so a field added or moved here has to be matched in
  // each of them and in View. Adjacent bools would swap without a compile error.
  std::string Name;
  bool NameEnabled;
  bool Alt, Ctrl, Shift;
  // The position in the key list, or -1 when the list has no entry for the stored key.
  int Key;
  std::string Dir;
  bool DirEnabled;
  std::string Sound;
  bool Clipboard, ClipboardEnabled;
  bool SaveAs, SaveAsEnabled;
  bool Quit, QuitEnabled;
  // The position in the list of grab methods: 3 is the predefined rectangle and 4 the arbitrary
  // one. -1 means that none is selected, as for a control action.
  int Grab;
  bool GrabEnabled;
  std::string Height, Width;
  bool SizeEnabled;
  // The position in the list of formats: 0 .bmp, 1 .jpg, 2 .tga, 3 .tif, 4 .pcx. -1 stands for
  // none, as with an extension the list does not have.
  int Format;
  bool FormatEnabled;
  bool NoDetails;
  bool DeleteEnabled;
  // The defaulted comparison covers each field, so a new one is compared without further code.
  friend bool operator==(const EditorView&, const EditorView&) = default;
};

std::ostream& operator<<(std::ostream& os, const EditorView& v) {
  return os << "{" << v.Name << " " << v.NameEnabled << " mods " << v.Alt << v.Ctrl << v.Shift
            << " key " << v.Key << " dir '" << v.Dir << "' " << v.DirEnabled << " sound '"
            << v.Sound << "' clip " << v.Clipboard << v.ClipboardEnabled << " saveas " << v.SaveAs
            << v.SaveAsEnabled << " quit " << v.Quit << v.QuitEnabled << " grab " << v.Grab
            << v.GrabEnabled << " size '" << v.Height << "' '" << v.Width << "' " << v.SizeEnabled
            << " format " << v.Format << v.FormatEnabled << " nodetails " << v.NoDetails
            << " delete " << v.DeleteEnabled << "}";
}

// Also checks rules that must hold for each kind of action while it reads the controls: the
// folder's label, edit and button are enabled together, and so are the size edits and their
// labels. Only one flag of each set then needs to go into the result.
EditorView View(const TForm1& f) {
  const bool dir = f.edActionDir->isEnabled();
  EXPECT_EQ(f.lblActionDir->isEnabled(), dir);
  EXPECT_EQ(f.btnBrowse->isEnabled(), dir);
  const bool size = f.edCustomRectHeight->isEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{f.edCustomRectWidth, f.lblCustomRectHeight,
                                                    f.lblCustomRectWidth})
    EXPECT_EQ(w->isEnabled(), size);
  EXPECT_EQ(f.lblFileExtension->isEnabled(), f.lstFileExtension->isEnabled());
  // Key and sound can always be changed.
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.chkAlt, f.chkCtrl, f.chkShift, f.lstVirtualKey,
                                       f.edActionSound, f.btnBrowseSound, f.lblActionSound})
    EXPECT_TRUE(w->isEnabled());
  // Follows the order of EditorView's fields, with each text or mark next to whether its control
  // is enabled.
  return {f.edActionName->text().toStdString(),
          f.edActionName->isEnabled(),
          f.chkAlt->isChecked(),
          f.chkCtrl->isChecked(),
          f.chkShift->isChecked(),
          f.lstVirtualKey->currentIndex(),
          f.edActionDir->text().toStdString(),
          dir,
          f.edActionSound->text().toStdString(),
          f.chkSaveToClipboard->isChecked(),
          f.chkSaveToClipboard->isEnabled(),
          f.chkQuerryFName->isChecked(),
          f.chkQuerryFName->isEnabled(),
          f.chkQuitAction->isChecked(),
          f.chkQuitAction->isEnabled(),
          f.lstGrabMethod->currentIndex(),
          f.lstGrabMethod->isEnabled(),
          f.edCustomRectHeight->text().toStdString(),
          f.edCustomRectWidth->text().toStdString(),
          size,
          f.lstFileExtension->currentIndex(),
          f.lstFileExtension->isEnabled(),
          !f.grpNODetails->isHidden(),
          f.btnDelete->isEnabled()};
}

// The height comes before the width, as in EditorView. Tests pass 255 as the grab method of a
// control action, which has none.
TActionKey Full(const std::string& name, uint8_t saveTo, int32_t modifiers, int32_t key,
                const std::string& dir, bool saveAs, bool quit, uint8_t grab, int32_t height,
                int32_t width, const std::string& extension, uint8_t pixelFormat,
                const std::string& sound, int32_t quality = 100) {
  TActionKey a;
  a.Name = name;
  a.SaveTo = saveTo;
  a.Modifiers = modifiers;
  a.VirtualKey = key;
  a.TargetDir = dir;
  a.QuerryFName = saveAs;
  a.Quit = quit;
  a.GrabMethod = grab;
  a.RecHeight = height;
  a.RecWidth = width;
  a.Extension = extension;
  a.PixelFormat = pixelFormat;
  a.Sound = sound;
  a.Quality = quality;
  return a;
}

// Apply without an edit is not always a plain copy. It stores what the controls can express, so
// the committed action may differ from the stored one, and each case spells out both.
struct KindCase {
  const char* name;
  TActionKey action;     // stored, the first of the profile, shown at start
  EditorView shown;      // what the editor shows
  // For example, modifiers 9 come back as 1, as only the bits for Alt, Ctrl and Shift have boxes.
  // A grab method outside the list becomes 255, which is -1 in a uint8_t. And ".JPG" with pixel
  // format 3 becomes ".jpg" with 6.
  TActionKey committed;  // the action after Apply without an edit
};

class ShowAndStore : public ConfigFormTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ShowAndStore, EachKindOfAction) {
  const KindCase& c = GetParam();
  // The second action is never shown. It makes sure that a profile with more than one action shows
  // and commits the first, and it has a key so that Apply is not refused.
  Store({c.action, FileAction("Other", 2, 'Z')});
  TForm1& f = Create();
  ASSERT_TRUE(desktop.Messages.empty());
  EXPECT_EQ(View(f), c.shown);
  Click(f.btnApply);
  // The working copy and the store are compared with the same expectation, so a difference between
  // them points at the writing and not at the editor.
  EXPECT_EQ(Working(0), c.committed);
  EXPECT_EQ(StoredActions().at(0), c.committed);
}

// The rectangle's size is stored only for a predefined rectangle; other actions read it as
// a new action holds it (0 x 0).
INSTANTIATE_TEST_SUITE_P(
    Kinds, ShowAndStore,
    ::testing::Values(
        KindCase{
            "FileAction",
            Full("Shot", stFile, 3, 'K', "/tmp/x", true, true, gmPredefinedRect, 300, 250, ".pcx",
                 2, "/s.wav"),
            {"Shot", true, true, true, false, 20,    "/tmp/x", true, "/s.wav", false, true,  true,
             true,   true, true, 3,    true,  "300", "250",    true, 4,        true,  false, true},
            Full("Shot", stFile, 3, 'K', "/tmp/x", true, true, gmPredefinedRect, 300, 250, ".pcx",
                 2, "/s.wav")},
        KindCase{"ClipboardAction",
                 Full("Clip", stClipboard, 4, VK_F5, "/tmp/y", true, false, gmTopWindow, 0, 0,
                      ".jpg", 3, "", 40),
                 {"Clip", true,  false, false, true, 40, "", false, "", true,  true, false,
                  false,  false, true,  1,     true, "", "", false, -1, false, true, true},
                 // No format was selected yet: Extension empty, the format's fields kept.
                 Full("Clip", stClipboard, 4, VK_F5, "", false, false, gmTopWindow, 0, 0, "", 3, "",
                      40)},
        KindCase{"ControlAction",
                 Full("Stop", stNone, 2, '1', "/tmp/z", true, true, 255, 0, 0, ".bmp", 0, "/q.wav"),
                 {"Stop", false, false, true, false, 1,  "", false, "/q.wav", false, false, false,
                  false,  true,  false, -1,   false, "", "", false, -1,       false, true,  false},
                 Full("Stop", stNone, 2, '1', "", false, true, 255, 0, 0, "", 0, "/q.wav")},
        KindCase{"OddKeyAndModifiers",
                 Full("Odd", stFile, 9, 32, "", false, false, gmFullScreen, 0, 0, ".bmp", 0, ""),
                 {"Odd", true,  true, false, false, -1, "", true,  "", false, true,  false,
                  true,  false, true, 0,     true,  "", "", false, 0,  true,  false, true},
                 // The key the list cannot show stays; the other modifier bits go.
                 Full("Odd", stFile, 1, 32, "", false, false, gmFullScreen, 0, 0, ".bmp", 0, "")},
        KindCase{"GrabMethodBeyondTheList",
                 Full("Grab5", stFile, 2, 'G', "", false, false, gmNone, 0, 0, ".tif", 1, ""),
                 {"Grab5", true,  false, true, false, 16, "", true,  "", false, true,  false,
                  true,    false, true,  -1,   true,  "", "", false, 3,  true,  false, true},
                 Full("Grab5", stFile, 2, 'G', "", false, false, 255, 0, 0, ".tif", 6, "")},
        KindCase{
            "UnknownExtension",
            Full("Webp", stFile, 2, 'P', "", false, false, gmFullScreen, 0, 0, ".webp", 9, "", 55),
            {"Webp", true,  false, true, false, 25, "", true,  "", false, true,  false,
             true,   false, true,  0,    true,  "", "", false, -1, true,  false, true},
            Full("Webp", stFile, 2, 'P', "", false, false, gmFullScreen, 0, 0, "", 9, "", 55)},
        KindCase{
            "JpgStoresTwentyFourBits",
            Full("Jpg", stFile, 2, 'J', "", false, false, gmArbitraryRect, 0, 0, ".JPG", 3, "", 70),
            {"Jpg", true,  false, true, false, 19, "", true,  "", false, true,  false,
             true,  false, true,  4,    true,  "", "", false, 1,  true,  false, true},
            Full("Jpg", stFile, 2, 'J', "", false, false, gmArbitraryRect, 0, 0, ".jpg", 6, "",
                 70)}),
    [](const auto& info) { return std::string(info.param.name); });

// The format controls are disabled for a clipboard action but are still read when it is committed.
// Its stored format therefore depends on which action was shown before it.
TEST_F(ConfigFormTest, ClipboardActionTakesTheFormatTheControlsShow) {
  TActionKey bmp = FileAction("Bmp", 2, 'B', ".bmp", 5);
  bmp.Prevent16bit = true;
  TActionKey tga = FileAction("Tga", 2, 'T', ".tga", 3);
  TActionKey clip = Full("Clip", stClipboard, 2, 'C', "", false, false, 0, 0, 0, ".pcx", 2, "");
  clip.Prevent15bit = true;
  Store({bmp, tga, clip});
  TForm1& f = Create();
  // The list keeps the position of the .bmp action, and the clipboard action's own ".pcx" is not
  // shown.
  f.lstActions->setCurrentRow(2);  // after the .bmp action
  EXPECT_EQ(f.lstFileExtension->currentIndex(), 0);
  EXPECT_FALSE(f.lstFileExtension->isEnabled());
  Click(f.btnApply);
  EXPECT_EQ(Working(2).Extension, ".bmp");
  // 255 is -1 in a uint8_t, the value of a depth list with nothing selected. The action's own
  // pixel format 2 is not kept, because the format on show is .bmp.
  EXPECT_EQ(Working(2).PixelFormat, 255);
  // Neither the mark stored with the clipboard action nor that of the .bmp action shown before it
  // gets through.
  EXPECT_FALSE(Working(2).Prevent15bit || Working(2).Prevent16bit || Working(2).Prevent32bit);

  // Passing through the .tga action replaces what the disabled controls show. Going back to row 2
  // and applying then gives the clipboard action that format, with 3 for the first depth of the
  // .tga list.
  f.lstActions->setCurrentRow(1);  // .tga 8 bit
  f.lstActions->setCurrentRow(2);
  Click(f.btnApply);
  EXPECT_EQ(Working(2).Extension, ".tga");
  EXPECT_EQ(Working(2).PixelFormat, 3);
}

// ---- Keys, sizes, quality, formats

TEST_F(ConfigFormTest, KeysAsPicked) {
  Store({FileAction("One", 0, 'Q')});
  TForm1& f = Create();
  // Modifiers add up as Alt 1, Ctrl 2 and Shift 4. The key list holds the digits from position 0
  // (48), the letters from 10 (65) and the function keys from 36 (112), so position 47 is 112 + 11
  // = 123. The order of the rows matters: the one with -1 expects 48, left by the row before it.
  const std::tuple<int, bool, bool, bool, int32_t, int32_t> table[] = {
      // position, Alt, Ctrl, Shift, Modifiers, VirtualKey
      {10, false, true, true, 6, 65},
      {47, false, false, false, 0, 123},
      {0, true, false, false, 1, 48},
      {-1, true, true, true, 7, 48},  // none picked: the key before stays
      {36, false, false, true, 4, 112}};
  for (auto [position, alt, ctrl, shift, modifiers, key] : table) {
    f.chkAlt->setChecked(alt);
    f.chkCtrl->setChecked(ctrl);
    f.chkShift->setChecked(shift);
    f.lstVirtualKey->setCurrentIndex(position);
    Click(f.btnApply);
    EXPECT_EQ(Working(0).Modifiers, modifiers) << position;
    EXPECT_EQ(Working(0).VirtualKey, key) << position;
  }
}

TEST_F(ConfigFormTest, SizeEditsReadAsWholeNumbersEachOnItsOwn) {
  Store(
      {Full("Rect", stFile, 2, 'R', "", false, false, gmPredefinedRect, 300, 250, ".bmp", 0, "")});
  TForm1& f = Create();
  // Text that is no number counts as 0, while a negative number is a whole number and is stored as
  // it is. The unreadable height must not spoil the width beside it.
  Type(f.edCustomRectHeight, "abc");
  Type(f.edCustomRectWidth, "-40");
  Click(f.btnApply);
  // Apply also writes the value it understood back into the edit, so the user sees what was
  // stored.
  EXPECT_EQ(f.edCustomRectHeight->text(), "0");
  EXPECT_EQ(Working(0).RecHeight, 0);
  EXPECT_EQ(Working(0).RecWidth, -40);
  Type(f.edCustomRectHeight, "120");
  // An empty edit counts as 0 too, and unlike the quality edit it brings no error box.
  Type(f.edCustomRectWidth, "");
  Click(f.btnApply);
  EXPECT_EQ(Working(0).RecHeight, 120);
  EXPECT_EQ(Working(0).RecWidth, 0);
  EXPECT_EQ(f.edCustomRectWidth->text(), "0");
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(ConfigFormTest, ChoosingThePredefinedRectangleEnablesEmptySizes) {
  Store({FileAction("Full", 2, 'F')});
  TForm1& f = Create();
  EXPECT_FALSE(f.edCustomRectHeight->isEnabled());
  // Picked as the user would, so the handler that enables the size controls runs. The action had
  // no rectangle before, which is why the edits are empty and not "0".
  Pick(f.lstGrabMethod, 3);
  EXPECT_TRUE(f.edCustomRectHeight->isEnabled() && f.lblCustomRectWidth->isEnabled());
  EXPECT_TRUE(f.edCustomRectHeight->text().isEmpty());
  // Applying turns the empty edits into 0, which is the "0" still standing in the disabled edit at
  // the end.
  Click(f.btnApply);
  EXPECT_EQ(Working(0).GrabMethod, gmPredefinedRect);
  EXPECT_EQ(Working(0).RecHeight, 0);
  EXPECT_EQ(Working(0).RecWidth, 0);
  Pick(f.lstGrabMethod, 4);
  EXPECT_FALSE(f.edCustomRectWidth->isEnabled() || f.lblCustomRectHeight->isEnabled());
  EXPECT_EQ(f.edCustomRectWidth->text(), "0");  // texts stay
}

struct QualityCase {
  const char* typed;
  // Numbers outside the range from 1 to 100 are moved to its nearer end: "0" and "-7" give 1, and
  // "150" gives 100.
  int trackBar;     // where the track bar stands after typing
  int32_t quality;  // stored
  bool error;       // the conversion error is shown
};

class QualityText : public ConfigFormTest, public ::testing::WithParamInterface<QualityCase> {};

// The stored quality is where the track bar stands and not the text. A text that is no whole
// number brings the error box and leaves the bar at the 60 set before, so 60 is stored.
TEST_P(QualityText, TrackBarFollowsWholeNumbersOnly) {
  const QualityCase& c = GetParam();
  Store({FileAction("Jpg", 2, 'J', ".jpg", 6)});
  TForm1& f = Create();
  // setValue sends valueChanged as a drag does. 60 differs from each of the typed numbers, so a
  // bar that did not follow the text would be noticed.
  f.tbCompressionQuality->setValue(60);  // the user drags: edit and hint follow
  EXPECT_EQ(f.edCompressionQuality->text(), "60");
  EXPECT_EQ(f.tbCompressionQuality->toolTip(), "60");
  Type(f.edCompressionQuality, c.typed);
  EXPECT_EQ(f.tbCompressionQuality->value(), c.trackBar);
  // The bar moves because of the typing but must not write its own value back, or "150" would turn
  // into "100" under the user's hands. The hint stays at 60 as well, since it follows the dragging
  // only.
  EXPECT_EQ(f.edCompressionQuality->text(), c.typed);
  EXPECT_EQ(f.tbCompressionQuality->toolTip(), "60");
  if (c.error)
    EXPECT_EQ(desktop.Messages,
              std::vector<Message>({{std::string("'") + c.typed + "' is not a valid whole number.",
                                     "Framekeep - Configuration"}}));
  else
    EXPECT_TRUE(desktop.Messages.empty());
  Click(f.btnApply);
  EXPECT_EQ(Working(0).Quality, c.quality);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QualityText,
    ::testing::Values(QualityCase{"0", 1, 1, false}, QualityCase{"150", 100, 100, false},
                      QualityCase{"35", 35, 35, false}, QualityCase{"-7", 1, 1, false},
                      QualityCase{"abc", 60, 60, true}, QualityCase{"", 60, 60, true},
                      QualityCase{"4x", 60, 60, true}));

// The position in a depth list is not the stored number for each format. For .bmp they are the
// same, but the .tga list stores 3 and 6 for positions 0 and 1, and the .pcx list 1 and 2.
TEST_F(ConfigFormTest, ColourDepthsStoreTheirPixelFormats) {
  Store({FileAction("F", 2, 'F')});
  TForm1& f = Create();
  const std::tuple<int, QComboBox*, int, int> table[] = {
      // format, depth list, position, PixelFormat
      {2, f.cbTGAColorDepth, 0, 3}, {2, f.cbTGAColorDepth, 1, 6}, {4, f.cbPCXColorDepth, 0, 1},
      {4, f.cbPCXColorDepth, 1, 2}, {0, f.lstColorDepth, 7, 7},   {0, f.lstColorDepth, 0, 0}};
  for (auto [format, list, position, pixelFormat] : table) {
    // The format comes first, as picking it sets its depth list to a default, which the next pick
    // then replaces.
    Pick(f.lstFileExtension, format);
    Pick(list, position);
    Click(f.btnApply);
    EXPECT_EQ(Working(0).PixelFormat, pixelFormat) << format << " " << position;
  }
  // These formats have no depth list; they are stored with 6 whatever was picked before.
  for (int format : {1, 3}) {  // .jpg and .tif
    Pick(f.lstFileExtension, format);
    Click(f.btnApply);
    EXPECT_EQ(Working(0).PixelFormat, 6) << format;
  }
}

TEST_F(ConfigFormTest, PickingAFormatSetsItsDefaultsAndShowsItsGroup) {
  Store({FileAction("F", 2, 'F', ".tif", 6)});
  TForm1& f = Create();
  // Listed in the order of the format list, so the index of a group is the position of its format.
  const std::vector<QGroupBox*> groups = {f.grpBmpDetails, f.grpJpgDetails, f.grpTgaDetails,
                                          f.grpTifDetails, f.grpPcxDetails};
  for (int format = 0; format < 5; ++format) {
    Pick(f.lstFileExtension, format);
    // Exactly one group may be visible after each pick. A handler that showed the new group
    // without hiding the old one would fail here.
    for (int g = 0; g < 5; ++g) EXPECT_EQ(groups[g]->isHidden(), g != format) << format;
    EXPECT_TRUE(f.grpNODetails->isHidden());
  }
  // The loop ended on format 4, .pcx, so its depth list stands at its default, position 2.
  EXPECT_EQ(f.cbPCXColorDepth->currentIndex(), 2);
  Pick(f.lstFileExtension, 2);
  EXPECT_EQ(f.cbTGAColorDepth->currentIndex(), 1);
  Pick(f.lstFileExtension, 1);
  EXPECT_EQ(f.tbCompressionQuality->value(), 100);
  EXPECT_EQ(f.edCompressionQuality->text(), "100");
  EXPECT_EQ(f.tbCompressionQuality->toolTip(), "100");
  Pick(f.lstFileExtension, 0);
  // A pick of .bmp checks the three force boxes. A new action also starts as .bmp, but with the
  // boxes unchecked, as the test of New shows.
  EXPECT_EQ(f.lstColorDepth->currentIndex(), 0);
  for (QCheckBox* box : {f.chkPrevent15bit, f.chkPrevent16bit, f.chkPrevent32bit})
    EXPECT_TRUE(box->isChecked() && box->isEnabled());
}

TEST_F(ConfigFormTest, ForceBoxesFollowTheDepthAndKeepTheirMarks) {
  // At depth position 5 the force boxes are disabled. The two marks stored here are not shown, and
  // Apply writes what the boxes show, so they are gone after the first Apply.
  TActionKey a = FileAction("Bmp", 2, 'B', ".bmp", 5);
  a.Prevent15bit = true;
  a.Prevent32bit = true;
  Store({a});
  TForm1& f = Create();
  // 16 bit: the boxes disabled, their marks those shown before (none at start).
  for (QCheckBox* box : {f.chkPrevent15bit, f.chkPrevent16bit, f.chkPrevent32bit})
    EXPECT_FALSE(box->isEnabled() || box->isChecked());
  Click(f.btnApply);
  EXPECT_FALSE(Working(0).Prevent15bit || Working(0).Prevent16bit || Working(0).Prevent32bit);

  // Position 0 is the depth at which the force boxes apply, so they become usable. Other depths
  // disable them again but leave the marks as they are.
  Pick(f.lstColorDepth, 0);
  EXPECT_TRUE(f.chkPrevent15bit->isEnabled());
  Click(f.chkPrevent16bit);
  Pick(f.lstColorDepth, 3);
  EXPECT_FALSE(f.chkPrevent16bit->isEnabled());
  EXPECT_TRUE(f.chkPrevent16bit->isChecked());
  Click(f.btnApply);
  EXPECT_EQ(Working(0).PixelFormat, 3);
  // A disabled box still counts: the mark set at depth 0 is stored together with depth 3.
  EXPECT_TRUE(Working(0).Prevent16bit);
  // The TGA list's first item enables them too, though its group hides them.
  Pick(f.lstFileExtension, 2);
  Pick(f.cbTGAColorDepth, 0);
  EXPECT_TRUE(f.chkPrevent16bit->isEnabled());
  Pick(f.cbTGAColorDepth, 1);
  EXPECT_FALSE(f.chkPrevent16bit->isEnabled());
}

// ---- The clipboard box

TEST_F(ConfigFormTest, SaveToClipboardKeepsTheDisabledFileSettings) {
  // A quality of 45 differs from the default of 100, so the checks below can tell a kept value
  // from one that was reset.
  Store({Full("File", stFile, 2, 'F', "/shots", true, false, 0, 0, 0, ".jpg", 6, "", 45)});
  TForm1& f = Create();
  Click(f.chkSaveToClipboard);
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.chkQuerryFName, f.btnBrowse, f.edActionDir, f.lblActionDir,
                                       f.lblFileExtension, f.lstFileExtension, f.lstColorDepth})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(f.chkQuerryFName->isChecked());
  EXPECT_EQ(f.edActionDir->text(), "/shots");
  EXPECT_FALSE(f.grpNODetails->isHidden());
  Click(f.btnApply);
  // The settings that are disabled now still go into the action. This differs from an action
  // loaded as a clipboard action, whose folder is shown empty and stored empty.
  EXPECT_EQ(Working(0).SaveTo, stClipboard);
  EXPECT_EQ(Working(0).TargetDir, "/shots");
  EXPECT_TRUE(Working(0).QuerryFName);
  EXPECT_EQ(Working(0).Extension, ".jpg");
  EXPECT_EQ(Working(0).Quality, 45);

  // Back to a file: the quality as the track bar still shows it.
  Click(f.chkSaveToClipboard);
  EXPECT_TRUE(f.grpNODetails->isHidden());
  EXPECT_EQ(f.tbCompressionQuality->value(), 45);
  EXPECT_TRUE(f.edActionDir->isEnabled() && f.chkQuerryFName->isEnabled());
  // The same settings serve again when the action goes back to a file, so the round trip costs the
  // user nothing for this format.
  Click(f.btnApply);
  EXPECT_EQ(Working(0).SaveTo, stFile);
}

TEST_F(ConfigFormTest, BmpToTheClipboardAndBackResetsItsDepth) {
  TActionKey a = FileAction("Bmp", 2, 'B', ".bmp", 4);
  Store({a});
  TForm1& f = Create();
  Click(f.chkSaveToClipboard);
  EXPECT_EQ(f.lstColorDepth->currentIndex(), -1);
  Click(f.chkSaveToClipboard);
  EXPECT_EQ(f.lstColorDepth->currentIndex(), 0);
  for (QCheckBox* box : {f.chkPrevent15bit, f.chkPrevent16bit, f.chkPrevent32bit})
    EXPECT_TRUE(box->isChecked() && box->isEnabled());
}

TEST_F(ConfigFormTest, UncheckingWithoutAFormatPicksBmp) {
  // The stored ".png" is a format the list has, but for a clipboard action the list is not set
  // from it. Nothing is selected at the start, and unchecking the box has to choose something.
  Store({Full("Clip", stClipboard, 2, 'C', "", false, false, 0, 0, 0, ".png", 0, "")});
  TForm1& f = Create();
  EXPECT_EQ(f.lstFileExtension->currentIndex(), -1);
  Click(f.chkSaveToClipboard);
  EXPECT_EQ(f.lstFileExtension->currentIndex(), 0);
  EXPECT_FALSE(f.grpBmpDetails->isHidden());
  EXPECT_TRUE(f.grpNODetails->isHidden());
}

// ---- Selection, New and Delete

TEST_F(ConfigFormTest, SelectingAnotherLineCommitsAndRefreshesItsLine) {
  Store({FileAction("One", 2, '1'), FileAction("Two", 2, '2')});
  TForm1& f = Create();
  // A name of blanks only is replaced by "Noname" when it is committed, not while it is typed.
  Type(f.edActionName, "   ");
  f.lstActions->setCurrentRow(0);  // the shown line: nothing happens
  EXPECT_EQ(Working(0).Name, "One");
  EXPECT_EQ(f.edActionName->text(), "   ");
  // Leaving the line commits the editor to action 0 and updates its text in the list before action
  // 1 is shown. The order matters: the controls are about to be filled with the next action.
  f.lstActions->setCurrentRow(1);
  EXPECT_EQ(Working(0).Name, "Noname");
  EXPECT_EQ(f.lstActions->item(0)->text(), "Noname");
  EXPECT_EQ(f.edActionName->text(), "Two");
  EXPECT_EQ(f.CurrentIndex(), 1);
  // Blanks in front of a real name are kept; only a name with nothing else in it is replaced.
  Type(f.edActionName, "  Lead");
  f.lstActions->setCurrentRow(0);
  EXPECT_EQ(Working(1).Name, "  Lead");
  EXPECT_EQ(f.lstActions->item(1)->text(), "  Lead");
}

// A line's text is refreshed when the user moves to another line or adds an action. Apply commits
// the name to the working copy and leaves the list alone.
TEST_F(ConfigFormTest, ApplyStoresTheNameButLeavesTheLine) {
  Store({FileAction("One", 2, '1')});
  TForm1& f = Create();
  Type(f.edActionName, "Renamed");
  Click(f.btnApply);
  EXPECT_EQ(Working(0).Name, "Renamed");
  EXPECT_EQ(f.lstActions->item(0)->text(), "One");
}

TEST_F(ConfigFormTest, NewCommitsTheShownActionAndShowsItsDefaults) {
  Store({FileAction("One", 2, '1', ".jpg", 6)});
  TForm1& f = Create();
  Type(f.edActionName, "Edited");
  Click(f.btnNewAction);
  EXPECT_EQ(Working(0).Name, "Edited");
  EXPECT_EQ(f.lstActions->item(0)->text(), "Edited");
  ASSERT_EQ(f.lstActions->count(), 2);
  EXPECT_EQ(f.lstActions->currentRow(), 1);
  EXPECT_EQ(f.CurrentIndex(), 1);
  // Fields not set here must equal those of a default TActionKey, so New is checked against the
  // type's defaults as well as its own three values.
  TActionKey expected;
  expected.Name = "New Action";
  expected.SaveTo = stFile;
  expected.Extension = ".bmp";
  EXPECT_EQ(Working(1), expected);
  // A key position of -1 and no modifiers: the action cannot be stored until the user picks a key.
  EXPECT_EQ(View(f), (EditorView{"New Action", true,  false, false, false, -1,    "",    true,
                                 "",           false, true,  false, true,  false, true,  0,
                                 true,         "",    "",    false, 0,     true,  false, true}));
  EXPECT_EQ(f.lstColorDepth->currentIndex(), 0);
  for (QCheckBox* box : {f.chkPrevent15bit, f.chkPrevent16bit, f.chkPrevent32bit})
    EXPECT_TRUE(box->isEnabled() && !box->isChecked());
}

TEST_F(ConfigFormTest, DeleteShowsTheFirstLineAndTheLastLeavesAnEmptyList) {
  Store({FileAction("One", 2, '1'), FileAction("Two", 2, '2'), FileAction("Three", 2, '3')});
  TForm1& f = Create();
  f.lstActions->setCurrentRow(2);
  // The typed name belongs to the action about to be deleted. It must go with it and not be
  // committed to the line shown next, hence the checks of both names that remain.
  Type(f.edActionName, "Discarded");
  Click(f.btnDelete);
  ASSERT_EQ(f.lstActions->count(), 2);
  // After a deletion the first line is shown, whichever was deleted.
  EXPECT_EQ(f.lstActions->currentRow(), 0);
  EXPECT_EQ(f.edActionName->text(), "One");
  EXPECT_EQ(Working(1).Name, "Two");
  Click(f.btnDelete);
  Click(f.btnDelete);
  EXPECT_EQ(f.lstActions->count(), 0);
  EXPECT_EQ(f.edActionName->text(), "Two");  // the controls keep what they show
  Click(f.btnDelete);                        // nothing to delete
  // No action belongs to the editor now, so New must not try to commit this text anywhere. If it
  // did, the new action could end up with the name "Typed".
  Type(f.edActionName, "Typed");
  Click(f.btnNewAction);  // stores nothing first
  ASSERT_EQ(f.ActionKeys->Count(), 1);
  EXPECT_EQ(Working(0).Name, "New Action");
  EXPECT_EQ(f.CurrentIndex(), 0);
}

TEST_F(ConfigFormTest, ControlActionCannotBeDeleted) {
  // With SaveTo at stNone the action saves no picture but controls the program, here to quit it.
  // The button follows the selection, so it comes back for the file action.
  Store({Full("Stop", stNone, 2, '1', "", false, true, 255, 0, 0, ".bmp", 0, ""),
         FileAction("File", 2, '2')});
  TForm1& f = Create();
  EXPECT_FALSE(f.btnDelete->isEnabled());
  f.lstActions->setCurrentRow(1);
  EXPECT_TRUE(f.btnDelete->isEnabled());
}

// ---- Browsing

TEST_F(ConfigFormTest, BrowseForADirectoryAndASound) {
  Store({Full("F", stFile, 2, 'F', "/old", false, false, 0, 0, 0, ".bmp", 0, "/old.wav")});
  TForm1& f = Create();
  // The fake returns this folder and notes where the dialog was to start, which must be the folder
  // in the edit.
  desktop.DirectoryAnswer = "/new/dir";
  Click(f.btnBrowse);
  EXPECT_EQ(desktop.DirectoryStarts, std::vector<std::string>{"/old"});
  EXPECT_EQ(f.edActionDir->text(), "/new/dir");
  // A dialog the user cancels leaves the edit as it was, although the fake still has an answer
  // prepared.
  desktop.DirectoryAccept = false;
  Click(f.btnBrowse);
  EXPECT_EQ(f.edActionDir->text(), "/new/dir");

  // The two sound buttons and the loading of profiles share this fake file dialog. What it saw
  // last is therefore overwritten by each use and has to be checked right after it.
  desktop.Open.Answer = "/sounds/click.wav";
  Click(f.btnBrowseSound);
  EXPECT_EQ(desktop.Open.SeenFilter, "Sounds (*.wav)|*.wav");
  EXPECT_EQ(desktop.Open.SeenDefaultExt, "wav");
  EXPECT_EQ(f.edActionSound->text(), "/sounds/click.wav");
  desktop.Open.Accept = false;
  Click(f.btnBrowseSound);
  EXPECT_EQ(f.edActionSound->text(), "/sounds/click.wav");
  EXPECT_EQ(desktop.Open.SeenFileName, "/sounds/click.wav");  // the dialog keeps the last name

  desktop.DirectoryAccept = true;
  desktop.DirectoryAnswer = "/global";
  // Set back to "./" so that the starting folder seen by the dialog is known and differs from the
  // answer.
  f.edGlobalDir->setText("./");
  Click(f.btnBrowseGlobal);
  EXPECT_EQ(desktop.DirectoryStarts.back(), "./");
  EXPECT_EQ(f.edGlobalDir->text(), "/global");
  desktop.Open.Accept = true;
  desktop.Open.Answer = "/sounds/default.wav";
  Click(f.btnBrowseDefaultSound);
  EXPECT_EQ(f.edDefaultSound->text(), "/sounds/default.wav");
  EXPECT_EQ(desktop.Open.SeenFilter, "Sounds (*.wav)|*.wav");
}

// ======== The General page and profile files

class ProfileFiles : public ConfigFormTest {
 protected:
  // The base class clears the store first. The folder lies beside the configuration folder and not
  // in it, so the files here do not mix with the store's own.
  void SetUp() override {
    ConfigFormTest::SetUp();
    dir = fs::path(ConfigHome()).parent_path() / "profiles";
    fs::create_directories(dir);
  }
  // The base class destroys the form before the folder goes, so the form does not outlive files it
  // has been working with.
  void TearDown() override {
    ConfigFormTest::TearDown();
    fs::remove_all(dir);
  }
  // Builds the path only. The file need not exist, which the cases with a missing file make use
  // of.
  std::string File(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(ProfileFiles, SaveCommitsTheShownActionButNotTheGeneralPage) {
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1')};
  p.TargetDir = "/before";
  Store(p);
  TForm1& f = Create();
  Type(f.edActionName, "Saved");
  // The General page is taken over by Apply and not by Save, so the file must carry the folder
  // last applied, "/before".
  f.edGlobalDir->setText("/after");
  desktop.Save.Answer = File("profile");  // no extension: the name as typed
  Click(f.btnSave);
  EXPECT_EQ(desktop.Save.SeenFilter, "Framekeep profile (*.fkp)|*.fkp|All Files (*.*)|*.*");
  EXPECT_EQ(desktop.Save.SeenDefaultExt, "");
  EXPECT_TRUE(desktop.Messages.empty());
  EXPECT_EQ(Working(0).Name, "Saved");
  TActionKeys loaded(DefaultKeyPath);
  // The object is made for the same key path as the saved one, since the sections in a profile
  // file are named after it.
  ASSERT_TRUE(loaded.LoadFromFile(File("profile")));
  EXPECT_EQ(loaded.Items(0)->Name, "Saved");
  EXPECT_EQ(loaded.TargetDir, "/before");
  EXPECT_EQ(StoredActions().at(0).Name, "One");  // the registry only on Apply
}

TEST_F(ProfileFiles, SaveOverAnExistingFileAndWithAnEmptyList) {
  Store({FileAction("One", 2, '1')});
  TForm1& f = Create();
  // Has the same name as the file to be saved and a section of its own, to show that Save replaces
  // a file as a whole and does not merge into it.
  std::ofstream(File("old.fkp")) << "[Other]\r\nx=1\r\n";
  Click(f.btnDelete);
  desktop.Save.Answer = File("old.fkp");
  Click(f.btnSave);
  EXPECT_TRUE(desktop.Messages.empty());
  const std::string text = ReadFile(File("old.fkp"));
  EXPECT_EQ(text.find("[Other]"), std::string::npos);
  // An empty list can be saved to a file, while Apply and OK do nothing with one.
  EXPECT_NE(text.find("Count=0"), std::string::npos);
}

TEST_F(ProfileFiles, FailedSaveSaysSoUnderItsOwnCaption) {
  Store({FileAction("One", 2, '1')});
  TForm1& f = Create();
  // The folders in this path do not exist, and Save does not create them.
  desktop.Save.Answer = File("missing/folder/p.fkp");
  Click(f.btnSave);
  EXPECT_EQ(desktop.Messages, std::vector<Message>({{"Save operation failed!", "FAILED"}}));
  desktop.Messages.clear();
  // Cancelling the dialog is no failure, so the box of the failed save must not come up again.
  desktop.Save.Accept = false;
  Click(f.btnSave);
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(ProfileFiles, LoadReplacesTheWorkingCopyAndKeepsTheRegistrysStartup) {
  StoredProfile p;
  p.Actions = {FileAction("Registry", 2, '1')};
  p.Home = "/opt/fk";
  p.ShowIcon = true;
  Store(p);
  {
    // Builds the file with an object of its own whose start-up flags are at their defaults. The
    // icon flag the form shows after loading can then only come from the registry.
    TActionKeys file(DefaultKeyPath);
    file.Add(std::make_shared<TActionKey>(FileAction("FromFile", 4, 'F', ".pcx", 1)));
    file.Add(std::make_shared<TActionKey>(FileAction("Second", 4, 'G')));
    file.TargetDir = "/file/out";
    ASSERT_TRUE(file.SaveToFile(File("p.fkp")));
  }
  // Writing that file rewrote the start-up entry from its empty flags: put it back.
  Store(p);
  TForm1& f = Create();
  // An unapplied mark. Loading replaces it with the registry's setting, so it is gone afterwards,
  // while the icon box keeps the mark the registry gives it.
  f.chkStartOnStartup->setChecked(true);
  desktop.Open.Answer = File("p.fkp");
  Click(f.btnLoad);
  EXPECT_EQ(desktop.Open.SeenFilter, "Framekeep profile (*.fkp)|*.fkp|All Files (*.*)|*.*");
  EXPECT_EQ(desktop.Open.SeenDefaultExt, "fkp");
  ASSERT_EQ(f.lstActions->count(), 2);
  EXPECT_EQ(f.lstActions->item(0)->text(), "FromFile");
  EXPECT_EQ(f.edActionName->text(), "FromFile");
  EXPECT_EQ(f.lstFileExtension->currentIndex(), 4);
  EXPECT_EQ(f.edGlobalDir->text(), "/file/out");
  EXPECT_TRUE(f.chkShowIconOnStartup->isChecked());
  EXPECT_FALSE(f.chkStartOnStartup->isChecked());
  EXPECT_TRUE(desktop.Messages.empty());
  // Cancel: the registry's profile as it was.
  f.show();
  // Loading changed the working copy alone; without Apply or OK the registry's profile is not
  // touched.
  Click(f.btnCancel);
  EXPECT_EQ(StoredActions().at(0).Name, "Registry");
}

// A file that is no profile, or does not load whole, is refused with the reason, and the
// working copy, the editor and the General page stay exactly as they were.
struct FailedLoadCase {
  const char* name;
  const char* file;
  // Three cases without content are told apart by name: a folder is created, a profile with a
  // keyless action is written, and for "Absent" nothing is done.
  const char* content;  // nullptr: written by the test (or absent)
  const char* reason;
};
std::ostream& operator<<(std::ostream& os, const FailedLoadCase& c) {
  return os << c.name;
}
class FailedLoad : public ProfileFiles, public ::testing::WithParamInterface<FailedLoadCase> {};

// The form is given pending edits of several kinds before the load, so a load that fills the form
// first and fails later would leave a trace in one of them.
TEST_P(FailedLoad, ChangesNothingAndSaysWhy) {
  const FailedLoadCase& c = GetParam();
  const std::string name = File(c.file);
  if (c.content) {
    std::ofstream(name, std::ios::binary) << c.content;
  } else if (std::string(c.name) == "Directory") {
    fs::create_directories(name);
  } else if (std::string(c.name) == "ActionWithoutKey") {
    TActionKeys file(DefaultKeyPath);
    file.Add(std::make_shared<TActionKey>(FileAction("Keyed", 4, 'K')));
    // VirtualKey 0 means no key. The form refuses to save such an action, but TActionKeys itself
    // writes it, and so the file can be made here.
    file.Add(std::make_shared<TActionKey>(FileAction("Keyless", 4, 0)));
    ASSERT_TRUE(file.SaveToFile(name));
  }
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1'), FileAction("Two", 2, '2')};
  p.TargetDir = "/shots";
  p.DefaultSound = "/ding.wav";
  Store(p);
  TForm1& f = Create();
  f.lstActions->setCurrentRow(1);
  // Edits that exist in the controls alone: a name, a format, a folder and a start-up box. None of
  // them is in the working copy or the store yet.
  Type(f.edActionName, "Pending");
  Pick(f.lstFileExtension, 1);
  f.edGlobalDir->setText("/typed");
  f.chkStartOnStartup->setChecked(true);
  desktop.Open.Answer = name;
  Click(f.btnLoad);
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Caption, "Framekeep - Error");
  const std::string& text = desktop.Messages[0].Text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Failed to read from file: " + name);
  // The search starts at the line break, so the file's name in the first line cannot be mistaken
  // for the reason.
  EXPECT_NE(text.find(c.reason, text.find('\n')), std::string::npos) << text;
  ASSERT_EQ(f.lstActions->count(), 2);
  EXPECT_EQ(f.lstActions->item(0)->text(), "One");
  EXPECT_EQ(f.lstActions->currentRow(), 1);
  EXPECT_EQ(f.CurrentIndex(), 1);
  EXPECT_EQ(f.edActionName->text(), "Pending");
  EXPECT_EQ(f.lstFileExtension->currentIndex(), 1);
  EXPECT_EQ(f.edGlobalDir->text(), "/typed");
  EXPECT_EQ(f.edDefaultSound->text(), "/ding.wav");
  EXPECT_TRUE(f.chkStartOnStartup->isChecked());
  EXPECT_EQ(Working(1).Name, "Two");  // the pending edit is still only in the editor
  EXPECT_EQ(f.ActionKeys->TargetDir, "/shots");
  // ... and goes on as if nothing had happened.
  Click(f.btnApply);
  // The edits made before the failed load are still good and are stored now, on the line they
  // belong to.
  EXPECT_EQ(StoredActions().at(1).Name, "Pending");
  EXPECT_EQ(StoredActions().at(1).Extension, ".jpg");
}

// The reason names the first thing that does not fit. "CountBeyondTheSections" promises two
// actions and has a section for one, so Action2 is reported missing. "ActionWithoutKey" names
// Action2 as well, since its first action has a key.
INSTANTIATE_TEST_SUITE_P(
    Files, FailedLoad,
    ::testing::Values(
        FailedLoadCase{"Absent", "absent.fkp", nullptr, "No such file or directory"},
        FailedLoadCase{"Directory", "folder.fkp", nullptr, "a folder, not a file"},
        FailedLoadCase{"NoProfile", "notes.txt", "Shopping list\nmilk\n",
                       "no [Software\\Torvane\\FKeep] section"},
        FailedLoadCase{"AnotherProgramsIni", "other.ini", "[Settings]\r\nCount=1\r\n",
                       "no [Software\\Torvane\\FKeep] section"},
        FailedLoadCase{"BareCarriageReturns", "mac.fkp", "[Software\\Torvane\\FKeep]\rCount=0\r",
                       "bare carriage return"},
        FailedLoadCase{"ActionWithoutKey", "keyless.fkp", nullptr,
                       "Action2]: the action has no key"},
        FailedLoadCase{
            "CountBeyondTheSections", "short.fkp",
            "[Software\\Torvane\\FKeep]\r\nCount=2\r\n[Software\\Torvane\\FKeep\\Action1]"
            "\r\nName=A\r\nVirtualKey=65\r\nSaveTo=1\r\n",
            "Action2]: it does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed load, one new action and OK add it to the profile that was there.
TEST_F(ProfileFiles, NewActionAfterAFailedLoadKeepsTheProfile) {
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1'), FileAction("Two", 2, '2')};
  p.TargetDir = "/shots";
  p.DefaultSound = "/ding.wav";
  p.Home = "/opt/fk";
  p.ShowIcon = true;
  Store(p);
  // Made from Home and the icon flag. Compared again at the end, it shows that the failed load did
  // not replace either of them in the working copy.
  const std::string entry = ReadFile(AutostartPath());
  ASSERT_FALSE(entry.empty());
  TForm1& f = Create();
  f.show();
  desktop.Open.Answer = File("absent.fkp");
  Click(f.btnLoad);
  Click(f.btnNewAction);
  f.chkAlt->setChecked(true);
  // Position 5 is the key '5', so with Alt the new action gets a key that neither stored action
  // uses.
  f.lstVirtualKey->setCurrentIndex(5);
  Click(f.btnOK);
  EXPECT_FALSE(f.isVisible());
  TActionKeys stored(DefaultKeyPath);
  ASSERT_TRUE(stored.LoadFromRegistry());
  ASSERT_EQ(stored.Count(), 3);
  EXPECT_EQ(stored.Items(0)->Name, "One");
  EXPECT_EQ(stored.Items(2)->Name, "New Action");
  EXPECT_EQ(stored.TargetDir, "/shots");
  EXPECT_EQ(stored.DefaultSound, "/ding.wav");
  EXPECT_EQ(ReadFile(AutostartPath()), entry);
}

TEST_F(ProfileFiles, RevertDiscardsEveryUnappliedEdit) {
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1')};
  p.TargetDir = "/shots";
  Store(p);
  TForm1& f = Create();
  Type(f.edActionName, "Edited");
  // Commits the typed name to the working copy and adds an action, so Revert has to replace the
  // working copy and not just refill the editor.
  Click(f.btnNewAction);
  f.edGlobalDir->setText("/elsewhere");
  f.chkShowIconOnStartup->setChecked(true);
  Click(f.btnRevert);
  ASSERT_EQ(f.lstActions->count(), 1);
  EXPECT_EQ(f.edActionName->text(), "One");
  EXPECT_EQ(f.edGlobalDir->text(), "/shots");
  EXPECT_FALSE(f.chkShowIconOnStartup->isChecked());
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST_F(ProfileFiles, RevertWithoutTheVendorKeyKeepsWhatIsShown) {
  Store({FileAction("One", 2, '1')});
  TForm1& f = Create();
  Type(f.edActionName, "Edited");
  {
    TRegistry reg;
    // Takes the profile below it as well. The form has already loaded, so its working copy is now
    // the only one left.
    ASSERT_TRUE(reg.DeleteKey(Vendor));
  }
  Click(f.btnRevert);
  EXPECT_EQ(desktop.Messages,
            std::vector<Message>({{"Missing vendor key in Registry.", "Framekeep - Error"}}));
  // The missing key is noticed before the working copy is dropped, so the action can still be
  // stored again with Apply.
  EXPECT_EQ(f.ActionKeys->Count(), 1);
  EXPECT_EQ(f.edActionName->text(), "One");  // the list is shown afresh from the working copy
}

// The start-up boxes through the start-up entry, and back.
struct StartupCase {
  const char* name;
  bool showIcon, startHotkeys;            // checked before Apply
  bool entry;                             // the entry exists afterwards
  const char* command;                    // its command
  // The boxes are read back from the entry: an entry at all means the icon, and "/start" in its
  // command means the hotkeys too. That is why "StartOnly" comes back with both boxes checked.
  bool showIconAfter, startHotkeysAfter;  // after Revert
};

class StartupBoxes : public ProfileFiles, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupBoxes, RoundTripThroughTheStartupEntry) {
  const StartupCase& c = GetParam();
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1')};
  // The entry's command is this folder followed by "/FKeep". Without it the form would have to
  // look for the program beside itself, which StartupWithoutHome covers.
  p.Home = "/opt/fk";
  p.ShowIcon = true;
  Store(p);
  TForm1& f = Create();
  f.chkShowIconOnStartup->setChecked(c.showIcon);
  f.chkStartOnStartup->setChecked(c.startHotkeys);
  Click(f.btnApply);
  // With neither box checked, Apply must remove the entry that Store made for the icon.
  EXPECT_EQ(fs::exists(AutostartPath()), c.entry);
  if (c.entry) {
    TRegistry reg;
    // The entry is also reachable as a registry value under RunKeyPath, which spares the test from
    // reading the desktop file's format.
    ASSERT_TRUE(reg.OpenKeyReadOnly(RunKeyPath));
    EXPECT_EQ(reg.ReadString(RunValueName), c.command);
  }
  // Set to the opposite of what is expected, so that the check after Revert cannot pass without
  // Revert having set the box.
  f.chkShowIconOnStartup->setChecked(!c.showIconAfter);
  Click(f.btnRevert);
  EXPECT_EQ(f.chkShowIconOnStartup->isChecked(), c.showIconAfter);
  EXPECT_EQ(f.chkStartOnStartup->isChecked(), c.startHotkeysAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, StartupBoxes,
    ::testing::Values(StartupCase{"Neither", false, false, false, "", false, false},
                      StartupCase{"IconOnly", true, false, true, "/opt/fk/FKeep", true, false},
                      StartupCase{"StartOnly", false, true, true, "/opt/fk/FKeep /start", true,
                                  true},
                      StartupCase{"Both", true, true, true, "/opt/fk/FKeep /start", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ======== Hotkeys that will not work as set

// The lines marked as hotkeys that will not work: an icon, and a hint saying why.
std::vector<int> MarkedLines(const TForm1& f) {
  std::vector<int> marked;
  for (int i = 0; i < f.lstActions->count(); ++i) {
    const QListWidgetItem* line = f.lstActions->item(i);
    // The icon and the hint must come and go together, so a caller can judge by the hint alone.
    EXPECT_EQ(line->icon().isNull(), line->toolTip().isEmpty()) << i;
    if (!line->toolTip().isEmpty()) marked.push_back(i);
  }
  return marked;
}

TEST_F(ConfigFormTest, ClashingHotkeysAreMarkedInTheListAsTheyArePicked) {
  // Modifiers 6 are Ctrl+Shift, so the first two actions differ in the key only. The third starts
  // out with nothing in common with them.
  Store({FileAction("One", 6, VK_F5), FileAction("Two", 6, VK_F6), FileAction("Three", 1, 'K')});
  TForm1& f = Create();
  EXPECT_EQ(MarkedLines(f), std::vector<int>());
  // The shown action's key as it is being picked, before anything is committed.
  f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F6));
  // Both sides of a clash are marked, each with a hint that names the other, although only the
  // shown action has changed.
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1}));
  EXPECT_EQ(f.lstActions->item(0)->toolTip(),
            "Ctrl+Shift+F6 is also the hotkey of \"Two\" (number 2).");
  EXPECT_EQ(f.lstActions->item(1)->toolTip(),
            "Ctrl+Shift+F6 is also the hotkey of \"One\" (number 1).");
  EXPECT_EQ(f.lstActions->item(0)->text(), "One");  // the line still shows the name alone
  f.chkShift->setChecked(false);
  // Ctrl+F6 and Ctrl+Shift+F6 are different hotkeys: a clash needs the same key and the same
  // modifiers.
  EXPECT_EQ(MarkedLines(f), std::vector<int>());
  f.chkShift->setChecked(true);
  // Left for another line: the committed key still clashes; the third joins by its keys.
  f.lstActions->setCurrentRow(2);
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1}));
  f.chkAlt->setChecked(false);
  f.chkCtrl->setChecked(true);
  f.chkShift->setChecked(true);
  f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F6));
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1, 2}));
  // The others are named in the order of the list, with their numbers counted from 1.
  EXPECT_EQ(f.lstActions->item(2)->toolTip(),
            "Ctrl+Shift+F6 is also the hotkey of \"One\" (number 1) and \"Two\" (number 2).");
  // A new action has no key and clashes with none; deleting one of the three leaves two.
  Click(f.btnNewAction);
  // The new line has no key yet, so there is nothing it could clash with. The marks of the other
  // three stay.
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1, 2}));
  f.lstActions->setCurrentRow(0);
  Click(f.btnDelete);
  // With the first line gone, Two and Three move up to rows 0 and 1 and still clash. The hint has
  // to use the new numbers, so Three is now number 2.
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1}));
  EXPECT_EQ(f.lstActions->item(0)->toolTip(),
            "Ctrl+Shift+F6 is also the hotkey of \"Three\" (number 2).");
  // Reverting to the stored profile: its three keys differ.
  Click(f.btnRevert);
  EXPECT_EQ(MarkedLines(f), std::vector<int>());
}

// A key without a modifier is marked as a clash is, its hint saying why; with a clash too,
// the hint names both.
TEST_F(ConfigFormTest, KeysWithoutAModifierAreMarkedInTheList) {
  Store({FileAction("One", 6, VK_F5), FileAction("Bare", 0, VK_F12), FileAction("Three", 1, 'K')});
  TForm1& f = Create();
  EXPECT_EQ(MarkedLines(f), std::vector<int>({1}));
  // Kept in a variable because the same sentence is expected alone, as the accessible description,
  // and after the text of a clash.
  const QString bare =
      "F12 has no Alt, Ctrl or Shift: while FKeep's hotkeys run, it takes F12 from every program.";
  EXPECT_EQ(f.lstActions->item(1)->toolTip(), bare);
  // The same text is given to assistive programs, which do not show a hint on hovering.
  EXPECT_EQ(f.lstActions->item(1)->data(Qt::AccessibleDescriptionRole).toString(), bare);
  // Followed as the shown action's modifiers are picked.
  f.chkCtrl->setChecked(false);
  f.chkShift->setChecked(false);
  // One is now a bare F5. It is marked at once, although the change has not been committed.
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1}));
  EXPECT_EQ(f.lstActions->item(0)->toolTip(),
            "F5 has no Alt, Ctrl or Shift: while FKeep's hotkeys run, it takes F5 from every "
            "program.");
  f.chkAlt->setChecked(true);
  EXPECT_EQ(MarkedLines(f), std::vector<int>({1}));
  // Bare and clashing: both said.
  f.chkAlt->setChecked(false);
  // Makes One a bare F12, the same hotkey as Bare has. Each of the two lines now has two reasons
  // for its mark, the clash being named first.
  f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F12));
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0, 1}));
  EXPECT_EQ(f.lstActions->item(1)->toolTip(),
            "F12 is also the hotkey of \"One\" (number 1). " + bare);
  // Given a modifier, the line loses its mark.
  f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F5));
  f.lstActions->setCurrentRow(1);
  f.chkShift->setChecked(true);
  // Bare has become Shift+F12 and is fine. One was committed as a bare F5 on leaving its line and
  // keeps its mark.
  EXPECT_EQ(MarkedLines(f), std::vector<int>({0}));
}

enum class Press { Apply, OK, Save };
enum class Answer { ApplyAnyway, GoBack };
enum class Trouble { Clash, NoModifier };
struct WarningCase {
  const char* name;
  Trouble trouble;
  Press press;
  Answer answer;
};
std::ostream& operator<<(std::ostream& os, const WarningCase& c) {
  return os << c.name;
}

class HotkeyWarningAtApply : public ConfigFormTest,
                             public ::testing::WithParamInterface<WarningCase> {};

// Apply, OK and "Save Profile To File" name what will not work and let the user apply anyway
// or go back: going back stores nothing (neither the registry nor the file), keeps the window
// and shows the first action named; applying anyway writes, OK then closes, and the same
// warning is not asked again.
TEST_P(HotkeyWarningAtApply, AppliesAnywayOrGoesBack) {
  // One body serves each button, each answer and both kinds of trouble. The edit is made in the
  // third action and not committed, so the warning has to take the editor into account.
  const WarningCase& c = GetParam();
  Store({FileAction("One", 6, VK_F5), FileAction("Two", 6, VK_F6), FileAction("Three", 1, 'K')});
  TForm1& f = Create();
  f.show();
  f.lstActions->setCurrentRow(2);
  std::string named;
  if (c.trouble == Trouble::Clash) {
    f.chkAlt->setChecked(false);
    f.chkCtrl->setChecked(true);
    f.chkShift->setChecked(true);
    // Turns Alt+K into Ctrl+Shift+F6, the hotkey of Two.
    f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F6));
    named =
        "Ctrl+Shift+F6 is the hotkey of \"Two\" (number 2) and \"Three\" (number 3). Only the "
        "first gets it; FKeep names the others when it starts its hotkeys.";
  } else {
    // Takes away the only modifier of Alt+K, which leaves a bare K.
    f.chkAlt->setChecked(false);
    named =
        "K, the hotkey of \"Three\" (number 3), has no Alt, Ctrl or Shift: while FKeep's hotkeys "
        "run, it takes K from every program.";
  }
  // Going back has to show the action concerned, so the page is turned away from it first.
  f.PageControl->setCurrentWidget(f.TabGeneral);
  const std::string before = ReadFile(HivePath());
  const std::string file = (fs::path(ConfigHome()).parent_path() / "warned.fkp").string();
  // The cases share this file name. A file left by an earlier case would spoil the check that
  // going back writes none.
  fs::remove(file);
  desktop.Save.Answer = file;
  desktop.Choice = c.answer == Answer::ApplyAnyway ? ApplyAnyway : GoBack;
  Click(c.press == Press::Apply ? f.btnApply : c.press == Press::OK ? f.btnOK : f.btnSave);
  ASSERT_EQ(desktop.Asked.size(), 1u);
  const fkui::TQuestion& asked = desktop.Asked[0];
  EXPECT_EQ(asked.Caption, "Framekeep - Warning");
  EXPECT_NE(asked.Text.find(named), std::string::npos) << asked.Text;
  EXPECT_EQ(asked.Buttons, std::vector<std::string>({"&Apply anyway", "&Go back"}));
  EXPECT_TRUE(desktop.Messages.empty());

  if (c.answer == Answer::GoBack) {
    EXPECT_EQ(ReadFile(HivePath()), before);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.PageControl->currentWidget(), f.TabActions);
    // The first action named in the warning: Two, at index 1, for the clash, and Three, at index
    // 2, for the missing modifier. For the clash the selection has to move, as row 2 was the one
    // being edited.
    const int first = c.trouble == Trouble::Clash ? 1 : 2;
    EXPECT_EQ(f.CurrentIndex(), first);
    EXPECT_EQ(f.lstActions->currentRow(), first);
    // The rest applies to "Apply anyway" only.
    return;
  }
  TActionKeys stored(DefaultKeyPath);
  if (c.press == Press::Save) {
    EXPECT_EQ(ReadFile(HivePath()), before);  // the registry only on Apply
    ASSERT_TRUE(stored.LoadFromFile(file));
  } else {
    ASSERT_TRUE(stored.LoadFromRegistry());
  }
  ASSERT_EQ(stored.Count(), 3);
  // The troublesome hotkey is stored as it was picked: 6 is the Ctrl+Shift of the clash, and 0 is
  // the bare K.
  EXPECT_EQ(stored.Items(2)->Modifiers, c.trouble == Trouble::Clash ? 6 : 0);
  EXPECT_EQ(f.isVisible(), c.press != Press::OK);
  if (c.press == Press::Apply) {
    // Asked once: the same again is applied without a word; a change asks anew.
    Click(f.btnApply);
    EXPECT_EQ(desktop.Asked.size(), 1u);
    // The warning quotes the action's name, so renaming the action gives a different warning, and
    // that has not been answered yet.
    Type(f.edActionName, "Renamed");
    Click(f.btnApply);
    EXPECT_EQ(desktop.Asked.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HotkeyWarningAtApply,
    ::testing::Values(
        WarningCase{"ClashApplyAnyway", Trouble::Clash, Press::Apply, Answer::ApplyAnyway},
        WarningCase{"ClashGoBack", Trouble::Clash, Press::Apply, Answer::GoBack},
        WarningCase{"ClashOkAnyway", Trouble::Clash, Press::OK, Answer::ApplyAnyway},
        WarningCase{"ClashOkGoBack", Trouble::Clash, Press::OK, Answer::GoBack},
        WarningCase{"NoModifierApplyAnyway", Trouble::NoModifier, Press::Apply,
                    Answer::ApplyAnyway},
        WarningCase{"NoModifierOkGoBack", Trouble::NoModifier, Press::OK, Answer::GoBack},
        WarningCase{"ClashSaveAnyway", Trouble::Clash, Press::Save, Answer::ApplyAnyway},
        WarningCase{"ClashSaveGoBack", Trouble::Clash, Press::Save, Answer::GoBack},
        WarningCase{"NoModifierSaveGoBack", Trouble::NoModifier, Press::Save, Answer::GoBack}),
    [](const auto& info) { return std::string(info.param.name); });

// The warning in the real question box, as the user meets it: Return goes back, and
// "Apply anyway" writes.
TEST_F(ConfigFormTest, HotkeyWarningInTheRealBox) {
  Store({FileAction("One", 6, VK_F5), FileAction("Two", 6, VK_F6)});
  // Declared before the form, which is built on it and must be destroyed first. This test leaves
  // the fixture's fake desktop and form unused.
  QtConfigDesktop real;
  TForm1 f(real);
  f.show();
  f.lstVirtualKey->setCurrentIndex(KeyPosition(VK_F6));
  // Click does not return while the box is open, so the user's part has to be arranged beforehand.
  // The timer fires in the event loop the box runs and finds it as the active modal widget. The
  // function is captured by copy, as the parameter is gone by then.
  auto answer = [](std::function<void(QMessageBox&)> user) {
    QTimer::singleShot(0, [user] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      user(*box);
    });
  };
  answer([](QMessageBox& box) {
    EXPECT_EQ(box.windowTitle(), "Framekeep - Warning");
    EXPECT_NE(box.text().indexOf("Ctrl+Shift+F6 is the hotkey of"), -1);
    QTest::keyClick(&box, Qt::Key_Return);
  });
  Click(f.btnApply);
  // Return must have chosen "Go back": the store still has the old key, while the editor keeps the
  // new one for the second try.
  EXPECT_EQ(StoredActions().at(0).VirtualKey, VK_F5);
  answer([](QMessageBox& box) {
    for (QAbstractButton* b : box.buttons())
      if (b->text() == "&Apply anyway") b->click();
  });
  Click(f.btnApply);
  EXPECT_EQ(StoredActions().at(0).VirtualKey, VK_F6);
}

TEST_F(ConfigFormTest, NoWarningWhenEveryHotkeyIsFine) {
  // One and Two share F5 but not the modifiers, which is no clash, and each of the three has a
  // modifier.
  Store({FileAction("One", 6, VK_F5), FileAction("Two", 1, VK_F5), FileAction("Three", 4, 'K')});
  TForm1& f = Create();
  Click(f.btnNewAction);  // no key yet: refused for that, not warned about
  Click(f.btnApply);
  EXPECT_TRUE(desktop.Asked.empty());
  f.chkCtrl->setChecked(true);
  // Gives the new action Ctrl+K beside the stored Shift+K: the same key again, but a different
  // hotkey.
  f.lstVirtualKey->setCurrentIndex(KeyPosition('K'));
  Click(f.btnOK);
  EXPECT_TRUE(desktop.Asked.empty());
  EXPECT_EQ(StoredActions().size(), 4u);
}

// ======== What grpNODetails hides

// Walks the keyboard from btnHelp with Tab until it comes round: every widget reached.
std::vector<QWidget*> TabRound(TForm1& f) {
  // Needs the form to be shown and active. Without an active window there is no focus widget to
  // send the first Tab to.
  f.btnHelp->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> reached;
  // The limit ends the walk if Tab never comes back to Help, for instance when it is caught
  // between two widgets. The test then fails on the list and does not hang.
  for (int i = 0; i < 200; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* w = QApplication::focusWidget();
    if (w == f.btnHelp) break;
    // Help itself is not in the result: it is the start, and reaching it again ends the walk.
    reached.push_back(w);
  }
  return reached;
}

struct DetailsCase {
  const char* name;
  std::optional<TActionKey> action;  // none: an empty profile
  bool noDetails;                    // grpNODetails in front
  // In the order Tab reaches them, which is compared as well as the names. Controls outside the
  // groups of format details are left out.
  std::vector<std::string> reached;  // the detail controls Tab reaches, by object name
};
std::ostream& operator<<(std::ostream& os, const DetailsCase& c) {
  return os << c.name;
}

class HiddenControls : public ConfigFormTest, public ::testing::WithParamInterface<DetailsCase> {};

// Tab reaches only what can be seen: nothing of a group behind grpNODetails, whose controls
// are disabled, so the arrow keys cannot change a quality no one sees either.
TEST_P(HiddenControls, AreOutOfTheTabOrder) {
  const DetailsCase& c = GetParam();
  // Without an action the store stays empty, and the form starts as on a fresh account. Its
  // message about the missing key does not matter here.
  if (c.action) Store({*c.action});
  TForm1& f = Create();
  const std::pair<QWidget*, const char*> names[] = {
      {f.lstColorDepth, "lstColorDepth"},     {f.chkPrevent15bit, "chkPrevent15bit"},
      {f.chkPrevent16bit, "chkPrevent16bit"}, {f.chkPrevent32bit, "chkPrevent32bit"},
      {f.tbCompressionQuality, "tbQuality"},  {f.edCompressionQuality, "edQuality"},
      {f.cbPCXColorDepth, "cbPCXColorDepth"}, {f.cbTGAColorDepth, "cbTGAColorDepth"}};
  // The names are given by the test so that a failure prints readable lists; the expected lists
  // use these same strings.
  for (auto [w, name] : names) w->setObjectName(name);
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(!f.grpNODetails->isHidden(), c.noDetails);

  const std::vector<QGroupBox*> formats = {f.grpBmpDetails, f.grpJpgDetails, f.grpPcxDetails,
                                           f.grpTifDetails, f.grpTgaDetails};
  std::vector<std::string> reached;
  for (QWidget* w : TabRound(f)) {
    // Holds for each widget on the way round, also for those outside the detail groups.
    EXPECT_TRUE(w->isVisible() && w->isEnabled()) << w->metaObject()->className();
    for (QGroupBox* g : formats)
      if (g->isAncestorOf(w)) reached.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(reached, c.reached);
  if (c.noDetails) {
    for (QGroupBox* g : formats)
      for (QWidget* w : g->findChildren<QWidget*>()) EXPECT_FALSE(w->isEnabled());
  }
  // Nor can a track bar behind it take the keys any other way.
  if (c.noDetails) {
    // A disabled widget does not accept the focus, whatever the reason given. Without the
    // disabling, a covered track bar could be changed with the arrow keys unseen.
    f.tbCompressionQuality->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(f.tbCompressionQuality->hasFocus());
  }
}

// The action has a key and a modifier for each kind, so that only the target and the format decide
// what the editor shows.
TActionKey Kind(uint8_t saveTo, const std::string& extension, uint8_t pixelFormat = 0) {
  TActionKey a = FileAction("A", 2, 'A', extension, pixelFormat);
  a.SaveTo = saveTo;
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HiddenControls,
    ::testing::Values(
        DetailsCase{"EmptyProfile", std::nullopt, true, {}},
        DetailsCase{"Clipboard", Kind(stClipboard, ".jpg", 6), true, {}},
        DetailsCase{"Control", Kind(stNone, ".jpg", 6), true, {}},
        DetailsCase{"Png", Kind(stFile, ".png"), true, {}},
        DetailsCase{"Bmp",
                    Kind(stFile, ".bmp", 0),
                    false,
                    {"lstColorDepth", "chkPrevent15bit", "chkPrevent16bit", "chkPrevent32bit"}},
        DetailsCase{"Jpg", Kind(stFile, ".jpg", 6), false, {"tbQuality", "edQuality"}},
        DetailsCase{"Pcx", Kind(stFile, ".pcx", 3), false, {"cbPCXColorDepth"}},
        DetailsCase{"Tga", Kind(stFile, ".tga", 3), false, {"cbTGAColorDepth"}},
        DetailsCase{"Tif", Kind(stFile, ".tif", 6), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// PNG has no details: grpNODetails shows for it as it does for the clipboard, comes with
// the pick and goes with the next.
TEST_F(ConfigFormTest, PngShowsTheEmptyGroup) {
  Store({FileAction("Jpg", 2, 'J', ".jpg", 6)});
  TForm1& f = Create();
  EXPECT_TRUE(f.grpNODetails->isHidden());
  // Asks for the position by extension, so the test does not depend on where PNG stands in the
  // list.
  Pick(f.lstFileExtension, FileFormatPosition(".png"));
  EXPECT_FALSE(f.grpNODetails->isHidden());
  EXPECT_FALSE(f.tbCompressionQuality->isEnabled());
  // To the clipboard and back. The format list keeps PNG meanwhile, so the empty group must stay
  // when the action returns to a file and not give way to the details of another format.
  Click(f.chkSaveToClipboard);
  Click(f.chkSaveToClipboard);
  EXPECT_FALSE(f.grpNODetails->isHidden());  // still PNG
  Pick(f.lstFileExtension, 1);
  EXPECT_TRUE(f.grpNODetails->isHidden());
  EXPECT_FALSE(f.grpJpgDetails->isHidden());
  // Covered controls are disabled, so the pick of .jpg has to enable its own again as well as show
  // its group.
  EXPECT_TRUE(f.tbCompressionQuality->isEnabled() && f.edCompressionQuality->isEnabled());
  Pick(f.lstFileExtension, FileFormatPosition(".png"));
  Click(f.btnApply);
  EXPECT_EQ(StoredActions().at(0).Extension, ".png");
}

// ======== The start-up entry without Home

enum class Blocked { Nothing, AutostartFolder };
// Describes what the form finds at the start, namely Home, an FKeep beside it and a writable
// folder, and what must be in the store, in the entry and on the screen afterwards.
struct HomeCase {
  const char* name;
  const char* home;   // stored
  bool fkeepBeside;   // an FKeep lies in the program's folder
  bool startHotkeys;  // "Start Framekeep On Startup" checked
  Blocked blocked;
  bool viaSave;           // "Save Profile To File" instead of Apply
  // Checked in the registry in each case, also after saving to a file: a folder found beside the
  // program is recorded there by Save as well as by Apply.
  const char* homeAfter;  // "@": the program's folder
  const char* command;    // the entry's command afterwards, "@" standing for the folder; "" none
  const char* said;       // in the error box, "%" standing for the autostart folder; "" none
};
std::ostream& operator<<(std::ostream& os, const HomeCase& c) {
  return os << c.name;
}

class StartupWithoutHome : public ProfileFiles, public ::testing::WithParamInterface<HomeCase> {};

// When Home is empty, the form takes the folder of an FKeep lying beside the program and records
// it. A stored Home has priority. A box comes only when an entry was asked for and cannot be made.
TEST_P(StartupWithoutHome, TakesTheFKeepBesideAndSaysWhatFails) {
  const HomeCase& c = GetParam();
  const fs::path program = dir / "bin";
  fs::create_directories(program);
  if (c.fkeepBeside) {
    std::ofstream(program / "FKeep") << "#!/bin/sh\n";
    // Made executable, as a real program beside this one would be.
    fs::permissions(program / "FKeep", fs::perms::owner_all);
  }
  desktop.Program = program.string();
  const fs::path autostart = fs::path(AutostartPath()).parent_path();
  // Fills in the folders, which are known only while the test runs. Each sign is replaced once, at
  // its first place, so an expected text may hold at most one of each.
  auto at = [&](std::string text) {
    if (const size_t p = text.find('@'); p != std::string::npos)
      text.replace(p, 1, program.string());
    if (const size_t p = text.find('%'); p != std::string::npos)
      text.replace(p, 1, autostart.string());
    return text;
  };
  // The autostart folder comes back whatever happens here.
  struct Unblock {
    // Cleans up in a destructor because an assertion can leave the test early. Only a regular file
    // is removed, that is, the one put in the folder's place: a real autostart folder stays. Left
    // behind, the file would keep later tests from making a start-up entry.
    fs::path folder;
    ~Unblock() {
      std::error_code ec;
      if (fs::is_regular_file(folder, ec)) fs::remove(folder, ec);
    }
  } unblock{autostart};
  StoredProfile p;
  p.Actions = {FileAction("One", 2, '1')};
  p.Home = c.home;
  // Stored before the folder is blocked, so that this preparation succeeds and only the form's own
  // write meets the obstacle.
  Store(p);
  if (c.blocked == Blocked::AutostartFolder) {
    fs::remove_all(autostart);
    // A plain file where the folder should be, so creating the folder fails.
    std::ofstream(autostart) << "not a folder";
  }
  TForm1& f = Create();
  f.chkStartOnStartup->setChecked(c.startHotkeys);
  if (c.viaSave) {
    // The file takes the working copy's flags, as last applied: set them there.
    f.ActionKeys->StartOnStartup = c.startHotkeys;
    desktop.Save.Answer = File("saved.fkp");
    Click(f.btnSave);
  } else {
    Click(f.btnApply);
  }
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(Profile));
    EXPECT_EQ(reg.ReadString("Home"), at(c.homeAfter));
  }
  // An empty string in the case means that no entry is expected.
  if (*c.command) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(RunKeyPath));
    EXPECT_EQ(reg.ReadString(RunValueName), at(c.command));
  } else if (c.blocked == Blocked::Nothing) {
    EXPECT_FALSE(fs::exists(AutostartPath()));
  }
  if (*c.said) {
    ASSERT_EQ(desktop.Messages.size(), 1u);
    EXPECT_EQ(desktop.Messages[0].Caption, "Framekeep - Error");
    // The reason is put into the same frame of words the program uses, so the whole text is
    // compared and not just a part of it.
    EXPECT_EQ(desktop.Messages[0].Text, StartupFailedText(at(c.said)));
  } else {
    EXPECT_TRUE(desktop.Messages.empty());
  }
  // The profile itself is stored all the same.
  if (c.viaSave) {
    // Trouble with the start-up entry is reported but does not undo or prevent the saving of the
    // profile, neither to a file nor to the registry.
    EXPECT_TRUE(fs::exists(File("saved.fkp")));
  } else {
    EXPECT_EQ(StoredActions().size(), 1u);
  }
}

// "HomeTakenWithoutAnEntry" and "NoFKeepNoEntryNothingSaid" differ only in the FKeep beside the
// program: Home is recorded when one is there, even though no entry is wanted, and a missing one
// is not worth a message until the user asks for the entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupWithoutHome,
    ::testing::Values(
        HomeCase{"FKeepBesideIsTaken", "", true, true, Blocked::Nothing, false, "@",
                 "@/FKeep /start", ""},
        HomeCase{"FKeepBesideIsTakenBySave", "", true, true, Blocked::Nothing, true, "@",
                 "@/FKeep /start", ""},
        HomeCase{"HomeTakenWithoutAnEntry", "", true, false, Blocked::Nothing, false, "@", "", ""},
        HomeCase{"StoredHomeStays", "/opt/fk", true, true, Blocked::Nothing, false, "/opt/fk",
                 "/opt/fk/FKeep /start", ""},
        HomeCase{"NoFKeepBesideIsSaid", "", false, true, Blocked::Nothing, false, "", "",
                 "FKeep has not run yet to record its folder, and no FKeep lies beside this "
                 "program in @."},
        HomeCase{"NoFKeepBesideIsSaidBySave", "", false, true, Blocked::Nothing, true, "", "",
                 "FKeep has not run yet to record its folder, and no FKeep lies beside this "
                 "program in @."},
        HomeCase{"NoFKeepNoEntryNothingSaid", "", false, false, Blocked::Nothing, false, "", "",
                 ""},
        HomeCase{"UnwritableEntryIsSaid", "/opt/fk", false, true, Blocked::AutostartFolder, false,
                 "/opt/fk", "", "the folder % cannot be created"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
