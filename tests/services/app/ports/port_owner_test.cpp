#include "services/app/process.h"
#include "support/process_helpers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace corvane {
namespace {

using corvane::testing::Listener;

TEST(PortOwner, KillingTheOwnerOf7071SparesTheListenerOnAPortSharingItsDigits) {
  Listener on_7071("127.0.0.1", 7071);
  Listener on_17071("127.0.0.1", 17071);
  EXPECT_FALSE(find_port_owner(707)) << "a port whose digits begin 7071 is not 707";
  EXPECT_FALSE(find_port_owner(70)) << "nor 70";
  auto owner = find_port_owner(7071);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(on_7071.child.pid()));
  EXPECT_NE(owner->command_line.find("python3"), std::string::npos);

  auto killed = kill_port_owner(7071);
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, static_cast<std::uint32_t>(on_7071.child.pid()));
  EXPECT_EQ(on_7071.child.wait(), 128 + 9);
  EXPECT_TRUE(platform::process_alive(static_cast<std::uint32_t>(on_17071.child.pid())));
  EXPECT_EQ(find_port_owner(17071)->pid, static_cast<std::uint32_t>(on_17071.child.pid()));
  EXPECT_FALSE(find_port_owner(7071));
  EXPECT_FALSE(kill_port_owner(7071)) << "nothing left to kill";
}

TEST(PortOwner, OurOwnListenerIsNeverKilled) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  auto port = ntohs(addr.sin_port);
  auto owner = find_port_owner(port);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, platform::current_pid());
  EXPECT_FALSE(kill_port_owner(port));
  ::close(s);
  EXPECT_FALSE(find_port_owner(port)) << "a free port has no owner";
}

}  // namespace
}  // namespace corvane
