// The backend chosen from the environment: the override, the session's signs, and X11 else.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Backend.h"

namespace {

struct Case {
  std::map<std::string, std::string> env;
  std::optional<fk::Backend> expected;  // none: an error
  std::string reasonHas;
};

class ChooseBackendTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseBackendTest, FollowsTheEnvironment) {
  const Case& c = GetParam();
  std::string error;
  // The lambda stands in for the environment: a name absent from the map gives nullptr, while one
  // set to empty text gives "", so the two stay distinct. The pointer leads into the parameter's
  // own map, which outlives the call.
  auto choice = fk::ChooseBackend(
      [&](const char* name) -> const char* {
        auto it = c.env.find(name);
        return it == c.env.end() ? nullptr : it->second.c_str();
      },
      error);
  // A refusal must leave its explanation in error. The return is needed because an empty choice
  // must not be dereferenced below.
  if (!c.expected) {
    ASSERT_FALSE(choice);
    EXPECT_NE(error.find(c.reasonHas), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(choice) << error;
  EXPECT_EQ(choice->Kind, *c.expected);
  EXPECT_NE(choice->Reason.find(c.reasonHas), std::string::npos) << choice->Reason;
}

using B = fk::Backend;
// FK_BACKEND wins over the session's signs: x11 is taken even with WAYLAND_DISPLAY=wayland-1. An
// unknown name there is an error, with no fallback to the session. An empty WAYLAND_DISPLAY counts
// as unset and gives X11.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseBackendTest,
    ::testing::Values(
        Case{{}, B::X11, "no Wayland session"},
        Case{{{"DISPLAY", ":0"}}, B::X11, "no Wayland session"},
        Case{{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, B::Wayland, "wayland-1"},
        Case{{{"WAYLAND_DISPLAY", ""}}, B::X11, "no Wayland session"},
        Case{{{"XDG_SESSION_TYPE", "wayland"}}, B::Wayland, "XDG_SESSION_TYPE=wayland"},
        Case{{{"XDG_SESSION_TYPE", "x11"}}, B::X11, "no Wayland session"},
        Case{{{"FK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, B::X11, "FK_BACKEND=x11"},
        Case{{{"FK_BACKEND", "wayland"}}, B::Wayland, "FK_BACKEND=wayland"},
        Case{{{"FK_BACKEND", "mir"}, {"WAYLAND_DISPLAY", "wayland-1"}},
             std::nullopt,
             "FK_BACKEND=mir names no backend"}));

TEST(QtPlatform, FollowsTheBackend) {
  EXPECT_STREQ(fk::QtPlatformFor(B::X11), "xcb");
  EXPECT_STREQ(fk::QtPlatformFor(B::Wayland), "wayland");
  EXPECT_STREQ(fk::BackendName(B::Wayland), "wayland");
}

}  // namespace
