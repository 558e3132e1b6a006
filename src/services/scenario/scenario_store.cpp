#include "services/scenario/scenario_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "services/scenario/json_reader.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using scenario_detail::Node;
using scenario_detail::Reader;
using scenario_detail::ReadError;

void read_steps(Reader& r, std::vector<Step>& steps) {
  r.skip_ws();
  if (r.peek() != '[') {
    const Node other = r.value();
    throw ReadError{scenario_detail::invalid_type(other, "a sequence", r.where())};
  }
  r.array([&] { steps.push_back(scenario_detail::read_step(r, true)); });
}

Scenario read_scenario(Reader& r) {
  Scenario sc;
  r.skip_ws();
  if (r.peek() == '{') {
    bool name = false, description = false, vars = false, steps = false;
    auto once = [&](bool& seen, const std::string& key) {
      if (seen) r.fail(fmt::format("duplicate field `{}`", key));
      seen = true;
    };
    r.object([&](std::string key) {
      if (key == "name") {
        once(name, key);
        const Node v = r.value();
        sc.name = scenario_detail::to_text(v, r.where());
      } else if (key == "description") {
        once(description, key);
        const Node v = r.value();
        sc.description = scenario_detail::to_text(v, r.where());
      } else if (key == "vars") {
        once(vars, key);
        const Node v = r.value();
        sc.vars = scenario_detail::to_text_map(v, r.where());
      } else if (key == "steps") {
        once(steps, key);
        read_steps(r, sc.steps);
      } else {
        r.value();  // other members are checked as JSON and dropped
      }
    });
    if (!name) r.fail("missing field `name`");
    if (!steps) r.fail("missing field `steps`");
    return sc;
  }
  if (r.peek() == '[') {
    std::size_t count = 0;
    r.array([&] {
      const std::size_t k = count++;
      if (k == 3) {
        read_steps(r, sc.steps);
        return;
      }
      const Node v = r.value();  // read before its position is taken
      if (k == 0) sc.name = scenario_detail::to_text(v, r.where());
      else if (k == 1) sc.description = scenario_detail::to_text(v, r.where());
      else if (k == 2) sc.vars = scenario_detail::to_text_map(v, r.where());
    });
    if (count != 4) r.fail(fmt::format("invalid length {}, expected struct Scenario with 4 elements", count));
    return sc;
  }
  const Node other = r.value();
  throw ReadError{scenario_detail::invalid_type(other, "struct Scenario", r.where())};
}

// Path components as a path comparison sees them: repeated and trailing separators and
// inner "." components do not count.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string s = c.string();
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));  // a dangling link counts: it must not be written through
}

std::string errno_text(int e) { return std::generic_category().message(e); }

using Visited = std::set<std::pair<dev_t, ino_t>>;

void walk(const fs::path& folder, std::vector<Scenario>& scenarios, std::vector<std::string>& errors,
          Visited& visited) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  // A link back to a folder already read (a cycle) would otherwise recurse forever.
  if (!visited.emplace(st.st_dev, st.st_ino).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = folder / it->path().filename();
    std::error_code dir_ec;
    if (fs::is_directory(path, dir_ec)) {
      walk(path, scenarios, errors, visited);
      continue;
    }
    if (path.extension() != ".json") continue;
    auto sc = load_scenario(path);
    if (sc) scenarios.push_back(std::move(*sc));
    else errors.push_back(fmt::format("{}: {}", path.string(), sc.error()));
  }
}

}  // namespace

fs::path scenario_store_dir(const fs::path& workspace) { return workspace / ".corvane/scenarios"; }

