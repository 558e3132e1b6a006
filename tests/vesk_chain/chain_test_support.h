#pragma once
// HOME pointed at a fresh folder for the life of a test, so links files land there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace corvane::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  std::filesystem::path chains_dir() const { return home_.path() / ".vesk" / "chains"; }
  TempDir home_;
  TempDir work_;

 private:
  std::optional<std::string> old_home_;
};

}  // namespace corvane::testing
