#include "services/logs/azurite_tailer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "ui/clock.h"
#include "runtime/blocking.h"

namespace corvane {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads from `fd` at `from` to its end (or `limit` bytes); false on a read error.
bool read_from(int fd, std::uint64_t from, std::uint64_t limit, std::string& bytes) {
  char buf[65536];
  while (bytes.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - bytes.size()));
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(from + bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

AzuriteTailRead read_azurite_log_tail(const std::filesystem::path& path, AzuriteTailPosition& at) {
  AzuriteTailRead out;
  auto gone = [&] {
    if (at.offset && *at.offset > 0) out.clear = true;
    at = AzuriteTailPosition{};
    return out;
  };
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (f.fd < 0) return errno == ENOENT || errno == ENOTDIR ? gone() : out;
  if (::fstat(f.fd, &st) != 0) return out;
  if (!S_ISREG(st.st_mode)) return gone();
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  if (!read_from(f.fd, 0, std::min<std::uint64_t>(length, kAzuriteTailHead), head)) return out;
  // Another file, or this one emptied and written again: what was shown is another run's.
  const bool same = at.offset && at.device == static_cast<std::uint64_t>(st.st_dev) &&
                    at.inode == static_cast<std::uint64_t>(st.st_ino) && length >= *at.offset &&
                    head.compare(0, at.head.size(), at.head) == 0;
  if (at.offset && !same) {
    if (*at.offset > 0 || !at.head.empty()) out.clear = true;
    at.offset = 0;
  }
  at.device = static_cast<std::uint64_t>(st.st_dev);
  at.inode = static_cast<std::uint64_t>(st.st_ino);
  at.head = head;
  const std::uint64_t from = at.offset.value_or(0);
  const std::uint64_t fresh = length > from ? length - from : 0;
  std::uint64_t start = from;
  bool drop_first = false;
  if (fresh > kAzuriteTailWindow) {
    start = length - kAzuriteTailWindow;
    drop_first = true;
  }
  if (length <= start) {
    at.offset = length;
    return out;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(length - start));
  if (!read_from(f.fd, start, length - start, bytes)) return out;
  at.offset = start + bytes.size();
  std::size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    const auto nl = bytes.find('\n', pos);
    std::string_view line;
    if (nl == std::string::npos) {
      line = std::string_view(bytes).substr(pos);
      pos = bytes.size();
    } else {
      line = std::string_view(bytes).substr(pos, nl - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = nl + 1;
    }
    const bool skip = first && drop_first;
    first = false;
    if (skip || line.empty()) continue;
    out.lines.push_back(is_valid_utf8(line) ? std::string(line) : decode_utf8_lossy(line));
  }
  return out;
}

void apply_azurite_tail(const ui::Signal<std::vector<std::string>>& buffer, AzuriteTailRead read) {
  if (read.lines.empty()) {
    if (read.clear && !buffer.peek().empty()) buffer.set({});
    return;
  }
  buffer.update([&](std::vector<std::string>& lines) {
    if (read.clear) lines.clear();
    if (read.lines.size() >= kAzuriteTailLines) {
      lines.clear();
      lines.insert(lines.end(), std::make_move_iterator(read.lines.end() - kAzuriteTailLines),
                   std::make_move_iterator(read.lines.end()));
      return;
    }
    lines.insert(lines.end(), std::make_move_iterator(read.lines.begin()), std::make_move_iterator(read.lines.end()));
    if (lines.size() > kAzuriteTailLines) lines.erase(lines.begin(), lines.end() - kAzuriteTailLines);
  });
}

rt::awaitable<void> tail_azurite_log(ui::Signal<std::vector<std::string>> buffer, std::filesystem::path path) {
  auto at = std::make_shared<AzuriteTailPosition>();
  for (;;) {
    auto job = [path, at] { return read_azurite_log_tail(path, *at); };
    AzuriteTailRead read;
    // A failed worker ends this poll only.
    if (auto r = co_await rt::run_blocking(std::move(job))) read = std::move(*r);
    apply_azurite_tail(buffer, std::move(read));
    co_await ui::sleep_for(kAzuriteTailInterval);
  }
}

}  // namespace corvane
