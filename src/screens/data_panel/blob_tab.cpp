#include "screens/data_panel/blob_tab.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "core/text.h"
#include "window_state/main_context.h"
#include "screens/screen_tasks.h"
#include "ui/clock.h"

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBlobTabKey = "blob";

void show_error(const BlobTabState& s, std::string text) { s.blob_status.set(PanelStatus{{std::move(text), true}}); }

asio::awaitable<void> run_auto_refresh(BlobTabState s) {
  auto job = [] { return list_containers_with_blobs(); };
  auto listed = co_await run_blocking(std::move(job));
  if (listed) {
    if (*listed) s.containers.set(std::move(**listed));
    else show_error(s, fmt::format("Refresh failed: {}", listed->error()));
  }
  s.loading.set(false);
}

asio::awaitable<void> run_refresh(BlobTabState s) {
  auto job = [] { return list_containers_with_blobs(); };
  auto listed = co_await run_blocking(std::move(job));
  if (!listed) {
    show_error(s, fmt::format("Task panicked: {}", listed.error()));
  } else if (!*listed) {
    show_error(s, fmt::format("Refresh failed: {}", listed->error()));
    s.containers.set(std::vector<ContainerListing>{});
  } else {
    s.containers.set(std::move(**listed));
  }
  s.loading.set(false);
}

// Creates the container and, once it exists, records the step; the status text on failure.
asio::awaitable<std::expected<void, std::string>> create_container_and_record(std::string name,
                                                                              RecorderSignal recorder) {
  auto job = [name] { return create_container(name); };
  auto made = co_await run_blocking(std::move(job));
  if (!made) co_return std::unexpected(fmt::format("Task panicked: {}", made.error()));
  if (!*made) co_return std::unexpected(fmt::format("Create container failed: {}", made->error()));
  record_step(recorder, CreateContainer{.container = name});
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> run_container_create(BlobTabState s, std::string name) {
  auto create = create_container_and_record(name, s.recorder);
  auto made = co_await std::move(create);
  if (!made) {
    show_error(s, made.error());
    s.creating.set(false);
    co_return;
  }
  auto job = [] { return list_containers_with_blobs(); };
  auto listed = co_await run_blocking(std::move(job));
  if (listed) {
    if (*listed) s.containers.set(std::move(**listed));
    else show_error(s, fmt::format("List failed: {}", listed->error()));
  }
  s.new_container_name.set(std::string());
  s.creating.set(false);
}

std::size_t listed_blob_count(const BlobTabState& s, const std::string& container) {
  const auto& all = s.containers.peek();
  if (!all) return 0;
  for (const ContainerListing& c : *all)
    if (c.name == container) return c.blobs.size();
  return 0;
}

asio::awaitable<void> relist_expanded_containers(BlobTabState s, Signal<bool> open, Signal<std::string> active) {
  // When this loop last listed each large expanded container, or first saw it that large.
  std::map<std::string, Clock::time_point> large_listed;
  for (;;) {
    co_await sleep_for(kRelistEvery);
    if (!open.peek() || active.peek() != kBlobTabKey || s.expanded_containers.peek().empty()) continue;
    const std::vector<std::string> names(s.expanded_containers.peek().begin(), s.expanded_containers.peek().end());
    for (const auto& name : names) {
      // A container being cleared gets its rows when the clear ends. Listing it meanwhile
      // would hold up the deletes: the emulator answers one request at a time, and the
      // listing of a large container takes it a second or more.
      if (s.clearing_containers.peek().contains(name)) continue;
      if (listed_blob_count(s, name) > kLargeContainerBlobs) {
        const auto now = Clock::now();
        // First seen this large: the period starts now (its rows came with the listing
        // that showed it so: the tab's refresh, ⟳ or one of its actions).
        auto [at, first] = large_listed.try_emplace(name, now);
        if (first || now - at->second < kLargeRelistEvery) continue;
        at->second = now;
      } else {
        large_listed.erase(name);
      }
      auto relist = relist_container(s, name);
      co_await std::move(relist);
    }
  }
}

Element storage_badge(std::string_view value) {
  switch (classify_web_jobs_storage(value)) {
    case WebJobsStorageKind::LocalEmulator:
      return span().cls("db-auth-badge").style("color:var(--green);border-color:var(--green)")("✅ Azurite");
    case WebJobsStorageKind::NotSet: return span().cls("db-auth-badge db-badge-missing")("not set");
    case WebJobsStorageKind::Other: break;
  }
  return span().cls("db-auth-badge db-badge-missing")("⚠ not Azurite");
}

}  // namespace

