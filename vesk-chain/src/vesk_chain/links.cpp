#include "vesk_chain/links.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The last named component of `p`, ignoring trailing separators; empty for a root.
std::string last_component(const fs::path& p) {
  std::string last;
  for (const auto& part : p.relative_path()) {
    const std::string s = part.string();
    if (!s.empty()) last = s;
  }
  if (last == "." || last == "..") return {};
  return last;
}

// The read of the links file: its text, absent when there is no file, or the read error.
struct FileRead {
  bool exists = false;
  std::expected<std::string, std::string> text = std::unexpected(std::string());
};

FileRead read_text_file(const fs::path& p) {
  FileRead r;
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) return r;
  r.exists = true;
  if (fs::is_directory(p, ec)) {
    r.text = std::unexpected(std::string(std::strerror(EISDIR)));
    return r;
  }
  auto bytes = read_file(p);
  if (!bytes) {
    r.text = std::unexpected(bytes.error());
  } else if (!is_valid_utf8(*bytes)) {
    r.text = std::unexpected(std::string("not UTF-8 text"));
  } else {
    r.text = std::move(*bytes);
  }
  return r;
}

// Moves an unreadable links file to "<file>.unreadable-<time>" so that nothing
// later writes over what the user may still want.
std::expected<fs::path, std::string> keep_aside(const fs::path& p) {
  const auto stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
  fs::path aside = p;
  aside += ".unreadable-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found && n < 100; ++n) {
    aside = p;
    aside += fmt::format(".unreadable-{}-{}", stamp, n);
  }
  fs::rename(p, aside, ec);
  if (ec) return std::unexpected(ec.message());
  return aside;
}

// The first "<file>.unreadable-…" beside `p`, if there is one.
std::optional<fs::path> kept_aside_copy(const fs::path& p) {
  const std::string prefix = p.filename().string() + ".unreadable-";
  std::error_code ec;
  for (auto it = fs::directory_iterator(p.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return it->path();
  }
  return std::nullopt;
}

}  // namespace

std::string sanitize_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';
      // One "-" per character: skip the continuation bytes of a multi-byte one.
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string workspace_chain_stem(const fs::path& project_dir) {
  std::error_code ec;
  fs::path resolved = fs::canonical(project_dir, ec);
  if (ec) resolved = project_dir;
  const std::string text = decode_utf8_lossy(resolved.string());
  const auto upper = static_cast<std::uint32_t>(fnv1a64(text) >> 32);
  std::string name = decode_utf8_lossy(last_component(resolved));
  if (name.empty()) name = "project";
  return fmt::format("{}-{:08x}", sanitize_folder_name(name), upper);
}

fs::path chain_links_path(const fs::path& project_dir) {
  const char* home = std::getenv("HOME");
  const fs::path base = home != nullptr ? fs::path(home) : fs::path(".");
  return base / ".vesk" / "chains" / fmt::format("{}.txt", workspace_chain_stem(project_dir));
}

std::vector<std::string> parse_chain_links(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    out.emplace_back(line);
  }
  return out;
}

std::expected<void, std::string> write_chain_links(const fs::path& project_dir, std::string_view text) {
  const fs::path path = chain_links_path(project_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return write_file_atomic(path, text);
}

ChainLinks load_chain_links(const fs::path& project_dir) {
  ChainLinks result;
  const fs::path path = chain_links_path(project_dir);
  FileRead home = read_text_file(path);
  if (home.exists) {
    if (home.text) {
      result.links = parse_chain_links(*home.text);
      return result;
    }
    // The file was there, so any migration is long done: leave the older
    // file alone and keep this one aside for the user to repair.
    if (auto aside = keep_aside(path)) {
      result.messages.push_back(fmt::format("Could not read {}: {} — kept it as {}; no manual links used",
                                            path.string(), home.text.error(), aside->string()));
    } else {
      result.messages.push_back(fmt::format("Could not read {}: {} — left it in place ({}); no manual links used",
                                            path.string(), home.text.error(), aside.error()));
    }
    return result;
  }

  const fs::path older = project_dir / ".vesk-chain";
  FileRead repo = read_text_file(older);
  if (!repo.exists || !repo.text) return result;
  // A links file kept aside earlier is newer than the repo copy: bringing that copy back
  // would silently stand in for the links the user is to repair.
  if (auto kept = kept_aside_copy(path)) {
    result.messages.push_back(fmt::format("{} is kept aside as {}; the older {} is not used in its place — repair "
                                          "the kept file and rename it to {}, or delete it",
                                          path.filename().string(), kept->string(), older.string(), path.string()));
    return result;
  }
  if (auto w = write_chain_links(project_dir, *repo.text)) {
    result.messages.push_back(
        fmt::format("Migrated repo {} to tool home {} — the repo copy can be deleted.", older.string(), path.string()));
  } else {
    result.messages.push_back(
        fmt::format("Found repo {} but could not migrate to tool home: {}", older.string(), w.error()));
  }
  result.links = parse_chain_links(*repo.text);
  return result;
}

ChainLinkParts split_chain_link(std::string_view line) {
  ChainLinkParts parts;
  const std::size_t arrow = line.find("->");
  if (arrow == std::string_view::npos) return parts;
  parts.ok = true;
  parts.source = trim(line.substr(0, arrow));
  const std::string_view rest = line.substr(arrow + 2);
  const std::size_t colon = rest.find(':');
  parts.target = trim(rest.substr(0, colon));
  parts.label = colon == std::string_view::npos ? std::string_view("manual") : trim(rest.substr(colon + 1));
  return parts;
}

std::vector<std::string> validate_chain_links(const std::vector<std::string>& links,
                                              const std::vector<std::string>& workflow_names) {
  const std::set<std::string_view> known(workflow_names.begin(), workflow_names.end());
  std::vector<std::string> messages;
  for (const std::string& line : links) {
    const ChainLinkParts parts = split_chain_link(line);
    if (!parts.ok) {
      messages.push_back(fmt::format("Malformed link (expected Source->Target:label): {}", line));
      continue;
    }
    if (!known.contains(parts.source)) {
      messages.push_back(fmt::format("Link references unknown workflow '{}': {}", parts.source, line));
    }
    if (!known.contains(parts.target)) {
      messages.push_back(fmt::format("Link references unknown workflow '{}': {}", parts.target, line));
    }
  }
  return messages;
}

}  // namespace corvane
