// Setup state of a project and the operations that bring it to Ready.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "services/azure_cli/az_cli.h"
#include "services/azure_cli/resources.h"
#include "services/project/connections_patch.h"
#include "services/project/local_settings.h"
#include "services/project/project_json.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::string_view kStorageEndpointDomain = "core.windows.net";
constexpr const char* kCoordinateNames[] = {"WEBSITE_SITE_NAME", "WORKFLOWS_SUBSCRIPTION_ID",
                                            "WORKFLOWS_RESOURCE_GROUP_NAME"};

std::string read_or_empty(const fs::path& p) {
  auto text = read_file(p);
  return text ? std::move(*text) : std::string();
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool is_nonempty_string(const Json& values, const char* name) {
  auto it = values.find(name);
  return it != values.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::vector<std::string> appsetting_references(const Json& connections) {
  static const RE2 pattern(R"(@\{?appsetting\('([^']+)'\)\}?)");
  std::vector<std::string> refs;
  const std::string text = json_compact(connections);
  re2::StringPiece input(text);
  std::string name;
  while (RE2::FindAndConsume(&input, pattern, &name)) {
    if (!contains(refs, name)) refs.push_back(name);
  }
  return refs;
}

SetupState detect_setup_state(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  const fs::path settings_path = project / "local.settings.json";
  for (;;) {
    if (!has_metadata(settings_path)) {
      if (has_metadata(project / "local.settings.json.template")) return setup_state::TemplateAvailable{};
      return setup_state::NoSettings{};
    }
    const Json doc = parse_json_or_null(read_or_empty(settings_path));
    const Json* values = nullptr;
    if (doc.is_object()) {
      auto it = doc.find("Values");
      if (it != doc.end() && it->is_object()) values = &*it;
    }
    if (values) {
      auto storage = values->find("AzureWebJobsStorage");
      if (storage != values->end() && storage->is_string()) {
        const auto& s = storage->get_ref<const std::string&>();
        if (s.find(kStorageEndpointDomain) != std::string::npos || s.find("AccountName=") != std::string::npos) {
          if (!force_local_storage(root)) return setup_state::RemoteStorage{};
          continue;  // judge the rewritten file
        }
      }
    }
    std::vector<std::string> refs;
    const fs::path connections = project / "connections.json";
    if (path_present(connections)) refs = appsetting_references(parse_json_or_null(read_or_empty(connections)));

    setup_state::NeedsValues out;
    if (values) {
      for (const auto& [name, value] : values->items()) {
        if (!value.is_string()) continue;
        const auto& s = value.get_ref<const std::string&>();
        const bool coordinate =
            std::find(std::begin(kCoordinateNames), std::end(kCoordinateNames), name) != std::end(kCoordinateNames);
        if (s.find("TODO") != std::string::npos || (s.empty() && (contains(refs, name) || coordinate))) {
          out.need_value.push_back(name);
        }
      }
    }
    for (const auto& r : refs) {
      if (!values || !values->contains(r)) out.missing.push_back(r);
    }
    std::sort(out.need_value.begin(), out.need_value.end());
    std::sort(out.missing.begin(), out.missing.end());
    if (out.need_value.empty() && out.missing.empty()) return setup_state::Ready{};
    return out;
  }
}

std::expected<void, std::string> init_settings_from_template(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  const fs::path tpl = project / "local.settings.json.template";
  if (!has_metadata(tpl)) return std::unexpected(std::string("Template not found"));
  // Through a temporary file and a rename: a failed copy leaves no half-written settings.
  auto text = read_file(tpl);
  if (!text) return std::unexpected(text.error());
  if (auto w = write_file_atomic(project / "local.settings.json", *text); !w) return std::unexpected(w.error());
  return {};
}

namespace {

// connections.json through the template-syntax fix and the local patch; written when changed.
struct ConnectionsFix {
  bool present = false;
  std::string original, fixed, final_text;
};

ConnectionsFix local_connections_fix(const fs::path& project) {
  ConnectionsFix f;
  const fs::path path = project / "connections.json";
  if (!path_present(path)) return f;
  auto text = read_file(path);
  if (!text) return f;
  f.present = true;
  f.original = std::move(*text);
  auto local = local_connections_text(f.original, std::nullopt);
  f.fixed = std::move(local.fixed);
  f.final_text = std::move(local.final_text);
  return f;
}

}  // namespace

std::expected<void, std::string> create_default_settings(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  if (!has_metadata(project)) {
    std::error_code ec;
    fs::create_directories(project, ec);
    if (ec) return std::unexpected(fmt::format("Cannot create {}: {}", project.string(), os_error(ec)));
  }
  if (!has_metadata(project / "local.settings.json")) {
    if (auto w = write_file_atomic(project / "local.settings.json", kDefaultLocalSettings); !w) {
      return std::unexpected(w.error());
    }
  }
  if (!has_metadata(project / "package.json")) {
    if (auto w = write_file_atomic(project / "package.json", kSetupPackageJson); !w) return std::unexpected(w.error());
  }
  auto fix = local_connections_fix(project);
  if (fix.present && fix.final_text != fix.original) {
    if (auto w = write_connections_for_local(project, fix.original, fix.final_text); !w) {
      return std::unexpected(fmt::format("connections.json: {}", w.error().text));
    }
  }
  return {};
}

namespace {

// Values of the parsed settings, or nullptr when the file is unreadable or has no Values object.
Json* values_of(Json& doc) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find("Values");
  return it != doc.end() && it->is_object() ? &*it : nullptr;
}

struct SettingsDoc {
  Json doc;
  std::string eol;  // the file's own line end, kept when it is written back
};

std::optional<SettingsDoc> read_settings_doc(const fs::path& root) {
  auto text = read_local_settings_text(root);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return SettingsDoc{std::move(*doc), std::string(line_end_of(*text))};
}

}  // namespace

std::string auto_detect_azure_settings(const fs::path& root, const std::optional<std::string>& subscription_id,
                                       const std::string& resource_group, const std::optional<std::string>& site_name) {
  std::vector<std::string> lines;
  auto save = [&](const SettingsDoc& d) {
    if (auto saved = save_local_settings_text(root, canonical_json(d.doc, d.eol)); !saved) {
      lines.push_back(fmt::format("❌ Could not update local.settings.json: {}", saved.error()));
      return false;
    }
    return true;
  };
  if (auto doc = read_settings_doc(root)) {
    if (Json* values = values_of(doc->doc)) {
      bool changed = false;
      auto fill = [&](const char* name, const std::string& value, const char* line) {
        if (is_nonempty_string(*values, name)) return;
        (*values)[name] = value;
        lines.push_back(fmt::format(fmt::runtime(line), value));
        changed = true;
      };
      if (subscription_id) fill("WORKFLOWS_SUBSCRIPTION_ID", *subscription_id, "✅ Set subscription: {}");
      if (!resource_group.empty()) fill("WORKFLOWS_RESOURCE_GROUP_NAME", resource_group, "✅ Set resource group: {}");
      if (site_name && !site_name->empty()) {
        fill("WEBSITE_SITE_NAME", *site_name, "✅ Set site name (WEBSITE_SITE_NAME): {}");
      }
      if (changed && !save(*doc)) std::erase_if(lines, [](const std::string& l) { return l.starts_with("✅ Set "); });
    }
  }

  auto namespaces = list_sb_namespaces();
  if (!namespaces) {
    lines.push_back(fmt::format("❌ Failed to list SB namespaces: {}", debug_text(namespaces.error())));
  } else {
    const std::string group = to_lower_unicode(resource_group);
    std::vector<SbNamespaceEntry> in_group;
    for (auto& ns : *namespaces) {
      if (to_lower_unicode(ns.resource_group) == group) in_group.push_back(ns);
    }
    if (in_group.size() == 1) {
      if (auto doc = read_settings_doc(root)) {
        if (Json* values = values_of(doc->doc)) {
          const std::string& host = in_group.front().host;
          const Json& old = json_member(*values, "serviceBus_fullyQualifiedNamespace");
          // A different value it replaces is kept first; without a copy it stays.
          std::expected<fs::path, std::string> kept = fs::path();
          if (old.is_string() && !old.get_ref<const std::string&>().empty() &&
              old.get_ref<const std::string&>() != host) {
            kept = keep_replaced_values(root, {{"serviceBus_fullyQualifiedNamespace", old.get<std::string>()}},
                                        "the auto-detection");
          }
          if (!kept) {
            lines.push_back(fmt::format("❌ serviceBus_fullyQualifiedNamespace left as it is: {}", kept.error()));
          } else {
            (*values)["serviceBus_fullyQualifiedNamespace"] = host;
            if (save(*doc)) {
              lines.push_back(fmt::format("✅ Auto-detected SB namespace: {}", host));
              if (!kept->empty()) lines.push_back(fmt::format("   its previous value is kept in {}", kept->string()));
            }
          }
        }
      }
    } else if (in_group.size() > 1) {
      lines.push_back(fmt::format("ℹ Found {} SB namespaces in RG — please pick one manually.", in_group.size()));
    }
  }

  const fs::path project = resolve_project_dir(root);
  auto fix = local_connections_fix(project);
  if (fix.present && fix.final_text != fix.original) {
    if (auto w = write_connections_for_local(project, fix.original, fix.final_text); !w) {
      lines.push_back(fmt::format("❌ Could not update connections.json: {}", w.error().text));
    } else if (fix.fixed != fix.original) {
      lines.push_back(
          "✅ Fixed connections.json: @{appsetting(...)} → @appsetting(...) (ARM-template syntax not supported "
          "locally)");
    }
    if (fix.final_text != fix.fixed) {
      lines.push_back(
          "✅ Patched connections.json: AzureBlob MSI → connectionString (Azurite does not support MSI auth)");
    }
  }

  if (lines.empty()) return "No resources found to auto-detect.";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace corvane
