/*
 * Prepares the files that Docker Compose and the Service Bus emulator start from, and edits the
 * queue list between starts. A start scans the project for queues, merges in those of the previous
 * Config.json, caps the list and writes the compose file and then Config.json into one private
 * folder. Adding a queue and listing the extra ones work on that same Config.json, so it is the
 * state shared between runs: a queue added by hand survives the next start because it is read back
 * and carried over. Adding needs a Config.json that an earlier start has written.
 */
#include "core/fs.h"
#include "core/text.h"
#include "platform/folders.h"
#include "services/servicebus/sb_testing.h"
#include "services/app/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// The text inside a YAML double-quoted scalar that compose reads back as `s`
// ("$" would start a compose variable).
std::string yaml_quoted_inner(std::string_view s) {
  // For example, a$"b becomes a$$\"b: YAML removes the backslash, then compose turns the doubled
  // dollar back into one.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The name goes into the JSON text unescaped, so it must have passed is_valid_emulator_queue_name,
// which admits neither quotes nor backslashes. Doubled braces are fmt's way of writing a literal
// brace.
std::string queue_entry(const EmulatorQueue& q) {
  return fmt::format("          {{\n"
                     "            \"Name\": \"{}\",\n"
                     "            \"Properties\": {{\n"
                     "              \"DeadLetteringOnMessageExpiration\": false,\n"
                     "              \"DefaultMessageTimeToLive\": \"PT1H\",\n"
                     "              \"LockDuration\": \"PT5M\",\n"
                     "              \"MaxDeliveryCount\": 10,\n"
                     "              \"RequiresDuplicateDetection\": false,\n"
                     "              \"RequiresSession\": {}\n"
                     "            }}\n"
                     "          }}",
                     q.name, q.requires_session ? "true" : "false");
}

// UserConfig.Namespaces[0] of a parsed Config.json, or null.
Json* first_namespace(Json& doc) {
  // The result points into `doc`, so it is usable only while that document lives and its arrays
  // are not reshaped. Each level is checked for its type first, because a hand-edited file can
  // have any shape.
  if (!doc.is_object()) return nullptr;
  auto uc = doc.find("UserConfig");
  if (uc == doc.end() || !uc->is_object()) return nullptr;
  auto nss = uc->find("Namespaces");
  if (nss == uc->end() || !nss->is_array() || nss->empty()) return nullptr;
  return &(*nss)[0];
}

// Hands out the array itself, not a copy, so add_emulator_queue can append to it and then write
// the whole document back. Null covers every unexpected shape; each caller decides whether that is
// an error or simply no queues.
Json* namespace_queues(Json& doc) {
  Json* ns = first_namespace(doc);
  if (!ns || !ns->is_object()) return nullptr;
  auto q = ns->find("Queues");
  if (q == ns->end() || !q->is_array()) return nullptr;
  return &*q;
}

// An error from the permission step is returned although the new text is already on disk, so a
// failure does not mean the old content is still there.
std::expected<void, std::string> write_private(const fs::path& p, std::string_view text) {
  if (auto w = write_file_atomic(p, text, kPrivateFile); !w) return w;
  std::error_code ec;
  fs::permissions(p, kPrivateFile, ec);  // a file of an older start may have been wider
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Carries the queues of an earlier Config.json over into `list`, or deletes a file
// written for another namespace or an older logging layout.
void carry_over(std::vector<EmulatorQueue>& list) {
  auto path = sb_emulator_config_file();
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto text = read_file(path);
  if (!text) return;
  auto doc = parse_json(*text);
  if (!doc) return;
  Json* ns = first_namespace(*doc);
  // `contains` has to come before the index: on a non-const object, operator[] would insert a null
  // "Name" instead of reporting that it is absent. A namespace without a string name does not
  // count as foreign.
  bool foreign = ns && ns->is_object() && ns->contains("Name") && (*ns)["Name"].is_string() &&
                 (*ns)["Name"].get<std::string>() != kSbEmulatorNamespace;
  bool old_logging = false;
  if (doc->is_object() && doc->contains("UserConfig") && (*doc)["UserConfig"].is_object()) {
    const Json& uc = (*doc)["UserConfig"];
    // The older layout is recognised by a "LoggingConfig" object with no "Logging" object beside
    // it; a file that has both is kept.
    old_logging = uc.contains("LoggingConfig") && uc["LoggingConfig"].is_object() &&
                  !(uc.contains("Logging") && uc["Logging"].is_object());
  }
  // The queues of such a file are given up along with it, so `list` keeps just what the caller put
  // in.
  if (foreign || old_logging) {
    fs::remove(path, ec);
    return;
  }
  Json* queues = namespace_queues(*doc);
  if (!queues) return;
  for (const auto& entry : *queues) {
    // Malformed entries are passed over one by one, so a single bad entry does not lose the rest.
    if (!entry.is_object() || !entry.contains("Name") || !entry["Name"].is_string()) continue;
    std::string name(trim(entry["Name"].get<std::string>()));
    if (!is_valid_emulator_queue_name(name)) continue;
    // An entry already in `list` wins. A queue that a workflow trigger now reads with sessions
    // therefore keeps that setting, even if the earlier file said false.
    if (std::any_of(list.begin(), list.end(), [&](const EmulatorQueue& q) { return q.name == name; })) continue;
    bool session = false;
    if (entry.contains("Properties") && entry["Properties"].is_object()) {
      const Json& props = entry["Properties"];
      if (props.contains("RequiresSession") && props["RequiresSession"].is_boolean())
        session = props["RequiresSession"].get<bool>();
    }
    // Name and session flag are what survives from an old entry; queue_entry writes the other
    // properties anew with its fixed values.
    list.push_back({name, session});
  }
}

}  // namespace

// In the private data folder: the shared temporary folder lets anyone plant a link there.
fs::path sb_emulator_dir() { return platform::app_data_dir() / std::string(kSbComposeProject); }
fs::path sb_compose_file() { return sb_emulator_dir() / "docker-compose.yml"; }
fs::path sb_emulator_config_file() { return sb_emulator_dir() / "Config.json"; }

std::string sb_compose_text(const fs::path& folder, std::string_view sql_password) {
  // The same escaped password goes to both containers through {1}; the emulator logs in to the SQL
  // container with it, so the two must not differ.
  auto password = yaml_quoted_inner(sql_password);
  auto volume = replace_all(folder.string(), "\\", "/");
  return fmt::format("name: vesk-sb-emulator\n"
                     "services:\n"
                     "  sqledge:\n"
                     "    container_name: vesk-sqledge\n"
                     "    image: {0}\n"
                     "    environment:\n"
                     "      ACCEPT_EULA: \"Y\"\n"
                     "      MSSQL_SA_PASSWORD: \"{1}\"\n"
                     "    healthcheck:\n"
                     "      test: [\"CMD-SHELL\", \"bash -c 'echo > /dev/tcp/127.0.0.1/1433' 2>/dev/null\"]\n"
                     "      interval: 10s\n"
                     "      timeout: 5s\n"
                     "      retries: 15\n"
                     "      start_period: 30s\n"
                     "    networks: [sbnet]\n"
                     "\n"
                     "  emulator:\n"
                     "    container_name: vesk-sb-emulator\n"
                     "    image: {2}\n"
                     "    volumes:\n"
                     "      - {3}:/ServiceBus_Emulator/ConfigFiles\n"
                     "    ports:\n"
                     "      - \"127.0.0.1:{4}:{4}\"\n"
                     "    environment:\n"
                     "      SQL_SERVER: sqledge\n"
                     "      MSSQL_SA_PASSWORD: \"{1}\"\n"
                     "      ACCEPT_EULA: \"Y\"\n"
                     "    depends_on:\n"
                     "      sqledge:\n"
                     "        condition: service_healthy\n"
                     "    networks: [sbnet]\n"
                     "\n"
                     "networks:\n"
                     "  sbnet:\n",
                     kSqlEdgeImage, password, kSbEmulatorImage, volume, kSbAmqpPort);
}

// Entries are joined with commas between them and none after the last, as JSON demands. The
// namespace written here must equal kSbEmulatorNamespace, or carry_over would take the file for a
// foreign one at the next start and delete it.
std::string sb_config_text(const std::vector<EmulatorQueue>& queues) {
  std::string entries;
  for (std::size_t i = 0; i < queues.size(); ++i) {
    if (i > 0) entries += ",\n";
    entries += queue_entry(queues[i]);
  }
  return fmt::format("{{\n"
                     "  \"UserConfig\": {{\n"
                     "    \"Namespaces\": [\n"
                     "      {{\n"
                     "        \"Name\": \"sbemulatorns\",\n"
                     "        \"Queues\": [\n"
                     "{}\n"
                     "        ]\n"
                     "      }}\n"
                     "    ],\n"
                     "    \"Logging\": {{\n"
                     "      \"Type\": \"Console\"\n"
                     "    }}\n"
                     "  }}\n"
                     "}}",
                     entries);
}

// Surrounding blanks are ignored, so a caller that stores the name has to trim it as well. "a/b.c"
// passes; "a." fails on its last character, and a single letter or digit is enough.
bool is_valid_emulator_queue_name(std::string_view name) {
  auto t = trim(name);
  if (t.empty()) return false;
  if (!is_ascii_alnum(t.front()) || !is_ascii_alnum(t.back())) return false;
  for (char c : t) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-' && c != '.' && c != '/') return false;
  }
  return true;
}

