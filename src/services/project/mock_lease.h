#pragma once
// One mock server per workspace, whatever window or program runs it: its start takes the
// workspace's lease (a lock on a file in the project's .vesk-cache folder, which the
// system releases when the holder's program ends, however it ends), and every other
// start on that workspace is refused while it is held. The holder's program and port
// are written in the file so that a refusal can name them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

namespace corvane {

// Who holds a workspace's mock lease: the program and, once it listens, the port.
struct MockLeaseHolder {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;  // 0 while that mock server is still starting
  bool operator==(const MockLeaseHolder&) const = default;
};

class MockLease {
 public:
  MockLease() = default;
  MockLease(MockLease&& o) noexcept;
  MockLease& operator=(MockLease&& o) noexcept;
  MockLease(const MockLease&) = delete;
  MockLease& operator=(const MockLease&) = delete;
  ~MockLease();

  // Takes the lease of the project folder's mock server; the holder when another window
  // (of this program or another) has it. Where the lease file cannot be made (a
  // read-only project), the lease is taken without one. Blocking.
  static std::expected<MockLease, MockLeaseHolder> take(const std::filesystem::path& project_dir);

  // Writes the port the holder listens on into the lease file.
  void note_port(std::uint16_t port);

 private:
  explicit MockLease(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The holder of the project folder's mock lease; none while no mock server holds it.
// Blocking.
std::optional<MockLeaseHolder> mock_lease_holder(const std::filesystem::path& project_dir);

// <project>/.vesk-cache/mock-server.lock
std::filesystem::path mock_lease_path(const std::filesystem::path& project_dir);

}  // namespace corvane
