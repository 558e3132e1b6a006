#include "screens/data_panel/blob_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "screens/screen_tasks.h"
#include "services/servicebus/sb_amqp.h"
#include "services/storage/azurite_client.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

namespace {

constexpr std::string_view kKeepMarker = "/.keep";
constexpr const char* kSendContentType = "application/json";

void show_error(const BlobTabState& s, std::string text) { s.blob_status.set(PanelStatus{{std::move(text), true}}); }
void show_ok(const BlobTabState& s, std::string text) { s.blob_status.set(PanelStatus{{std::move(text), false}}); }

// The chosen file's own name, empty when it is not valid text.
std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

asio::awaitable<void> run_blob_send(BlobTabState s, std::string template_name, std::string shown, std::string key) {
  // Looked up again now: the list may have changed since the button was drawn.
  std::optional<std::string> failure;
  std::string queue, body;
  const auto& templates = s.message_templates.peek();
  auto it = std::find_if(templates.begin(), templates.end(),
                         [&](const MessageTemplate& t) { return t.name == template_name; });
  if (it == templates.end()) {
    failure = "template disappeared";
  } else {
    queue = it->queue;
    // The endpoint of the emulator the tab lists, so that {{blobEndpoint}} names it.
    auto rendered = match_message_template(*it, shown, "DEV", azurite_client_settings().base_url);
    if (rendered) body = std::move(*rendered);
    else failure = rendered.error();
  }
  if (failure) {
    show_error(s, fmt::format("Template '{}': {}", template_name, *failure));
  } else {
    auto send = send_queue_message("localhost", queue, body, kSendContentType, local_broker_port());
    auto sent = co_await std::move(send);
    if (sent) {
      record_step(s.recorder, SendMessage{.queue = queue, .body = body, .content_type = kSendContentType});
      show_ok(s, fmt::format("✅ Sent '{}' for {} → {}", template_name, shown, queue));
    } else {
      show_error(s, fmt::format("Send to {} failed: {}", queue, sent.error()));
    }
  }
  drop_mark(s.sending_blobs, key);
}

asio::awaitable<void> run_blob_download(BlobTabState s, std::string shown, std::string container, std::string blob,
                                        std::string key) {
  platform::DialogRequest request;
  request.default_name = shown;
  auto ask = [request] { return platform::file_dialogs()->save_file(request); };
  auto chosen = co_await run_blocking(std::move(ask));
  if (!chosen) {
    show_error(s, fmt::format("❌ download: {}", chosen.error()));
  } else if (*chosen) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    const fs::path path = **chosen;
    auto job = [container, blob, path] { return get_blob(container, blob, path); };
    auto got = co_await run_blocking(std::move(job));
    if (!got) {
      show_error(s, fmt::format("❌ download: {}", got.error()));
    } else if (!*got) {
      show_error(s, fmt::format("❌ download: {}", got->error()));
    } else {
      platform::file_dialogs()->saved(path);
      const std::string dest = decode_utf8_lossy(path_relative_to(path, s.recorder.peek().root));
      record_step(s.recorder, DownloadBlob{.container = container, .blob_name = blob, .dest = dest});
    }
  }
  drop_mark(s.downloading_blobs, key);
}

asio::awaitable<void> run_folder_upload(BlobTabState s, std::string folder, std::string container, std::string key) {
  auto ask = [] { return platform::file_dialogs()->open_file(platform::DialogRequest{}); };
  auto chosen = co_await run_blocking(std::move(ask));
  if (!chosen) {
    show_error(s, fmt::format("❌ upload: {}", chosen.error()));
  } else if (*chosen) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    const fs::path path = **chosen;
    const std::string blob = fmt::format("{}/{}", folder, file_name_text(path));
    auto job = [container, path, blob] { return upload_local_file(container, path, blob); };
    auto sent = co_await run_blocking(std::move(job));
    if (!sent) {
      show_error(s, fmt::format("❌ upload: {}", sent.error()));
    } else if (!*sent) {
      show_error(s, fmt::format("❌ upload: {}", sent->error()));
    } else {
      auto record = record_upload(s.recorder, container, path, blob);
      co_await std::move(record);
    }
    add_mark(s.expanded_containers, container);
    auto relist = relist_container(s, container);
    co_await std::move(relist);
  }
  drop_mark(s.importing_containers, key);
}

