// Listing a container of 10,000 blobs in the storage emulator (npm azurite, in memory)
// through our Blob client, beside npm's @azure/storage-blob client listing the same
// container of the same emulator (bench/blob_list_sdk.mjs, timed inside node).
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "platform/process.h"
#include "services/storage/azurite_client.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kBlobs = 10000;
constexpr int kRounds = 20;
constexpr const char* kContainer = "bench";

bool port_open(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// One emulator for the whole program, filled on first use.
struct Emulator {
  std::optional<platform::Child> child;
  std::string url;
  std::string error;

  Emulator() {
    const std::uint16_t port = free_port();
    platform::Command cmd;
    cmd.program = (fs::path(build::source_dir) / "node_modules/.bin/azurite-blob").string();
    cmd.args = {
        "--blobHost", "127.0.0.1", "--blobPort", std::to_string(port), "--inMemoryPersistence", "--skipApiVersionCheck",
        "--loose",    "--silent"};
    cmd.pipe_stdout = cmd.pipe_stderr = false;
    cmd.stdin_null = true;
    auto started = platform::spawn(cmd);
    if (!started) {
      error = started.error();
      return;
    }
    child = std::move(*started);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!port_open(port)) {
      if (child->try_wait() || std::chrono::steady_clock::now() > deadline) {
        error = "azurite did not listen";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    url = fmt::format("http://127.0.0.1:{}/devstoreaccount1", port);
    AzuriteClientSettings settings;
    settings.base_url = url;
    set_azurite_client_settings(settings);
    if (auto made = create_container(kContainer); !made) {
      error = made.error();
      return;
    }
    std::vector<BlobUpload> blobs;
    for (int i = 0; i < kBlobs; ++i) blobs.push_back({fmt::format("folder {}/blob-{:05}.json", i % 10, i), "{}"});
    if (auto sent = upload_blobs(kContainer, blobs); !sent.failures.empty())
      error = fmt::format("{} uploads failed", sent.failures.size());
  }
  ~Emulator() {
    if (child) {
      child->kill_group();
      child->wait();
    }
  }
};

Emulator& emulator() {
  static Emulator e;
  return e;
}

void BM_ListBlobs_Corvane(benchmark::State& state) {
  auto& e = emulator();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  for (int i = 0; i < 2; ++i) (void)list_blobs(kContainer);  // the same warm-up as the other side
  for (auto _ : state) {
    auto listed = list_blobs(kContainer);
    if (!listed || listed->size() != static_cast<std::size_t>(kBlobs)) return state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_ListBlobs_Corvane)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListBlobs_AzureStorageBlobNpm(benchmark::State& state) {
  auto& e = emulator();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  platform::Command cmd;
  cmd.program = "node";
  cmd.args = {(fs::path(build::source_dir) / "bench/blob_list_sdk.mjs").string(),
              e.url,
              "devstoreaccount1",
              std::string(azurite_default_account_key()),
              kContainer,
              std::to_string(state.max_iterations),
              std::to_string(kBlobs)};
  cmd.pipe_stderr = false;
  cmd.stdin_null = true;
  auto r = platform::run_capture(std::move(cmd), std::chrono::minutes(5));
  if (!r || r->exit_code != 0) return state.SkipWithError("the node listing failed");
  std::vector<double> ms;
  std::size_t from = 0;
  for (std::size_t nl; (nl = r->out.find('\n', from)) != std::string::npos; from = nl + 1)
    ms.push_back(std::strtod(r->out.c_str() + from, nullptr));
  if (ms.size() != static_cast<std::size_t>(state.max_iterations)) return state.SkipWithError("short node output");
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(ms[i++] / 1000.0);
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_ListBlobs_AzureStorageBlobNpm)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace corvane