std::expected<void, std::string> write_sb_emulator_files(const fs::path& root, const SbLogSink& log) {
  auto [ns, refs] = scan_sb_queue_refs(root);
  std::vector<EmulatorQueue> selected;
  for (const auto& ref : refs) {
    std::string name(trim(ref.queue));
    // Names still holding an expression, such as "@parameters('q')", are unknown until the
    // workflow runs. They are skipped before the validity check so that they raise no warning.
    if (name.empty() || name.find_first_of("@?[") != std::string::npos) continue;
    if (!is_valid_emulator_queue_name(name)) {
      log(fmt::format("⚠ Skipping invalid queue name '{}' (does not match SB naming rules)", name), LogLevel::Warning);
      continue;
    }
    if (std::any_of(selected.begin(), selected.end(), [&](const EmulatorQueue& q) { return q.name == name; })) continue;
    selected.push_back({name, ref.session});
  }

  auto dir = sb_emulator_dir();
  // The folder has to exist with its private mode before the compose file, which holds the SQL
  // password, is written into it.
  if (auto made = ensure_private_folder(dir); !made) return made;
  if (auto w = write_private(sb_compose_file(), sb_compose_text(dir, current_local_sql_password())); !w) return w;

  std::vector<EmulatorQueue> list = selected;
  // Workflow queues are already at the front and carried-over ones are appended behind them. The
  // cut below takes from the end, so older queues go first: with 3 workflow queues and 49 others,
  // the last 2 of the 52 are dropped.
  carry_over(list);
  // Reached when neither the workflows nor an earlier file gave a queue; the emulator then still
  // gets one.
  if (list.empty()) list.push_back({std::string(kSbDefaultQueue), false});
  std::vector<std::string> dropped;
  if (list.size() > kSbMaxQueues) {
    // The names are collected before the resize destroys them, since the warning below lists them.
    for (auto it = list.begin() + kSbMaxQueues; it != list.end(); ++it) dropped.push_back(it->name);
    list.resize(kSbMaxQueues);
  }
  if (auto w = write_private(sb_emulator_config_file(), sb_config_text(list)); !w) return w;

  auto join = [](const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
  };
  if (!dropped.empty()) {
    log(fmt::format("⚠ Config.json held more than {} queues (the emulator's hard limit) — dropped {} carried over "
                    "from previous runs: {}. Workflow-detected queues were kept. Use the emulator reset to clear "
                    "the accumulated list.",
                    kSbMaxQueues, dropped.size(), join(dropped)),
        LogLevel::Warning);
  }
  log(fmt::format("✅ Config.json written to {} (namespace: sbemulatorns, logging: Console)", dir.string()),
      LogLevel::Info);
  // Names the workflow queues alone; carried-over ones and the default are not reported here.
  if (!selected.empty()) {
    std::vector<std::string> names;
    for (const auto& q : selected) names.push_back(q.name);
    log(fmt::format("Pre-creating queues: {}", join(names)), LogLevel::Info);
  }
  return {};
}

