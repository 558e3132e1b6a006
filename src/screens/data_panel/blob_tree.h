#pragma once
// The Blob tab's state and the two blocks it draws per container: the container panel
// (expand, count, import form, clear with confirmation) and the blob tree's rows (files
// and virtual folders with download, upload, rename and the "⚡" template send).
//
// Every signal belongs to the Blob tab, which creates them and hands this record down;
// the panels and rows keep no state of their own. Their tasks run bound to the tab, with
// every storage call and dialog on the blocking pool, and report in the data panel's
// status line only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screens/data_panel/data_panel_tabs.h"
#include "services/scenario/recorder.h"
#include "services/storage/azurite_client.h"
#include "services/workflows/msg_template.h"
#include "ui/component.h"

namespace corvane::screens {

using TextSet = std::set<std::string>;

// A file chosen in a dialog: its path as shown (bytes that are no UTF-8 replaced) and
// the path itself, by which the file is read.
struct PickedFile {
  std::string text;
  std::filesystem::path path;
  bool operator==(const PickedFile&) const = default;
};

struct BlobTabState {
  ui::Signal<std::optional<std::vector<ContainerListing>>> containers;
  ui::Signal<bool> loading;
  // Busy marks: container names, and row keys ("{container}/{path}") for row actions.
  ui::Signal<TextSet> clearing_containers;
  ui::Signal<TextSet> importing_containers;
  ui::Signal<TextSet> downloading_blobs;
  ui::Signal<bool> creating;
  ui::Signal<TextSet> expanded_containers;
  // The filter typed above each expanded container's rows, by container.
  ui::Signal<std::map<std::string, std::string>> blob_filters;
  ui::Signal<std::string> new_container_name;
  ui::Signal<std::optional<std::string>> clear_confirm;
  ui::Signal<std::vector<MessageTemplate>> message_templates;
  ui::Signal<TextSet> sending_blobs;
  ui::Signal<std::optional<std::pair<std::string, std::string>>> rename_target;  // container, folder path
  ui::Signal<std::string> rename_text;
  ui::Signal<TextSet> renaming_folders;
  ui::Signal<std::optional<std::string>> import_target;
  ui::Signal<std::optional<PickedFile>> import_file;
  ui::Signal<std::string> import_path;
  // Not the tab's own: the data panel's status line and the window's recorder.
  ui::Signal<PanelStatus> blob_status;
  RecorderSignal recorder;
  // The tree's rows of each container's listing, made again only when the listing
  // changes: the tab renders on every switch to it and every status, and a pass that
  // sorts thousands of blobs each time would be most of such a render.
  struct TreeRows {
    std::vector<BlobEntry> listing;
    std::shared_ptr<const std::vector<BlobEntry>> rows;
  };
  std::shared_ptr<std::map<std::string, TreeRows>> tree_rows = std::make_shared<std::map<std::string, TreeRows>>();
};

// --- the tree's rows ----------------------------------------------------------------------

// Every blob plus a "{folder}/.keep" marker row (size 0) for each folder that has no
// marker blob, sorted by name byte by byte.
std::vector<BlobEntry> collect_blob_folders(const std::vector<BlobEntry>& blobs);

// A row named "{folder}/.keep" (at least 6 bytes) stands for the folder.
bool is_folder_row(std::string_view name);
// The folder path of a folder row, the whole name of a file row.
std::string_view row_path(std::string_view name);
// The part of the path after its last "/".
std::string_view row_shown_name(std::string_view name);
std::string row_key(std::string_view container, std::string_view name);
// "1023 B", "1.5 KB", "5120.0 MB".
std::string blob_size_text(std::uint64_t size);
// The folder a rename moves `old_folder` to: the typed name (blanks and outer "/" gone)
// under the old folder's parent; empty when the typed name is.
std::string folder_rename_destination(std::string_view old_folder, std::string_view typed);
// The first template whose pattern finds a match in the row's shown name.
const MessageTemplate* claiming_template(const std::vector<MessageTemplate>& templates, std::string_view shown_name);

// One row of an expanded container.
ui::Element blob_row(ui::Scope& cx, const BlobTabState& s, const std::string& container, const BlobEntry& row);

// --- the container panel ------------------------------------------------------------------

// A typed destination path as a blob name: parts between "/" trimmed, empty parts dropped.
std::string normalize_blob_path(std::string_view text);

// Blobs per pass of a clear: each pass deletes them side by side on the blocking pool
// (delete_blobs), and the status line counts them as passes end.
inline constexpr std::size_t kClearBatch = 256;

ui::Element container_panel(ui::Scope& cx, const BlobTabState& s, const ContainerListing& listing);

// Replaces the blobs of the first listed container of that name (nothing when none is).
void replace_container_blobs(const BlobTabState& s, const std::string& container, std::vector<BlobEntry> blobs);
// Lists the container again on the blocking pool and shows the result; a failure changes nothing.
boost::asio::awaitable<void> relist_container(BlobTabState s, std::string container);

void add_mark(const ui::Signal<TextSet>& set, const std::string& key);
void drop_mark(const ui::Signal<TextSet>& set, const std::string& key);

}  // namespace corvane::screens
