#include "core/private_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace corvane {

HeldFolder::HeldFolder(HeldFolder&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<HeldFolder, std::string> make_held_private_folder(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // mkdtemp makes the folder for this user alone.
    std::string hidden = (parent / ("." + std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(hidden.data())) return std::unexpected(std::string(std::strerror(errno)));
    const int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      ::rmdir(hidden.c_str());
      return std::unexpected(std::string(std::strerror(err)));
    }
    const fs::path shown = parent / (std::string(prefix) + hidden.substr(hidden.size() - 6));
    // The name is taken only when nothing has it yet: a folder of that name is another's.
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, shown.c_str(), RENAME_NOREPLACE) == 0) {
      HeldFolder held;
      held.path_ = shown;
      held.fd_ = fd;
      return held;
    }
    const int err = errno;
    ::close(fd);
    ::rmdir(hidden.c_str());
    if (err != EEXIST) return std::unexpected(std::string(std::strerror(err)));
  }
  return std::unexpected(std::string("no free folder name"));
}

std::vector<std::string> remove_abandoned_private_folders(const fs::path& parent, std::string_view prefix) {
  std::vector<std::string> removed;
  const std::string hidden_prefix = "." + std::string(prefix);
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Exactly a name make_held_private_folder gives: the prefix and mkdtemp's six characters.
    const std::string_view rest = name.starts_with(prefix) ? std::string_view(name).substr(prefix.size())
                                  : name.starts_with(hidden_prefix)
                                      ? std::string_view(name).substr(hidden_prefix.size())
                                      : std::string_view();
    if (rest.size() != 6 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only this user's folders, and only those whose holder has ended.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
      if (!rm) removed.push_back(name);
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace corvane
