#include "services/logs/azurite_tailer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "ui/clock.h"

namespace corvane {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

AzuriteTailRead read_azurite_log_tail(const std::filesystem::path& path, std::optional<std::uint64_t>& offset) {
  AzuriteTailRead out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (offset && *offset > 0) out.clear = true;
    offset.reset();
    return out;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (offset && length < *offset) {
    out.clear = true;
    offset = 0;
  }
  const std::uint64_t from = offset.value_or(0);
  const std::uint64_t fresh = length > from ? length - from : 0;
  std::uint64_t start = from;
  bool drop_first = false;
  if (fresh > kAzuriteTailWindow) {
    start = length - kAzuriteTailWindow;
    drop_first = true;
  }
  if (length <= start) {
    offset = length;
    return out;
  }
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return out;
  if (::lseek(f.fd, static_cast<off_t>(start), SEEK_SET) < 0) return out;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(length - start));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  offset = length;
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
  auto offset = std::make_shared<std::optional<std::uint64_t>>();
  for (;;) {
    auto job = [path, offset] { return read_azurite_log_tail(path, *offset); };
    AzuriteTailRead read;
    try {
      read = co_await rt::spawn_blocking(std::move(job));
    } catch (const std::exception&) {
      // A failed worker ends this poll only.
    }
    apply_azurite_tail(buffer, std::move(read));
    co_await ui::sleep_for(kAzuriteTailInterval);
  }
}

}  // namespace corvane
