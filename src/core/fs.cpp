#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

std::expected<void, std::string> write_file_atomic(const fs::path& p, std::string_view bytes, fs::perms mode) {
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  mode_t m = 0644;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    m = st.st_mode & 07777;
  } else if (mode != fs::perms::unknown) {
    m = static_cast<mode_t>(mode);
  }
  std::random_device rd;
  fs::path tmp;
  int fd = -1;
  for (int i = 0; i < 50 && fd < 0; ++i) {
    tmp = dir / ("." + p.filename().string() + ".tmp-" + std::to_string(rd()));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::fchmod(fd, m);  // the umask must not narrow the kept mode
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(std::string(std::strerror(e)));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  return {};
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
