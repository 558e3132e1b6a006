// The settings file's text: what it reads and writes. Where it lives and how it is saved
// is app_config_store.cpp, so that the readers of outside input link without the platform.
#include "services/app/app_config.h"

#include "core/json.h"

namespace corvane {

namespace {

// Which of the file's objects a parse position is in: struct objects refuse a
// repeated key, map objects keep the later value.
enum class Kind { Top, LinksMap, PrefsMap, PayloadsMap, Link, Prefs, Other };

struct Frame {
  Kind kind;
  std::set<std::string> keys;
  std::string last_key;
};

bool is_struct(Kind k) { return k == Kind::Top || k == Kind::Link || k == Kind::Prefs; }

using Opt = std::optional<std::string>;

bool read_opt_string(const Json& obj, const char* key, Opt& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_link(const Json& j, WorkspaceLink& l) {
  if (!j.is_object()) return false;
  auto sub = j.find("subscription_id");
  auto rg = j.find("resource_group");
  if (sub == j.end() || !sub->is_string() || rg == j.end() || !rg->is_string()) return false;
  l.subscription_id = sub->get<std::string>();
  l.resource_group = rg->get<std::string>();
  return read_opt_string(j, "tenant_id", l.tenant_id) && read_opt_string(j, "logic_app_name", l.logic_app_name) &&
         read_opt_string(j, "sb_namespace", l.sb_namespace) && read_opt_string(j, "devops_org", l.devops_org) &&
         read_opt_string(j, "devops_project", l.devops_project);
}

bool read_prefs(const Json& j, GraphPrefs& p) {
  if (!j.is_object()) return false;
  if (!read_opt_string(j, "selected_chain", p.selected_chain)) return false;
  if (auto it = j.find("excluded_nodes"); it != j.end()) {
    if (!it->is_array()) return false;
    for (const auto& n : *it) {
      if (!n.is_string()) return false;
      p.excluded_nodes.insert(n.get<std::string>());
    }
  }
  return true;
}

}  // namespace

std::optional<AppConfig> parse_app_config(std::string_view text) {
  // The file is strict JSON: a byte-order mark is not part of it.
  if (text.starts_with("\xEF\xBB\xBF") || json_depth_error(text)) return std::nullopt;
  std::vector<Frame> stack;
  bool repeated = false;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start: {
        Kind k = Kind::Other;
        if (stack.empty()) {
          k = Kind::Top;
        } else {
          const Frame& parent = stack.back();
          if (parent.kind == Kind::Top) {
            if (parent.last_key == "workspace_links") k = Kind::LinksMap;
            else if (parent.last_key == "graph_prefs") k = Kind::PrefsMap;
            else if (parent.last_key == "last_payloads") k = Kind::PayloadsMap;
          } else if (parent.kind == Kind::LinksMap) {
            k = Kind::Link;
          } else if (parent.kind == Kind::PrefsMap) {
            k = Kind::Prefs;
          }
        }
        stack.push_back({k, {}, {}});
        break;
      }
      case Json::parse_event_t::array_start: stack.push_back({Kind::Other, {}, {}}); break;
      case Json::parse_event_t::key:
        if (!stack.empty()) {
          Frame& f = stack.back();
          std::string key = parsed.get<std::string>();
          if (is_struct(f.kind) && !f.keys.insert(key).second) repeated = true;
          f.last_key = std::move(key);
        }
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated || !j.is_object()) return std::nullopt;

  AppConfig cfg;
  auto recent = j.find("recent_dirs");
  auto links = j.find("workspace_links");
  if (recent == j.end() || !recent->is_array() || links == j.end() || !links->is_object()) return std::nullopt;
  for (const auto& d : *recent) {
    if (!d.is_string()) return std::nullopt;
    cfg.recent_dirs.push_back(d.get<std::string>());
  }
  for (const auto& [ws, lj] : links->items()) {
    WorkspaceLink l;
    if (!read_link(lj, l)) return std::nullopt;
    cfg.workspace_links[ws] = std::move(l);
  }
  if (auto gp = j.find("graph_prefs"); gp != j.end()) {
    if (!gp->is_object()) return std::nullopt;
    for (const auto& [ws, pj] : gp->items()) {
      GraphPrefs p;
      if (!read_prefs(pj, p)) return std::nullopt;
      cfg.graph_prefs[ws] = std::move(p);
    }
  }
  if (!read_opt_string(j, "local_sql_password", cfg.local_sql_password)) return std::nullopt;
  if (!read_opt_string(j, "cosmos_emulator_key", cfg.cosmos_emulator_key)) return std::nullopt;
  if (auto lp = j.find("last_payloads"); lp != j.end()) {
    if (!lp->is_object()) return std::nullopt;
    for (const auto& [ws, inner] : lp->items()) {
      if (!inner.is_object()) return std::nullopt;
      auto& bodies = cfg.last_payloads[ws];
      for (const auto& [wf, body] : inner.items()) {
        if (!body.is_string()) return std::nullopt;
        bodies[wf] = body.get<std::string>();
      }
    }
  }
  return cfg;
}

std::string serialize_app_config(const AppConfig& cfg) {
  Json j = Json::object();
  j["recent_dirs"] = cfg.recent_dirs;
  Json links = Json::object();
  for (const auto& [ws, l] : cfg.workspace_links) {
    Json o = Json::object();
    o["subscription_id"] = l.subscription_id;
    o["resource_group"] = l.resource_group;
    if (l.tenant_id) o["tenant_id"] = *l.tenant_id;
    o["logic_app_name"] = l.logic_app_name ? Json(*l.logic_app_name) : Json(nullptr);
    o["sb_namespace"] = l.sb_namespace ? Json(*l.sb_namespace) : Json(nullptr);
    if (l.devops_org) o["devops_org"] = *l.devops_org;
    if (l.devops_project) o["devops_project"] = *l.devops_project;
    links[ws] = std::move(o);
  }
  j["workspace_links"] = std::move(links);
  if (!cfg.graph_prefs.empty()) {
    Json gp = Json::object();
    for (const auto& [ws, p] : cfg.graph_prefs) {
      Json o = Json::object();
      if (p.selected_chain) o["selected_chain"] = *p.selected_chain;
      if (!p.excluded_nodes.empty()) o["excluded_nodes"] = p.excluded_nodes;
      gp[ws] = std::move(o);
    }
    j["graph_prefs"] = std::move(gp);
  }
  if (!cfg.last_payloads.empty()) {
    Json lp = Json::object();
    for (const auto& [ws, bodies] : cfg.last_payloads) {
      Json o = Json::object();
      for (const auto& [wf, body] : bodies) o[wf] = body;
      lp[ws] = std::move(o);
    }
    j["last_payloads"] = std::move(lp);
  }
  if (cfg.local_sql_password) j["local_sql_password"] = *cfg.local_sql_password;
  if (cfg.cosmos_emulator_key) j["cosmos_emulator_key"] = *cfg.cosmos_emulator_key;
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

void add_recent_dir(AppConfig& cfg, const std::string& dir) {
  std::erase(cfg.recent_dirs, dir);
  cfg.recent_dirs.insert(cfg.recent_dirs.begin(), dir);
  if (cfg.recent_dirs.size() > kMaxRecentDirs) cfg.recent_dirs.resize(kMaxRecentDirs);
}

WorkspaceLink& link_for(AppConfig& cfg, const std::string& workspace) { return cfg.workspace_links[workspace]; }

}  // namespace corvane
