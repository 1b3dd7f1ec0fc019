// The platform tests' fixture: a private XDG_CONFIG_HOME per test (fk_test::ConfigHomeTest)
// under the names these tests use.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"

class TempConfigHome : public fk_test::ConfigHomeTest {
 protected:
  std::string HivePath() const { return home + "/framekeep/registry.reg"; }

  static std::string Slurp(const std::string& path) { return fk_test::ReadWholeFile(path); }
  static void Spit(const std::string& path, const std::string& text) {
    fk_test::WriteWholeFile(path, text);
  }

  std::string root = Root().string();  // the temporary folder
  std::string home = ConfigDir();      // XDG_CONFIG_HOME, inside root
};