std::expected<bool, std::string> add_emulator_queue(std::string_view raw_name) {
  std::string name(trim(raw_name));
  if (!is_valid_emulator_queue_name(name)) {
    return std::unexpected(fmt::format("Invalid queue name '{}': must start and end with a letter or digit, interior "
                                       "chars may be letters, digits, '_', '-', '.', or '/'.",
                                       name));
  }
  // Reads, changes and rewrites the whole document, so keys this code does not know are preserved.
  auto text = read_file(sb_emulator_config_file());
  if (!text) return std::unexpected(fmt::format("Could not read config.json: {}", text.error()));
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(fmt::format("Could not parse config.json: {}", doc.error().message));
  Json* queues = namespace_queues(*doc);
  if (!queues) return std::unexpected(std::string("Unexpected config.json shape"));
  // The comparison is exact and case-sensitive. A queue already present returns false before
  // anything is written, leaving the file untouched.
  for (const auto& entry : *queues) {
    if (entry.is_object() && entry.contains("Name") && entry["Name"].is_string() &&
        entry["Name"].get<std::string>() == name)
      return false;
  }
  Json props = Json::object();
  props["DeadLetteringOnMessageExpiration"] = false;
  props["DefaultMessageTimeToLive"] = "PT1H";
  props["LockDuration"] = "PT1M";
  props["MaxDeliveryCount"] = 10;
  props["RequiresDuplicateDetection"] = false;
  // A queue added by hand starts without sessions; if a session trigger names it later, the next
  // start sets the flag from the workflow.
  props["RequiresSession"] = false;
  Json entry = Json::object();
  entry["Name"] = name;
  entry["Properties"] = std::move(props);
  queues->push_back(std::move(entry));
  if (auto w = write_private(sb_emulator_config_file(), json_pretty(*doc)); !w)
    return std::unexpected(fmt::format("Could not write config.json: {}", w.error()));
  return true;
}

// A missing, unparsable or oddly shaped Config.json gives an empty list, which the caller cannot
// tell from having no extra queues.
std::vector<std::string> emulator_only_queues(const std::vector<std::string>& known) {
  std::vector<std::string> out;
  auto text = read_file(sb_emulator_config_file());
  if (!text) return out;
  auto doc = parse_json(*text);
  if (!doc) return out;
  Json* queues = namespace_queues(*doc);
  if (!queues) return out;
  for (const auto& entry : *queues) {
    if (!entry.is_object() || !entry.contains("Name") || !entry["Name"].is_string()) continue;
    auto name = entry["Name"].get<std::string>();
    if (name == kSbDefaultQueue) continue;
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    out.push_back(name);
  }
  return out;
}

// The arguments stay separate elements and no shell line is built, so blanks in a path need no
// quoting. {"up", "-d"} becomes compose, up, -d.
platform::Command sb_compose_command(const std::vector<std::string>& args) {
  std::vector<std::string> full{"compose"};
  full.insert(full.end(), args.begin(), args.end());
  return docker_command(full);
}

}  // namespace corvane