asio::awaitable<void> run_folder_rename(BlobTabState s, std::string container, std::string from, std::string to,
                                        std::string key) {
  auto job = [container, from, to] { return rename_blob_folder(container, from, to); };
  auto moved = co_await run_blocking(std::move(job));
  if (!moved) {
    show_error(s, fmt::format("❌ rename task failed: {}", moved.error()));
  } else if (!*moved) {
    show_error(s, fmt::format("❌ rename: {}", moved->error()));
  } else {
    record_step(s.recorder, RenameFolder{.container = container, .from = from, .to = to});
    show_ok(s, fmt::format("✏️ {} → {} ({} blob(s) moved)", from, to, **moved));
  }
  auto relist = relist_container(s, container);
  co_await std::move(relist);
  drop_mark(s.renaming_folders, key);
}

}  // namespace

void add_mark(const Signal<TextSet>& set, const std::string& key) {
  if (set.peek().contains(key)) return;
  set.update([&](TextSet& v) { v.insert(key); });
}

void drop_mark(const Signal<TextSet>& set, const std::string& key) {
  if (!set.peek().contains(key)) return;
  set.update([&](TextSet& v) { v.erase(key); });
}

void replace_container_blobs(const BlobTabState& s, const std::string& container, std::vector<BlobEntry> blobs) {
  const auto& now = s.containers.peek();
  if (!now) return;
  auto it = std::find_if(now->begin(), now->end(), [&](const ContainerListing& c) { return c.name == container; });
  if (it == now->end()) return;
  // A listing that is the same as before changes nothing on the page: no render for it.
  if (it->blobs == blobs) return;
  const auto index = static_cast<std::size_t>(it - now->begin());
  s.containers.update([&](std::optional<std::vector<ContainerListing>>& v) { (*v)[index].blobs = std::move(blobs); });
}

asio::awaitable<void> relist_container(BlobTabState s, std::string container) {
  auto job = [container] { return list_blobs(container); };
  auto listed = co_await run_blocking(std::move(job));
  if (listed && *listed) replace_container_blobs(s, container, std::move(**listed));
}

