#include "core/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace corvane {

std::expected<std::string, std::string> read_file(const fs::path& p) {
  // A folder opens as a stream that reads nothing; it is not an empty file.
  std::error_code ec;
  if (fs::is_directory(p, ec)) return std::unexpected(std::string(std::strerror(EISDIR)));
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("read failed"));
  return ss.str();
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `.<name>.tmp-<digits>`: the name write_file_atomic gives its temporary copy.
bool is_temp_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  const auto at = name.rfind(".tmp-");
  return at != std::string_view::npos && at > 1 && all_digits(name.substr(at + 5));
}

std::string temp_name(const fs::path& p, std::random_device& rd) {
  return "." + p.filename().string() + ".tmp-" + std::to_string(rd());
}

int fail_fd(int fd, const fs::path& tmp) {
  const int e = errno;
  ::close(fd);
  if (!tmp.empty()) ::unlink(tmp.c_str());
  return e;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& p, std::string_view bytes, fs::perms mode) {
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  mode_t m = 0644;
  struct stat st {};
  if (mode != fs::perms::unknown) {
    m = static_cast<mode_t>(mode);
  } else if (::stat(p.c_str(), &st) == 0) {
    m = st.st_mode & 07777;
  }
  std::random_device rd;
  fs::path tmp;
  // An unnamed file first: nothing is left in the folder if we are killed before the rename.
  // It is named through /proc before the rename; without /proc it is named from the start.
  bool unnamed = ::access("/proc/self/fd", F_OK) == 0;
  int fd = unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    unnamed = false;
    for (int i = 0; i < 50 && fd < 0; ++i) {
      tmp = dir / temp_name(p, rd);
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  // Held until the end: a later start removes only copies no writer holds.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(fail_fd(fd, tmp))));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(std::string(std::strerror(fail_fd(fd, tmp))));
  // The file's own mode only now, just before the copy takes its place (the umask must not
  // narrow it): a kill before this leaves at most a copy only its owner can read, and
  // none after it can leave the file itself narrowed.
  ::fchmod(fd, m);
  if (unnamed) {
    // The copy gets a name only for the moment before the rename.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    int linked = -1;
    for (int i = 0; i < 50 && linked != 0; ++i) {
      tmp = dir / temp_name(p, rd);
      linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) {
      tmp.clear();
      return std::unexpected(std::string(std::strerror(fail_fd(fd, tmp))));
    }
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) return std::unexpected(std::string(std::strerror(fail_fd(fd, tmp))));
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::vector<std::string> remove_abandoned_temp_files(const fs::path& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A writer that is still alive holds its lock; a killed one held it no longer.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
    }
    ::close(fd);
  }
  return removed;
}

std::expected<void, std::string> ensure_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

std::expected<void, std::string> truncate_file_no_follow(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::unexpected(fmt::format("{} is not a plain file", p.string()));
  return {};
}

}  // namespace corvane
