// What a save does when the storage refuses a write part-way: a writer that records every
// primitive and fails on a chosen one.
#include "ProfileTestSupport.h"

namespace {

// Checks the order in which WriteProfile writes a profile and how far it goes after a refusal.
// RecordingWriter stands in for the storage: it logs each section and value name it is given, and
// refuses one chosen open by returning false or one chosen value by throwing. The table compares
// the whole log with the expected one. A refusal in the global section ends the save, while one in
// an action ends only that action: its section is closed, the next action is written in full, and
// the result is still false.
class RecordingWriter : public TActionWriter {
 public:
  RecordingWriter(std::string failSection, std::string failName)
      : TActionWriter(kKey), failSection_(std::move(failSection)), failName_(std::move(failName)) {}

  // Holds "open <path> create", bare value names and "close", in the order of the calls. Values
  // are left out, so the log shows order and not content.
  std::vector<std::string> log;

  void WriteString(const std::string& name, const std::string&) override { Write(name); }
  void WriteInteger(const std::string& name, int32_t) override { Write(name); }
  void WriteBool(const std::string& name, bool) override { Write(name); }
  bool OpenSection(const std::string& path, bool canCreate) override {
    // Logged before the refusal is decided, so a refused open still appears in the log; a refused
    // value does not, because Write throws first.
    log.push_back("open " + path + (canCreate ? " create" : ""));
    section_ = path;
    // An empty failName_ means that the open itself is refused. With both strings empty nothing
    // is, as no section has an empty path.
    return !(path == failSection_ && failName_.empty());
  }
  void CloseSection() override {
    log.push_back("close");
    section_.clear();
  }

 private:
  void Write(const std::string& name) {
    // The section is compared too, because names repeat: "TargetDir" is written in the global
    // section and again in each action.
    if (section_ == failSection_ && name == failName_) throw std::runtime_error("refused");
    log.push_back(name);
  }
  std::string failSection_, failName_, section_;
};

const std::string kA1 = ActionKeyPath(1), kA2 = ActionKeyPath(2);

struct FailCase {
  std::string section, name;  // name empty: the section cannot be opened
  bool result;
  std::vector<std::string> log;
};
std::ostream& operator<<(std::ostream& os, const FailCase& c) {
  return os << c.section << " / " << (c.name.empty() ? "open" : c.name);
}

// The complete log of the second action. It has no RecHeight or RecWidth, which are written only
// for a predefined rectangle. Cases that refuse something in the first action end with this list,
// which proves that the second one was still written.
const std::vector<std::string> kFullA2 = {"open " + kA2 + " create",
                                          "Name",
                                          "Modifiers",
                                          "VirtualKey",
                                          "SaveTo",
                                          "TargetDir",
                                          "QuerryFName",
                                          "Quit",
                                          "GrabMethod",
                                          "Extension",
                                          "Quality",
                                          "PixelFormat",
                                          "Prevent15bit",
                                          "Prevent16bit",
                                          "Prevent32bit",
                                          "Sound",
                                          "close"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WriterFailure : public ProfileStoreTest, public ::testing::WithParamInterface<FailCase> {};

}  // namespace

TEST_P(WriterFailure, StopsWhereTheRulesSay) {
  const FailCase& c = GetParam();
  TActionKeys profile(kKey);
  auto first = MakeAction("first", 0, 0x41);
  // Makes the first action write RecHeight and RecWidth, so that the case refusing RecWidth has
  // something to refuse.
  first->GrabMethod = gmPredefinedRect;
  first->Quality = 0;
  profile.Add(first);
  profile.Add(MakeAction("second", 0, 0x42));

  RecordingWriter writer(c.section, c.name);
  EXPECT_EQ(writer.WriteProfile(profile), c.result);
  EXPECT_EQ(writer.log, c.log);
}

// In the last case RecWidth is refused: the log of the first action stops after RecHeight, "close"
// follows, and then comes all of kFullA2. When TargetDir of the global section is refused, only
// "Count" is logged before "close", and no action is opened.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterFailure,
    ::testing::Values(
        FailCase{"", "", true,
                 Join({"open " + kKey + " create",
                       "Count",
                       "TargetDir",
                       "DefaultSound",
                       "close",
                       "open " + kA1 + " create",
                       "Name",
                       "Modifiers",
                       "VirtualKey",
                       "SaveTo",
                       "TargetDir",
                       "QuerryFName",
                       "Quit",
                       "GrabMethod",
                       "RecHeight",
                       "RecWidth",
                       "Extension",
                       "Quality",
                       "PixelFormat",
                       "Prevent15bit",
                       "Prevent16bit",
                       "Prevent32bit",
                       "Sound",
                       "close"},
                      kFullA2)},
        FailCase{kKey, "", false, {"open " + kKey + " create", "close"}},
        FailCase{kKey, "TargetDir", false, {"open " + kKey + " create", "Count", "close"}},
        FailCase{kA1, "", false,
                 Join({"open " + kKey + " create", "Count", "TargetDir", "DefaultSound", "close",
                       "open " + kA1 + " create", "close"},
                      kFullA2)},
        FailCase{kA1, "RecWidth", false,
                 Join({"open " + kKey + " create", "Count", "TargetDir", "DefaultSound", "close",
                       "open " + kA1 + " create", "Name", "Modifiers", "VirtualKey", "SaveTo",
                       "TargetDir", "QuerryFName", "Quit", "GrabMethod", "RecHeight", "close"},
                      kFullA2)}));

TEST_F(ProfileStoreTest, QualityIsCorrectedBeforeItIsWrittenEvenIfALaterWriteFails) {
  TActionKeys profile(kKey);
  auto a = MakeAction("a", 0, 0x41);
  a->Quality = 500;
  profile.Add(a);
  // PixelFormat is written after Quality, so the refusal comes when 500 has already been corrected
  // to 100. The correction is made in the action that the profile shares with this test, and it
  // stays although the save fails.
  RecordingWriter writer(kA1, "PixelFormat");
  EXPECT_FALSE(writer.WriteProfile(profile));
  EXPECT_EQ(a->Quality, 100);
}
