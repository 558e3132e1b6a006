#include "services/project/mock_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "core/project_cache.h"
#include "platform/process.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// The holder's line: "{pid} {port}\n".
MockLeaseHolder read_holder(int fd) {
  MockLeaseHolder h;
  char buf[64] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return h;
  std::string_view text(buf, static_cast<std::size_t>(n));
  const auto space = text.find(' ');
  auto number = [](std::string_view s, auto& out) { std::from_chars(s.data(), s.data() + s.size(), out); };
  number(text.substr(0, space), h.pid);
  if (space != std::string_view::npos) {
    auto rest = text.substr(space + 1);
    number(rest.substr(0, rest.find('\n')), h.port);
  }
  return h;
}

void write_holder(int fd, std::uint16_t port) {
  const std::string line = fmt::format("{} {}\n", platform::current_pid(), port);
  if (::ftruncate(fd, 0) != 0) return;
  (void)::pwrite(fd, line.data(), line.size(), 0);
}

}  // namespace

fs::path mock_lease_path(const fs::path& project_dir) { return project_dir / kProjectCacheDir / "mock-server.lock"; }

MockLease::MockLease(MockLease&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

MockLease& MockLease::operator=(MockLease&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

MockLease::~MockLease() {
  // Closing the file ends the lock: the next start may take the lease.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<MockLease, MockLeaseHolder> MockLease::take(const fs::path& project_dir) {
  const fs::path path = mock_lease_path(project_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return MockLease();
  // Another open file of the same program conflicts as well: two windows of one program
  // are refused like two programs. A check that reads the holder holds the lock shared
  // for a moment: that is waited out.
  bool locked = false;
  for (int i = 0; i < 5 && !locked; ++i) {
    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && i < 4) ::usleep(20000);
  }
  if (!locked) {
    const MockLeaseHolder holder = read_holder(fd);
    ::close(fd);
    return std::unexpected(holder);
  }
  write_holder(fd, 0);
  return MockLease(fd);
}

void MockLease::note_port(std::uint16_t port) {
  if (fd_ >= 0) write_holder(fd_, port);
}

std::optional<MockLeaseHolder> mock_lease_holder(const fs::path& project_dir) {
  const int fd = ::open(mock_lease_path(project_dir).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<MockLeaseHolder> holder;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) holder = read_holder(fd);
  ::close(fd);  // also ends a shared lock just taken
  return holder;
}

}  // namespace corvane