std::expected<Scenario, std::string> parse_scenario_text(std::string_view text) {
  try {
    Reader r(text);
    Scenario sc = read_scenario(r);
    r.end();
    return sc;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

std::expected<Scenario, std::string> load_scenario(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto sc = parse_scenario_text(*text);
  if (!sc) return std::unexpected(sc.error());
  sc->source_path = path;
  return sc;
}

std::string scenario_to_text(const Scenario& scenario) {
  Json out = Json::object();
  out["name"] = scenario.name;
  out["description"] = scenario.description;
  Json vars = Json::object();
  for (const auto& [k, v] : scenario.vars) vars[k] = v;
  out["vars"] = std::move(vars);
  Json steps = Json::array();
  for (const auto& s : scenario.steps) steps.push_back(step_to_json(s));
  out["steps"] = std::move(steps);
  return json_pretty(out) + "\n";
}

std::expected<void, std::string> save_scenario(const Scenario& scenario) {
  if (scenario.source_path.empty()) return std::unexpected(std::string("scenario has no source path"));
  const fs::path parent = scenario.source_path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return write_file_atomic(scenario.source_path, scenario_to_text(scenario));
}

void load_scenario_dir(const fs::path& folder, std::vector<Scenario>& scenarios, std::vector<std::string>& errors) {
  Visited visited;
  walk(folder, scenarios, errors, visited);
}

ScenarioListing list_scenarios(const fs::path& workspace) {
  ScenarioListing out;
  load_scenario_dir(scenario_store_dir(workspace), out.scenarios, out.errors);
  struct Key {
    std::optional<std::string> group;
    std::string name;
  };
  std::vector<std::pair<Key, Scenario>> keyed;
  keyed.reserve(out.scenarios.size());
  for (auto& sc : out.scenarios) {
    Key k{scenario_group_label(workspace, sc), to_lower_unicode(sc.name)};
    keyed.emplace_back(std::move(k), std::move(sc));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first.group != b.first.group) return a.first.group < b.first.group;  // none sorts first
    return a.first.name < b.first.name;
  });
  out.scenarios.clear();
  for (auto& [k, sc] : keyed) out.scenarios.push_back(std::move(sc));
  return out;
}

std::optional<std::string> scenario_group_label(const fs::path& workspace, const Scenario& scenario) {
  const auto store = components(scenario_store_dir(workspace));
  const auto path = components(scenario.source_path);
  if (path.size() < store.size() || !std::equal(store.begin(), store.end(), path.begin())) return std::nullopt;
  if (path.size() <= store.size() + 1) return std::nullopt;
  std::string label;
  for (std::size_t i = store.size(); i + 1 < path.size(); ++i) {
    if (!label.empty()) label += " / ";
    label += path[i];
  }
  return decode_utf8_lossy(label);
}

std::string scenario_file_slug(std::string_view name) {
  const std::string lower = to_lower_unicode(trim(name));
  std::string stem;
  for (std::size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) stem += static_cast<char>(c);
    else if (stem.empty() || stem.back() != '-') stem += '-';
    i += len;
  }
  const auto b = stem.find_first_not_of('-');
  if (b == std::string::npos) return "scenario";
  return stem.substr(b, stem.find_last_not_of('-') - b + 1);
}

fs::path unique_scenario_path(const fs::path& folder, std::string_view name) {
  const std::string slug = scenario_file_slug(name);
  fs::path candidate = folder / fmt::format("{}.json", slug);
  for (unsigned n = 2; something_at(candidate); ++n) candidate = folder / fmt::format("{}-{}.json", slug, n);
  return candidate;
}

std::expected<Scenario, std::string> rename_scenario(const Scenario& scenario, std::string_view new_name) {
  Scenario copy = scenario;
  copy.name = std::string(trim(new_name));
  const std::string stem = scenario.source_path.stem().string();
  if (scenario_file_slug(copy.name) != stem) {
    fs::path folder = scenario.source_path.parent_path();
    if (folder.empty()) folder = ".";
    copy.source_path = unique_scenario_path(folder, copy.name);
  }
  if (auto saved = save_scenario(copy); !saved) return std::unexpected(saved.error());
  if (components(copy.source_path) != components(scenario.source_path)) {
    std::error_code ec;
    fs::remove(scenario.source_path, ec);  // a failure leaves both files, which the next listing shows
  }
  return copy;
}

std::expected<void, std::string> delete_scenario_file(const Scenario& scenario) {
  std::error_code ec;
  const auto st = fs::symlink_status(scenario.source_path, ec);
  if (fs::is_directory(st)) return std::unexpected(errno_text(EISDIR));
  if (!fs::remove(scenario.source_path, ec)) return std::unexpected(ec ? ec.message() : errno_text(ENOENT));
  return {};
}

}  // namespace corvane
