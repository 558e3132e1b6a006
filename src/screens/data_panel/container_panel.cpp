#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "screens/data_panel/blob_tree.h"
#include "screens/screen_tasks.h"
#include "ui/virtual_list.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

namespace {

asio::awaitable<void> pick_import_file(BlobTabState s) {
  auto ask = [] { return platform::file_dialogs()->open_file(platform::DialogRequest{}); };
  auto chosen = co_await run_blocking(std::move(ask));
  if (!chosen || !*chosen) co_return;
  const fs::path path = **chosen;
  if (trim(s.import_path.peek()).empty()) {
    std::string name = path.filename().string();
    s.import_path.set(is_valid_utf8(name) ? name : std::string());
  }
  s.import_file.set(PickedFile{decode_utf8_lossy(path.string()), path});
}

asio::awaitable<void> run_import_upload(BlobTabState s, std::string container, std::string blob, PickedFile file) {
  auto job = [container, path = file.path, blob] { return upload_local_file(container, path, blob); };
  auto sent = co_await run_blocking(std::move(job));
  if (!sent) {
    s.blob_status.set(PanelStatus{{fmt::format("❌ import task failed: {}", sent.error()), true}});
  } else if (!*sent) {
    s.blob_status.set(PanelStatus{{fmt::format("❌ import: {}", sent->error()), true}});
  } else {
    auto record = record_upload(s.recorder, container, file.path, blob);
    co_await std::move(record);
    s.blob_status.set(PanelStatus{{fmt::format("↑ {}/{} imported", container, blob), false}});
  }
  add_mark(s.expanded_containers, container);
  auto relist = relist_container(s, container);
  co_await std::move(relist);
  drop_mark(s.importing_containers, container);
}

asio::awaitable<void> run_clear_container(BlobTabState s, std::string container) {
  auto list_job = [container] { return list_blobs(container); };
  auto listed = co_await run_blocking(std::move(list_job));
  std::optional<std::string> failure;
  std::size_t deleted = 0;
  std::vector<BlobFailure> failed;
  if (!listed) {
    failure = fmt::format("clear task failed: {}", listed.error());
  } else if (!*listed) {
    failure = listed->error();
  } else {
    const auto& blobs = **listed;
    const std::size_t total = blobs.size();
    for (std::size_t at = 0; at < total; at += kClearBatch) {
      std::vector<std::string> names;
      for (std::size_t i = at; i < std::min(total, at + kClearBatch); ++i) names.push_back(blobs[i].name);
      auto job = [container, names = std::move(names)] { return delete_blobs(container, names); };
      auto done = co_await run_blocking(std::move(job));
      if (!done) {
        failure = fmt::format("clear task failed: {}", done.error());
        break;
      }
      deleted += done->done;
      std::ranges::move(done->failures, std::back_inserter(failed));
      if (at + kClearBatch < total)
        s.blob_status.set(
            PanelStatus{{fmt::format("🗑 {}: {}/{} deleted…", container, deleted + failed.size(), total), false}});
    }
    if (!failure && !failed.empty())
      failure = fmt::format("Deleted {}/{} — {} failed. First error: {}", deleted, total, failed.size(),
                            failed.front().error);
  }
  if (!failure) {
    replace_container_blobs(s, container, {});
    record_step(s.recorder, ClearContainer{.container = container});
    s.blob_status.set(PanelStatus{{fmt::format("🗑 {}: {} blob(s) deleted", container, deleted), false}});
  } else {
    s.blob_status.set(PanelStatus{{fmt::format("❌ {}: {}", container, *failure), true}});
    // Some blobs may be gone already: show what the container holds now.
    auto relist = relist_container(s, container);
    co_await std::move(relist);
  }
  drop_mark(s.clearing_containers, container);
}

Element import_form(Scope& cx, const BlobTabState& s, const std::string& container) {
  Scope* scope = &cx;
  const auto& file = s.import_file.get();
  std::string label = "Choose file…";
  if (file) {
    const auto slash = file->text.rfind('/');
    label = slash == std::string::npos ? file->text : file->text.substr(slash + 1);
  }
  const std::string blob = normalize_blob_path(s.import_path.get());
  const bool possible = file.has_value() && !blob.empty();
  return div().cls("blob-import-form")(
      div().cls("blob-import-row")(
          button().cls("btn btn-small").title("Pick a local file to import").on_click([scope, s] {
            scope->spawn(pick_import_file(s));
          })(fmt::format("📄 {}", label))),
      div().cls("blob-import-row")(input()
                                       .cls("blob-import-input")
                                       .attr("type", "text")
                                       .attr("placeholder", "path/name  e.g.  payments/PAYMENT_TEST.csv")
                                       .value(s.import_path.get())
                                       .on_input([s](const Event& e) { s.import_path.set(e.value); })),
      div().cls("blob-import-row")(
          span().cls("blob-import-preview")(possible ? fmt::format("→ {}/{}", container, blob) : std::string()),
          button()
              .cls("btn btn-small btn-run")
              .title("Upload the file to this path in one operation")
              .disabled(!possible)
              .on_click([scope, s, container] {
                const auto& picked = s.import_file.peek();
                if (!picked) return;
                std::string name = normalize_blob_path(s.import_path.peek());
                if (name.empty()) return;
                add_mark(s.importing_containers, container);
                s.import_target.set(std::nullopt);
                scope->spawn(run_import_upload(s, container, std::move(name), *picked));
              })("↑ Upload"),
          button().cls("btn btn-small").title("Cancel").on_click([s] { s.import_target.set(std::nullopt); })("✗")));
}

// Rows are held to this height, so that a long container puts only the rows in view in
// the page; its filter runs over every row.
constexpr int kBlobRowHeight = 26;
constexpr int kBlobListHeight = 420;

Element blob_list(Scope& cx, const BlobTabState& s, const ContainerListing& listing) {
  const std::string& name = listing.name;
  const auto& filters = s.blob_filters.get();
  const auto found = filters.find(name);
  const std::string filter = found == filters.end() ? std::string() : found->second;
  auto& kept = (*s.tree_rows)[name];
  if (!kept.rows || kept.listing != listing.blobs) {
    kept.listing = listing.blobs;
    kept.rows = std::make_shared<const std::vector<BlobEntry>>(collect_blob_folders(listing.blobs));
  }
  std::shared_ptr<const std::vector<BlobEntry>> rows = kept.rows;
  const std::size_t total = rows->size();
  if (const std::string low = to_lower_unicode(trim(filter)); !low.empty()) {
    auto shown = std::make_shared<std::vector<BlobEntry>>();
    for (const auto& b : *rows)
      if (contains(to_lower_unicode(row_path(b.name)), low)) shown->push_back(b);
    rows = std::move(shown);
  }
  Element search =
      div()
          .cls("blob-filter-row")
          .style("display:flex;gap:8px;align-items:center;margin:2px 0 4px")(
              input()
                  .cls("blob-filter-input db-field-input")
                  .cls("dp-grow")
                  .attr("type", "search")
                  .attr("placeholder", "Filter blobs by name")
                  .value(filter)
                  .on_input([s, name](const Event& e) { s.blob_filters.update([&](auto& m) { m[name] = e.value; }); }),
              span().cls("blob-filter-count")(
                  trim(filter).empty()
                      ? fmt::format("{} rows", grouped_count(total))
                      : fmt::format("{} of {} rows", grouped_count(rows->size()), grouped_count(total))));
  Scope* scope = &cx;
  VirtualListProps vl;
  vl.count = rows->size();
  vl.row_height = kBlobRowHeight;
  vl.cls = "blob-list-rows";
  vl.style = fmt::format("max-height:{}px", kBlobListHeight);
  vl.view_height = kBlobListHeight;
  vl.row = [scope, s, name, rows](std::size_t i) { return blob_row(*scope, s, name, (*rows)[i]); };
  std::optional<Element> none;
  if (rows->empty()) none = div().cls("blob-empty").cls("dp-pad-v")("No blob matches the filter");
  return div().cls("blob-list")(std::move(search), std::move(none), virtual_list(std::move(vl)));
}

}  // namespace

