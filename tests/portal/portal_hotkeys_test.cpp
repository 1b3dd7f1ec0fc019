// The GlobalShortcuts portal as the profile's hotkey service, against the real
// xdg-desktop-portal with our fake desktop behind it (PortalSession.h).
#include <poll.h>

#include <functional>

#include <gtest/gtest.h>

#include "HKeys.h"
#include "PortalHotkeys.h"
#include "PortalSession.h"

using namespace fkeep;

namespace {

constexpr auto Deadline = std::chrono::seconds(30);  // generous: the sanitizer build is slow

TActionKeyPtr Action(const std::string& name, int32_t modifiers, int32_t key) {
  auto a = std::make_shared<TActionKey>();
  a->Name = name;
  a->Modifiers = modifiers;
  a->VirtualKey = key;
  return a;
}

class PortalHotkeysTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PortalSession::Unavailable()) GTEST_SKIP() << *why;
    // The desktop keeps Ctrl+Alt+F3 to itself.
    session_.emplace(R"({"screenshot": "refuse", "refuse": ["CTRL+ALT+F3"]})");
    hotkeys_.emplace();
    hotkeys_->onPress = [this](int id) { presses_.push_back(id); };
    profile_.emplace(DefaultKeyPath, &*hotkeys_);
    profile_->OnConflict = [this](TActionKey& a) { conflicts_.push_back(a.Name); };
  }
  void TearDown() override {
    profile_.reset();  // releases through the service, which must still be there
    hotkeys_.reset();
  }

  // Handles what the bus brings until `done` holds.
  void DispatchUntil(const std::function<bool()>& done, const char* what) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << what << " did not arrive";
      pollfd fd{hotkeys_->Fd(), POLLIN, 0};
      poll(&fd, 1, 100);
      hotkeys_->Dispatch();
    }
  }

  // Has the fake send the activation of `ids` in order, and waits until the last arrives.
  void Activate(const std::vector<std::string>& ids) {
    presses_.clear();
    for (const std::string& id : ids)
      session_->Control("Activate", hotkeys_->Session().c_str(), id.c_str());
    // The portal passes the fake's signals on in order; the last one is ours (id 0), so once
    // it is here every one before it was handled.
    DispatchUntil([&] { return !presses_.empty() && presses_.back() == 0; }, "the activation");
  }

  std::optional<PortalSession> session_;
  std::optional<PortalHotkeys> hotkeys_;
  std::optional<TActionKeys> profile_;
  std::vector<std::string> conflicts_;
  std::vector<int> presses_;
};

TEST_F(PortalHotkeysTest, BindsAllInOneRequestAndRefusalsReachTheConflictReport) {
  profile_->Add(Action("Full screen", MOD_CONTROL | MOD_SHIFT, 0x78));  // F9
  profile_->Add(Action("Window", MOD_CONTROL | MOD_ALT, 0x72));         // F3, the desktop's
  profile_->Add(Action("Area", MOD_ALT, 0x41));                         // a
  profile_->Add(Action("Same as area", MOD_ALT, 0x41));                 // held by "Area"
  profile_->Add(Action("No key", 0, 0));
  profile_->Add(Action("Digit", MOD_CONTROL | MOD_ALT | MOD_SHIFT, 0x37));  // 7
  EXPECT_FALSE(profile_->EnableHotKeys()) << hotkeys_->Failure();
  EXPECT_EQ(conflicts_, (std::vector<std::string>{"Window", "Same as area", "No key"}));
  EXPECT_EQ(hotkeys_->Failure(), "");
  // What the desktop was asked, in one request: id, the action's name, the trigger.
  EXPECT_EQ(session_->Control("Bound"),
            R"([{"id": "0", "description": "Full screen", "trigger": "CTRL+SHIFT+F9"}, )"
            R"({"id": "1", "description": "Window", "trigger": "CTRL+ALT+F3"}, )"
            R"({"id": "2", "description": "Area", "trigger": "ALT+a"}, )"
            R"({"id": "5", "description": "Digit", "trigger": "CTRL+ALT+SHIFT+7"}])");

  // Activations go to the bound ones only; ids it never bound or does not know are dropped.
  Activate({"5", "1", "3", "x", "2", "0"});
  EXPECT_EQ(presses_, (std::vector<int>{5, 2, 0}));
}

TEST_F(PortalHotkeysTest, ReloadRebindsTheNewList) {
  profile_->Add(Action("Full screen", MOD_CONTROL | MOD_SHIFT, 0x78));
  profile_->Add(Action("Window", MOD_CONTROL | MOD_SHIFT, 0x79));
  profile_->Add(Action("Area", MOD_CONTROL | MOD_SHIFT, 0x7A));
  ASSERT_TRUE(profile_->EnableHotKeys()) << hotkeys_->Failure();
  const std::string session = hotkeys_->Session();

  // A reload: the hotkeys released, the new profile's bound.
  profile_->Clear();
  profile_->Add(Action("Full screen", MOD_ALT, 0x70));
  profile_->Add(Action("Window", MOD_CONTROL | MOD_ALT, 0x72));  // the desktop's
  EXPECT_FALSE(profile_->EnableHotKeys());
  EXPECT_EQ(conflicts_, (std::vector<std::string>{"Window"}));
  EXPECT_EQ(hotkeys_->Session(), session);  // one session for the program's life
  EXPECT_EQ(session_->Control("Bound"),
            R"([{"id": "0", "description": "Full screen", "trigger": "ALT+F1"}, )"
            R"({"id": "1", "description": "Window", "trigger": "CTRL+ALT+F3"}])");
  // The third action is gone, the second not bound.
  Activate({"2", "1", "0"});
  EXPECT_EQ(presses_, (std::vector<int>{0}));
}

TEST_F(PortalHotkeysTest, SessionTheDesktopEndsIsMadeAgainOnReload) {
  profile_->Add(Action("Full screen", MOD_CONTROL | MOD_SHIFT, 0x78));
  ASSERT_TRUE(profile_->EnableHotKeys()) << hotkeys_->Failure();
  const std::string first = hotkeys_->Session();
  session_->Control("CloseSession", first.c_str(), "");
  DispatchUntil([&] { return hotkeys_->Session().empty(); }, "the session's end");
  EXPECT_EQ(hotkeys_->Failure(), "The desktop ended Framekeep's global shortcuts session.");

  profile_->Clear();
  profile_->Add(Action("Full screen", MOD_CONTROL | MOD_SHIFT, 0x78));
  ASSERT_TRUE(profile_->EnableHotKeys()) << hotkeys_->Failure();
  EXPECT_NE(hotkeys_->Session(), "");
  EXPECT_NE(hotkeys_->Session(), first);
  Activate({"0"});
  EXPECT_EQ(presses_, (std::vector<int>{0}));
}

TEST(PortalHotkeysMissingTest, EveryHotkeyIsRefusedAndTheReasonSaid) {
  if (auto why = PortalSession::Unavailable()) GTEST_SKIP() << *why;
  PortalSession session(std::nullopt);  // the bus alone
  PortalHotkeys hotkeys;
  std::vector<size_t> refused;
  hotkeys.RegisterHotKeys({{0, MOD_ALT, 0x41, "Area"}, {1, MOD_ALT, 0x42, "Window"}},
                          [&](size_t i) { refused.push_back(i); });
  EXPECT_EQ(refused, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(hotkeys.Failure().rfind("The desktop offers no global shortcuts portal "
                                    "(org.freedesktop.portal.GlobalShortcuts): ",
                                    0),
            0u)
      << hotkeys.Failure();
}

}  // namespace