std::vector<BlobEntry> collect_blob_folders(const std::vector<BlobEntry>& blobs) {
  std::set<std::string_view> names;
  for (const auto& b : blobs) names.insert(b.name);
  std::vector<BlobEntry> rows = blobs;
  std::set<std::string> markers;
  for (const auto& b : blobs) {
    // Every "/" ends a folder prefix; empty parts count, so "/x" gives the folder "".
    for (std::size_t slash = b.name.find('/'); slash != std::string::npos; slash = b.name.find('/', slash + 1)) {
      std::string marker = b.name.substr(0, slash);
      marker += kKeepMarker;
      if (names.contains(marker) || markers.contains(marker)) continue;
      markers.insert(marker);
      rows.push_back(BlobEntry{marker, 0});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const BlobEntry& a, const BlobEntry& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  return rows;
}

bool is_folder_row(std::string_view name) { return name.size() >= kKeepMarker.size() && name.ends_with(kKeepMarker); }

std::string_view row_path(std::string_view name) {
  return is_folder_row(name) ? name.substr(0, name.size() - kKeepMarker.size()) : name;
}

std::string_view row_shown_name(std::string_view name) {
  const std::string_view path = row_path(name);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string row_key(std::string_view container, std::string_view name) {
  return fmt::format("{}/{}", container, row_path(name));
}

std::string blob_size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  const double kib = static_cast<double>(size) / 1024.0;
  if (kib < 1024.0) return fmt::format("{:.1f} KB", kib);
  return fmt::format("{:.1f} MB", kib / 1024.0);
}

std::string folder_rename_destination(std::string_view old_folder, std::string_view typed) {
  std::string_view name = trim(typed);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return {};
  std::string_view base = old_folder;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const auto slash = base.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return fmt::format("{}/{}", base.substr(0, slash), name);
}

const MessageTemplate* claiming_template(const std::vector<MessageTemplate>& templates, std::string_view shown_name) {
  for (const auto& t : templates)
    if (message_template_matches(t, shown_name)) return &t;
  return nullptr;
}

Element blob_row(Scope& cx, const BlobTabState& s, const std::string& container, const BlobEntry& row) {
  Scope* scope = &cx;
  const bool folder = is_folder_row(row.name);
  const std::string path(row_path(row.name));
  const std::string shown(row_shown_name(row.name));
  const std::string key = row_key(container, row.name);
  const char* row_class =
      folder ? "blob-row blob-folder-row" : (contains(row.name, "/") ? "blob-row blob-nested-row" : "blob-row");

  std::vector<Element> parts;
  parts.push_back(span().cls("blob-row-icon")(folder ? "📁" : "📄"));
  parts.push_back(span().cls("blob-name")(shown));
  parts.push_back(span().cls("blob-size")(folder ? std::string() : blob_size_text(row.size)));

  if (const MessageTemplate* tpl = claiming_template(s.message_templates.get(), shown)) {
    const bool sending = s.sending_blobs.get().contains(key);
    parts.push_back(button()
                        .cls("btn btn-small blob-event-btn")
                        .title(fmt::format("Send \"{}\" event for this file to {}", tpl->name, tpl->queue))
                        .disabled(sending)
                        .on_click([scope, s, key, shown, name = tpl->name] {
                          add_mark(s.sending_blobs, key);
                          scope->spawn(run_blob_send(s, name, shown, key));
                        })(sending ? "⚡ …" : "⚡"));
  }

  if (!folder) {
    const bool downloading = s.downloading_blobs.get().contains(key);
    parts.push_back(button()
                        .cls("btn btn-small blob-dl-btn")
                        .title("Download blob")
                        .disabled(downloading)
                        .on_click([scope, s, key, shown, container, blob = row.name] {
                          add_mark(s.downloading_blobs, key);
                          scope->spawn(run_blob_download(s, shown, container, blob, key));
                        })(downloading ? "↓ …" : "↓"));
  } else {
    const bool uploading = s.importing_containers.get().contains(key);
    parts.push_back(button()
                        .cls("btn btn-small blob-folder-upload-btn")
                        .title("Upload a file into this folder")
                        .disabled(uploading)
                        .on_click([scope, s, key, path, container] {
                          add_mark(s.importing_containers, key);
                          scope->spawn(run_folder_upload(s, path, container, key));
                        })(uploading ? "↑ …" : "↑ Upload"));
    const bool renaming = s.renaming_folders.get().contains(key);
    const auto& target = s.rename_target.get();
    if (target && target->first == container && target->second == path) {
      parts.push_back(input()
                          .cls("blob-rename-input")
                          .attr("type", "text")
                          .value(s.rename_text.get())
                          .on_input([s](const Event& e) { s.rename_text.set(e.value); }));
      parts.push_back(button()
                          .cls("btn btn-small")
                          .title("Apply rename")
                          .disabled(renaming)
                          .on_click([scope, s, key, path, container] {
                            std::string to = folder_rename_destination(path, s.rename_text.peek());
                            s.rename_target.set(std::nullopt);
                            add_mark(s.renaming_folders, key);
                            scope->spawn(run_folder_rename(s, container, path, std::move(to), key));
                          })(renaming ? "…" : "✓"));
      parts.push_back(button().cls("btn btn-small").title("Cancel rename").on_click([s] {
        s.rename_target.set(std::nullopt);
      })("✗"));
    } else {
      parts.push_back(button()
                          .cls("btn btn-small blob-rename-btn")
                          .title("Rename this folder (copies then deletes — blob storage has no real folders)")
                          .disabled(renaming)
                          .on_click([s, shown, path, container] {
                            s.rename_text.set(shown);
                            s.rename_target.set(std::make_pair(container, path));
                          })(renaming ? "✏️ …" : "✏️"));
    }
  }
  return div().key(row.name).cls(row_class).title(path)(std::move(parts));
}

}  // namespace corvane::screens
