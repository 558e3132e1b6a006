#include "platform/ports.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kListen = "0A";

// Inodes of listening sockets on `port` in one /proc/net table. A row reads
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …",
// the local address as HEXADDR:HEXPORT.
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(row >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    if (state != kListen) continue;
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    auto hex = std::string_view(local).substr(colon + 1);
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || value != port) continue;
    if (inode != "0") inodes.insert("socket:[" + inode + "]");
  }
}

std::string command_line_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw)
    if (c == '\0') c = ' ';
  return raw;
}
}  // namespace

std::optional<PortOwner> find_listening_port_owner(std::uint16_t port) {
  std::set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    auto [p, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (perr != std::errc() || p != name.data() + name.size()) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      auto target = fs::read_symlink(fd->path(), link_ec);
      if (link_ec || !inodes.count(target.string())) continue;
      return PortOwner{pid, command_line_of(name)};
    }
  }
  return std::nullopt;
}

}  // namespace corvane::platform
