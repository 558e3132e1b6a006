// fuzz_readers TARGET [--seconds N] [--seed-dir DIR] [--input FILE]
//
// Runs TARGET on mutations of its seeds for N seconds (default 5), or on FILE once. A
// crash, an input that runs longer than the hang limit, or memory past the limit ends the
// program with its input saved as fuzz-failure-TARGET in the working folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/driver.h"

// Present when the program is built with AddressSanitizer.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kHangLimit = std::chrono::seconds(10);
constexpr long kRssLimitMb = 1024;

std::string g_target_name;
std::string g_current;  // the input being run
std::atomic<long long> g_started_ms{-1};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void save_current(const char* why) {
  const std::string path = "fuzz-failure-" + g_target_name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "\nfuzz: %s on target %s; input (%zu bytes) saved as %s\n", why, g_target_name.c_str(),
               g_current.size(), path.c_str());
}

void on_death() { save_current("crash"); }

void on_signal(int sig) {
  save_current(sig == SIGSEGV ? "segmentation fault" : "fatal signal");
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

long rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Watches the running input from a thread of its own: too long or too large ends the run.
void watchdog() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long started = g_started_ms.load();
    if (started >= 0 &&
        now_ms() - started > std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit).count()) {
      save_current("hang (input ran longer than 10 s)");
      std::_Exit(3);
    }
    if (rss_mb() > kRssLimitMb) {
      save_current("memory past 1024 MB");
      std::_Exit(4);
    }
  }
}

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_seeds(const fs::path& dir) {
  std::vector<std::string> seeds;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    seeds.push_back(read_whole(e.path()));
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

class Mutator {
 public:
  Mutator(const std::vector<std::string>& seeds, const char* const* dictionary, unsigned seed)
      : seeds_(seeds), rng_(seed) {
    for (const char* const* d = dictionary; d && *d; ++d) words_.emplace_back(*d);
  }

  std::string next() {
    std::string s = seeds_[pick(seeds_.size())];
    const std::size_t rounds = 1 + pick(8);
    for (std::size_t i = 0; i < rounds; ++i) mutate(s);
    if (s.size() > kMaxSize) s.resize(kMaxSize);
    return s;
  }

 private:
  static constexpr std::size_t kMaxSize = 1 << 20;

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(9)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= char(1 << pick(8));
        break;
      case 1:  // a random byte
        s.insert(at, 1, char(pick(256)));
        break;
      case 2:  // drop a run
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(16));
        break;
      case 3:
      case 4:  // a token of the input's language
        if (!words_.empty()) s.insert(at, words_[pick(words_.size())]);
        break;
      case 5: {  // a token many times over: nesting, long chains
        if (words_.empty()) break;
        const std::string& w = words_[pick(words_.size())];
        const std::size_t times = std::size_t{1} << pick(15);
        std::string run;
        for (std::size_t i = 0; i < times && run.size() < kMaxSize / 2; ++i) run += w;
        s.insert(at, run);
        break;
      }
      case 6: {  // copy a slice of the input elsewhere
        if (s.empty()) break;
        const std::size_t from = pick(s.size());
        const std::string slice = s.substr(from, 1 + pick(64));
        s.insert(pick(s.size() + 1), slice);
        break;
      }
      case 7: {  // splice another seed in
        const std::string& other = seeds_[pick(seeds_.size())];
        if (other.empty()) break;
        const std::size_t from = pick(other.size());
        s.insert(at, other.substr(from, 1 + pick(256)));
        break;
      }
      default: {  // an interesting number
        static const char* numbers[] = {
            "0",     "-1",   "9223372036854775807", "-9223372036854775808", "18446744073709551616",
            "1e308", "-0.0", "4294967296"};
        s.insert(at, numbers[pick(std::size(numbers))]);
        break;
      }
    }
  }

  const std::vector<std::string>& seeds_;
  std::vector<std::string> words_;
  std::mt19937 rng_;
};

void run_one(const corvane::fuzz::TargetInfo& t, std::string input) {
  g_current = std::move(input);
  g_started_ms = now_ms();
  t.run(reinterpret_cast<const std::uint8_t*>(g_current.data()), g_current.size());
  g_started_ms = -1;
}

int usage() {
  std::fprintf(stderr, "usage: fuzz_readers TARGET [--seconds N] [--seed-dir DIR] [--input FILE]\ntargets:");
  for (auto t = corvane::fuzz::all_targets(); *t; ++t) std::fprintf(stderr, " %s", (*t)->name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const corvane::fuzz::TargetInfo* target = corvane::fuzz::find_target(argv[1]);
  if (!target) return usage();
  g_target_name = target->name;
  double seconds = 5;
  fs::path seed_dir = fs::path(CORVANE_FUZZ_SEEDS) / target->seed_dir;
  std::optional<fs::path> input_file;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--seed-dir") seed_dir = argv[i + 1];
    else if (flag == "--input") input_file = argv[i + 1];
    else return usage();
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_death);
  std::signal(SIGSEGV, on_signal);
  std::signal(SIGBUS, on_signal);
  std::signal(SIGABRT, on_signal);
  std::thread(watchdog).detach();

  if (input_file) {
    run_one(*target, read_whole(*input_file));
    return 0;
  }
  const auto seeds = read_seeds(seed_dir);
  for (const auto& s : seeds) run_one(*target, s);  // every seed once, unchanged
  const char* seed_env = std::getenv("CORVANE_FUZZ_SEED");
  const unsigned rng_seed = seed_env ? unsigned(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
  Mutator mutator(seeds, target->dictionary, rng_seed);
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  while (Clock::now() < until) {
    run_one(*target, mutator.next());
    ++runs;
  }
  std::printf("fuzz: %s: %zu inputs in %.1f s from %zu seeds (random seed %u), no failure\n", target->name, runs,
              seconds, seeds.size(), rng_seed);
  return 0;
}
