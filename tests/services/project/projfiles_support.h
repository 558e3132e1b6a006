#pragma once
// Helpers for the project-file tests: small projects written from text, and a per-user
// settings folder of their own so that the machine's config.json never leaks in.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace corvane::testing {

// LF text with every line end turned into CR LF.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Points the per-user settings at an empty folder for the life of the object.
class IsolatedConfig {
 public:
  IsolatedConfig() { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  ~IsolatedConfig() { ::unsetenv("XDG_CONFIG_HOME"); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Mounts a tiny tmpfs and fills it, so that writes fail with "No space left on device".
// `mounted()` is false where mounting is not permitted; the test then skips.
class FullDisk {
 public:
  FullDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Fills the remaining space with a ballast file.
  void fill() {
    int fd = ::open((dir_.path() / ".ballast").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    while (::write(fd, block.data(), 1) > 0) {}
    ::close(fd);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace corvane::testing
