// A constant-rate HTTP load on one URL of 127.0.0.1: `connections` keep-alive
// connections share the offered rate evenly, one request in flight on each. A request's
// latency runs from the moment it was due, not from when it could be sent, so a server
// that falls behind shows it in the percentiles (no coordinated omission). Prints the
// rate reached and p50 / p90 / p99 / p99.9 / max in milliseconds; fails on any answer that
// is not 2xx. For bench/mock_latency.sh.
// Usage: mock_load <port> <path> [requests/s=33000] [connections=64] [seconds=10] [threads=2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd = -1;
  std::size_t index = 0;   // among all connections
  std::uint64_t sent = 0;  // requests sent on this connection
  bool busy = false;
  Clock::time_point due;
  std::string in;
};

struct Totals {
  std::vector<double> latencies_ms;
  std::uint64_t bad = 0;
  std::uint64_t failed = 0;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The length of a whole answer at the start of `in` (head and body), or 0 while incomplete.
std::size_t answer_length(const std::string& in, int& status) {
  const auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  status = std::atoi(in.c_str() + 9);
  std::size_t body = 0;
  for (std::size_t at = in.find("\r\n"); at < end; at = in.find("\r\n", at + 2)) {
    const char* line = in.c_str() + at + 2;
    if (::strncasecmp(line, "content-length:", 15) == 0) body = std::strtoul(line + 15, nullptr, 10);
  }
  return in.size() >= end + 4 + body ? end + 4 + body : 0;
}

void drive(std::uint16_t port, const std::string& request, std::size_t first, std::size_t count, std::size_t all,
           double rate, Clock::time_point start, Clock::time_point stop, Totals& out) {
  const auto interval = std::chrono::duration<double>(static_cast<double>(all) / rate);
  std::vector<Conn> conns(count);
  int ep = ::epoll_create1(0);
  for (std::size_t i = 0; i < count; ++i) {
    conns[i].fd = connect_to(port);
    conns[i].index = first + i;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
  }
  auto due_of = [&](const Conn& c) {
    const double offset = (static_cast<double>(c.sent) + static_cast<double>(c.index) / static_cast<double>(all));
    return start + std::chrono::duration_cast<Clock::duration>(interval * offset);
  };
  char buf[65536];
  std::vector<epoll_event> events(count);
  for (;;) {
    auto now = Clock::now();
    Clock::time_point next = stop;
    bool idle = true;
    for (auto& c : conns) {
      if (c.busy) {
        idle = false;
        continue;
      }
      const auto due = due_of(c);
      if (due >= stop) continue;
      idle = false;
      if (due <= now) {
        c.due = due;
        c.busy = true;
        ++c.sent;
        if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ++out.failed;
          c.busy = false;
        }
      } else {
        next = std::min(next, due);
      }
    }
    if (idle) break;
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    // Under a millisecond to the next send the thread spins: a sleep would send it late.
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait >= 1000 ? 1 : 0);
    for (int k = 0; k < n; ++k) {
      Conn& c = conns[events[k].data.u64];
      const ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0) {
        if (got == 0) {
          std::fprintf(stderr, "the server closed a connection\n");
          std::exit(1);
        }
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(got));
      int status = 0;
      if (const std::size_t len = answer_length(c.in, status)) {
        c.in.erase(0, len);
        c.busy = false;
        if (status < 200 || status > 299) ++out.bad;
        out.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.due).count());
      }
    }
  }
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
}

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::max(0.0, std::ceil(p / 100.0 * static_cast<double>(sorted.size())) - 1));
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mock_load <port> <path> [requests/s] [connections] [seconds] [threads]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string path = argv[2];
  const double rate = argc > 3 ? std::atof(argv[3]) : 33000;
  const std::size_t conns = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
  const double secs = argc > 5 ? std::atof(argv[5]) : 10;
  const std::size_t threads = std::max<std::size_t>(1, argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 2);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  // One second of warm-up at the same rate, then the measured run.
  for (const double run : {1.0, secs}) {
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    const auto stop = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run));
    std::vector<Totals> totals(threads);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      const std::size_t first = conns * t / threads, last = conns * (t + 1) / threads;
      pool.emplace_back(drive, port, std::cref(request), first, last - first, conns, rate, start, stop,
                        std::ref(totals[t]));
    }
    for (auto& th : pool) th.join();
    if (run != secs) continue;
    std::vector<double> all;
    std::uint64_t bad = 0, failed = 0;
    for (auto& t : totals) {
      all.insert(all.end(), t.latencies_ms.begin(), t.latencies_ms.end());
      bad += t.bad;
      failed += t.failed;
    }
    std::sort(all.begin(), all.end());
    const double reached = static_cast<double>(all.size()) / secs;
    std::printf("offered %.0f requests/s on %zu connections for %.0f s: %.0f requests/s answered\n", rate, conns, secs,
                reached);
    std::printf("latency ms: p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n", pct(all, 50), pct(all, 90),
                pct(all, 99), pct(all, 99.9), all.empty() ? 0 : all.back());
    if (bad || failed) {
      std::fprintf(stderr, "%llu answers not 2xx, %llu sends failed\n", static_cast<unsigned long long>(bad),
                   static_cast<unsigned long long>(failed));
      return 1;
    }
  }
  return 0;
}