WebJobsStorageKind classify_web_jobs_storage(std::string_view value) {
  if (value == "UseDevelopmentStorage=true" || contains(value, "127.0.0.1:10000") || contains(value, "localhost:10000"))
    return WebJobsStorageKind::LocalEmulator;
  if (value.empty()) return WebJobsStorageKind::NotSet;
  return WebJobsStorageKind::Other;
}

Element BlobTab(Scope& cx, const BlobTabProps& p) {
  const BlobTabState& s = cx.use_hook<BlobTabState>([&] {
    BlobTabState made;
    made.blob_status = p.blob_status;
    if (auto* ctx = cx.try_use_context<MainContext>()) made.recorder = ctx->recorder;
    return made;
  });
  // What the refresh effect reads of the newest render; it must not re-run on it.
  auto& running = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(false); });
  *running = p.azurite_running;
  Scope* scope = &cx;

  cx.use_coroutine([s, workspace = p.workspace_root]() -> asio::awaitable<void> {
    auto job = [workspace] { return load_message_templates(std::filesystem::path(workspace)).templates; };
    auto loaded = co_await run_blocking(std::move(job));
    if (loaded) s.message_templates.set(std::move(*loaded));
  });
  cx.use_effect([scope, s, running, open = p.data_panel_open, active = p.active_panel_tab] {
    (void)open.get();
    if (active.get() != kBlobTabKey || !*running || s.loading.peek()) return;
    s.loading.set(true);
    s.clear_confirm.set(std::nullopt);
    scope->spawn(run_auto_refresh(s));
  });
  cx.use_coroutine([s, open = p.data_panel_open, active = p.active_panel_tab] {
    return relist_expanded_containers(s, open, active);
  });

  Element card = div().cls("db-card").style("margin-bottom:12px")(
      div().cls("db-card-header")(span().cls("db-card-name")("AzureWebJobsStorage"),
                                  storage_badge(p.web_jobs_storage.get())),
      div().cls("db-field-row")(input()
                                    .cls("db-field-input")
                                    .attr("placeholder", "UseDevelopmentStorage=true")
                                    .value(p.web_jobs_storage.get())
                                    .on_input([ws = p.web_jobs_storage](const Event& e) { ws.set(e.value); })));

  std::optional<Element> refresh;
  if (s.loading.get()) {
    refresh = span().cls("db-fetching")("loading…");
  } else if (p.azurite_running) {
    refresh = button().cls("btn btn-small").on_click([scope, s] {
      s.loading.set(true);
      s.clear_confirm.set(std::nullopt);
      s.blob_status.set(std::nullopt);
      scope->spawn(run_refresh(s));
    })("⟳ Refresh");
  }

  std::vector<Element> body;
  if (!p.azurite_running) {
    body.push_back(div().cls("blob-offline")("⚠ Start Azurite to manage local storage"));
  } else {
    const std::string& typed = s.new_container_name.get();
    const bool creating = s.creating.get();
    auto create = [scope, s] {
      std::string name(trim(s.new_container_name.peek()));
      if (name.empty() || s.creating.peek()) return;
      s.creating.set(true);
      s.blob_status.set(std::nullopt);
      scope->spawn(run_container_create(s, std::move(name)));
    };
    body.push_back(div().cls("blob-new-row")(input()
                                                 .attr("type", "text")
                                                 .attr("placeholder", "new container name")
                                                 .value(typed)
                                                 .on_input([s](const Event& e) { s.new_container_name.set(e.value); })
                                                 .on_keydown([create](const Event& e) {
                                                   if (e.key == "Enter") create();
                                                 }),
                                             button()
                                                 .cls("btn btn-small btn-run")
                                                 .disabled(trim(typed).empty() || creating)
                                                 .on_click(create)(creating ? "Creating…" : "+ Create")));
    std::vector<Element> tree;
    const auto& containers = s.containers.get();
    if (!containers) {
      tree.push_back(div().cls("blob-empty")("Click ⟳ Refresh to list containers"));
    } else if (containers->empty()) {
      tree.push_back(div().cls("blob-empty")("No containers — create one above or click ⟳ Refresh"));
    } else {
      for (const auto& c : *containers) tree.push_back(container_panel(cx, s, c));
    }
    body.push_back(div().cls("blob-tree")(std::move(tree)));
  }

  Element section = div().cls("db-section")(
      div().cls("db-section-header")(
          div().cls("db-section-title-row")(div().cls("db-section-title-right")(std::move(refresh))),
          span().cls("db-section-sub")("http://127.0.0.1:10000/devstoreaccount1")),
      std::move(body));
  return div().cls("blob-tab")(std::move(card), std::move(section));
}

}  // namespace corvane::screens