std::string normalize_blob_path(std::string_view text) {
  std::string out;
  for (std::string_view part : split(text, "/")) {
    part = trim(part);
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Element container_panel(Scope& cx, const BlobTabState& s, const ContainerListing& listing) {
  Scope* scope = &cx;
  const std::string& name = listing.name;
  const bool expanded = s.expanded_containers.get().contains(name);
  const bool clearing = s.clearing_containers.get().contains(name);
  const bool importing = s.importing_containers.get().contains(name);
  const bool confirming = s.clear_confirm.get() == name;
  const bool form_open = s.import_target.get() == name;
  const bool deletable = std::any_of(listing.blobs.begin(), listing.blobs.end(),
                                     [](const BlobEntry& b) { return !b.name.ends_with("/.keep"); });
  const std::size_t count = listing.blobs.size();
  const std::string count_text =
      count == 0 ? std::string("empty") : fmt::format("{} blob{}", grouped_count(count), count == 1 ? "" : "s");

  std::vector<Element> actions;
  actions.push_back(button()
                        .cls(form_open ? "btn btn-small btn-run" : "btn btn-small")
                        .title("Import a file into this container (choose the folder + name)")
                        .disabled(clearing || importing)
                        .on_click([s, name] {
                          if (s.import_target.peek() == name) {
                            s.import_target.set(std::nullopt);
                            return;
                          }
                          s.import_target.set(name);
                          s.import_file.set(std::nullopt);
                          s.import_path.set(std::string());
                        })(importing ? "↑ …" : "↑ Import"));
  if (!confirming) {
    actions.push_back(button()
                          .cls("btn btn-small")
                          .title(deletable ? "Delete all blobs in this container" : "Container is empty")
                          .disabled(clearing || importing || !deletable)
                          .on_click([s, name] { s.clear_confirm.set(name); })(clearing ? "🗑 …" : "🗑 Clear"));
  } else {
    actions.push_back(button()
                          .cls("btn btn-small btn-danger")
                          .title("Confirm — delete ALL blobs in this container")
                          .on_click([scope, s, name] {
                            s.clear_confirm.set(std::nullopt);
                            add_mark(s.clearing_containers, name);
                            scope->spawn(run_clear_container(s, name));
                          })("🗑 Confirm?"));
    actions.push_back(button().cls("btn btn-small").on_click([s] { s.clear_confirm.set(std::nullopt); })("Cancel"));
  }

  Element row = div().cls("blob-container-row")(
      button().cls("blob-expand-btn").title(expanded ? "Collapse" : "Expand blob list").on_click([s, name] {
        if (s.expanded_containers.peek().contains(name)) drop_mark(s.expanded_containers, name);
        else add_mark(s.expanded_containers, name);
      })(expanded ? "▼" : "▶"),
      div().cls("blob-container-info")(span().cls("blob-container-name")(name), span().cls("blob-count")(count_text)),
      div().cls("blob-container-actions")(std::move(actions)));

  std::optional<Element> form;
  if (form_open) form = import_form(cx, s, name);
  std::optional<Element> list;
  if (expanded) {
    if (listing.blobs.empty()) {
      list = div().cls("blob-list")(div().cls("blob-empty").cls("dp-pad-v")("Container is empty"));
    } else {
      list = blob_list(cx, s, listing);
    }
  }
  return div()
      .key(name)
      .cls("blob-container-wrapper")
      .attr("data-container", name)(std::move(row), std::move(form), std::move(list));
}

}  // namespace corvane::screens
