#pragma once
// Shared helpers for the test suites.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::testing {

// A fresh folder under the temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The repository's root (CORVANE_SOURCE_DIR, set by ctest).
std::filesystem::path source_dir();
// The build folder (where src/corvane is).
std::filesystem::path binary_dir();
// tests/fixtures/<rel>
std::filesystem::path fixture(const std::string& rel);
// tests/peers/<rel>
std::filesystem::path peer(const std::string& rel);
// ../shared/corpus/<rel>, beside the repository's folder.
std::filesystem::path corpus(const std::string& rel);
// Empty when corpus(rel) is there; otherwise the reason a test that reads it skips.
std::string corpus_missing(const std::string& rel);
// In a test body: skips the test, naming what is missing, when the corpus is not there.
#define CORVANE_SKIP_WITHOUT_CORPUS(rel)                                                                               \
  if (const std::string corvane_missing_ = ::corvane::testing::corpus_missing(rel); !corvane_missing_.empty())         \
  GTEST_SKIP() << corvane_missing_

// A test name made of `label`: letters and digits kept, every other run of characters
// one underscore ("GO inside a string" → "GO_inside_a_string").
std::string test_name(std::string_view label);

// The last argument of INSTANTIATE_TEST_SUITE_P: names every case by one of its members.
template <auto Member>
struct NamedBy {
  template <class Info>
  std::string operator()(const Info& info) const {
    return test_name(info.param.*Member);
  }
};

// A loopback TCP port nothing listens on (taken from the kernel, then released).
std::uint16_t free_port();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// Sets an environment variable for the life of the object, then puts the old one back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) setenv(name_, v->c_str(), 1);
    else unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME at a folder of the test's own, with the program's folder in it, for as
// long as it lives: config.json is read and written there.
struct OwnConfigHome {
  OwnConfigHome() { std::filesystem::create_directories(dir / "corvane"); }
  TempDir dir;
  ScopedEnv env{"XDG_CONFIG_HOME", dir.path().string()};
};

// A folder where writes fail for want of space: as root a 64 KiB tmpfs mounted on a
// fresh folder (unmounted on destruction); otherwise a folder that is made read-only.
// Fill it with the files of the case, then call full() before the code under test runs.
class FullFolder {
 public:
  FullFolder();
  ~FullFolder();
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Takes the space left (or the write permission of every folder in it).
  void full();

 private:
  TempDir base_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

// Runs `body` in a forked child that, when this program runs as root, first gives the
// folder `owned` (recursively; none when empty) to the unprivileged user 65534 and drops to it, so that
// file permissions hold as they do for a user. The child's exit status (body's result),
// or -1 when the child could not run.
int run_unprivileged(const std::filesystem::path& owned, const std::function<int()>& body);

// The PATH this test program was started with.
inline std::string inherited_path() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

}  // namespace corvane::testing
