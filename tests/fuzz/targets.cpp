// The readers of outside input, one target each: project and workflow files, the
// program's own config.json, scenario files, Liquid templates with their data, T-SQL
// scripts, management API answers and the mock contract built from a workflow.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz/driver.h"
#include "fuzz/json_words.h"
#include "services/app/app_config.h"
#include "services/project/connection_diag.h"
#include "services/liquid/engine.h"
#include "services/maps_check/liquid_compat_filters.h"
#include "services/maps_check/liquid_values.h"
#include "services/maps_check/sample_input.h"
#include "services/mock/scanner.h"
#include "services/workflows/payload.h"
#include "services/project/project_json.h"
#include "services/workflows/run_models.h"
#include "services/scenario/scenario_store.h"
#include "services/sql/sql_batches.h"
#include "services/project/workflow_facts.h"
#include "services/workflows/workflows.h"
#include "services/workflows/run_list_reader.h"
#include "services/app/update_check.h"
#include "vesk_chain/scan.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writers of every value the reader accepted: they walk it as deep as it goes.
void write_back(const Json& v) {
  (void)json_pretty(v);
  (void)json_compact(v);
  (void)canonical_json(v, "\r\n");
}

void json_target(const std::uint8_t* data, std::size_t size) {
  auto text = text_of(data, size);
  (void)json_depth_error(text);
  if (auto v = parse_json(text)) write_back(*v);
}

void workflow_target(const std::uint8_t* data, std::size_t size) {
  auto text = text_of(data, size);
  (void)read_workflow_facts(text, true);
  (void)summarize_workflow_io(text);
  auto doc = parse_json(text);
  if (!doc) return;
  write_back(*doc);
  (void)infer_schema_from_value(*doc);
  const Json& def = json_member(*doc, "definition");
  (void)extract_triggers(def);
  std::vector<LinkRecord> sends, invokes;
  collect_workflow_actions(json_member(def, "actions"), sends, invokes);
  (void)find_parse_json_schema(json_member(def, "actions"));
  std::vector<std::string> refs;
  collect_appsetting_refs(*doc, refs);
  ContractScan scan;
  std::vector<MockEndpoint> found;
  scan_action_list(scan, "wf", json_member(def, "actions"), found);
}

// The input is written as one project file after another, split at NUL bytes:
// workflow.json, connections.json, local.settings.json, host.json.
void project_target(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    auto p = fs::temp_directory_path() / ("corvane-fuzz-project-" + std::to_string(::getpid()));
    fs::create_directories(p / "wf");
    return p;
  }();
  std::string_view rest = text_of(data, size);
  const char* names[] = {"wf/workflow.json", "connections.json", "local.settings.json", "host.json"};
  for (const char* name : names) {
    auto cut = rest.find('\0');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    FILE* f = std::fopen((root / name).c_str(), "wb");
    if (!f) return;
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), f);
    std::fclose(f);
  }
  (void)check_workflow_connections(root);
  (void)find_empty_connection_settings(root, "wf");
  (void)scan_workflows(root);
  (void)build_sample_payload(root, "wf");
  ContractScan scan;
  scan.project_dir = root;
  (void)scan_workflow_endpoints(std::move(scan));
}

void config_target(const std::uint8_t* data, std::size_t size) {
  auto text = text_of(data, size);
  if (auto cfg = parse_app_config(text)) (void)serialize_app_config(*cfg);
  (void)parse_latest_json(text);
}

void scenario_target(const std::uint8_t* data, std::size_t size) {
  if (auto s = parse_scenario_text(text_of(data, size))) (void)scenario_to_text(*s);
}

// A template, a NUL byte, then its JSON data.
void liquid_target(const std::uint8_t* data, std::size_t size) {
  std::string_view text = text_of(data, size);
  auto cut = text.find('\0');
  std::string_view tpl = text.substr(0, cut);
  std::string_view input = cut == std::string_view::npos ? std::string_view("{}") : text.substr(cut + 1);
  static const liquid::Parser parser = [] {
    liquid::Parser p;
    (void)p.register_filter(std::make_shared<JsonFilter>());
    (void)p.register_filter(std::make_shared<Base64Encode>());
    (void)p.register_filter(std::make_shared<Base64Decode>());
    return p;
  }();
  // The sample input built from the same template must read back as JSON.
  if (!parse_json(build_sample_input(tpl))) std::abort();
  auto t = parser.parse(tpl);
  if (!t) return;
  liquid::Object globals;
  if (auto doc = parse_json(input); doc && doc->is_object()) {
    for (const auto& [k, v] : doc->items())
      if (auto lv = json_to_liquid(v)) globals.set(k, std::move(*lv));
  }
  liquid::RenderLimits limits;
  limits.time = std::chrono::seconds(2);
  limits.output_bytes = std::size_t{4} << 20;
  if (auto out = t->render(globals, limits)) (void)out->size();
}

void tsql_target(const std::uint8_t* data, std::size_t size) { (void)split_sql_batches(text_of(data, size)); }

void mgmt_target(const std::uint8_t* data, std::size_t size) {
  // The fast list reader takes only what the general one reads to the same items.
  if (auto fast = read_value_list_fast<ActionItem>(text_of(data, size))) {
    auto general = parse_json(text_of(data, size));
    if (!general || parse_value_list<ActionItem>(*general) != *fast) std::abort();
  }
  auto doc = parse_json(text_of(data, size));
  if (!doc) return;
  if (doc->is_array())
    for (const auto& e : *doc) (void)parse_workflow_item(e);
  (void)parse_value_list<RunItem>(*doc);
  (void)parse_value_list<ActionItem>(*doc);
  (void)parse_value_list<RepetitionItem>(*doc);
  (void)read_action_error(*doc);
}

const char* const kWorkflowWords[] = {
    "{\"actions\":{\"s\":{\"type\":\"Scope\",\"actions\":",
    "\"type\":\"Http\"",
    "\"inputs\":{\"uri\":\"https://h/x\",\"method\":\"GET\"}",
    "\"serviceProviderConfiguration\":{\"serviceProviderId\":\"/serviceProviders/serviceBus\"}",
    "\"else\":{\"actions\":",
    "\"cases\":{\"c\":{\"actions\":",
    "\"type\":\"ParseJson\"",
    "@appsetting('x')",
    "@parameters('p')",
    "[",
    "{",
    "}",
    "]",
    nullptr};
const char* const kLiquidWords[] = {"{{",
                                    "}}",
                                    "{%",
                                    "%}",
                                    "{%-",
                                    "-%}",
                                    "{% if a %}",
                                    "{% endif %}",
                                    " and ",
                                    " or ",
                                    "{% for i in (1..9223372036854775807) %}",
                                    "{% endfor %}",
                                    "{% raw %}",
                                    "{% endraw %}",
                                    "{% comment %}",
                                    "{% endcomment %}",
                                    "{% capture c %}",
                                    "{% endcapture %}",
                                    "{% case a %}{% when 1 %}",
                                    "{% endcase %}",
                                    "| append: s",
                                    "| split: ','",
                                    "a[a[",
                                    "]",
                                    "(",
                                    "..",
                                    ")",
                                    "\"",
                                    "'",
                                    "{% tablerow i in a cols: 2 %}",
                                    "{% endtablerow %}",
                                    "{% ifchanged %}",
                                    "{% endifchanged %}",
                                    "{% liquid\necho a\n%}",
                                    " offset: continue",
                                    " startswith ",
                                    " haskey ",
                                    "| truncate: 18446744073709551615",
                                    "| slice: -9223372036854775808, 3",
                                    "| Upcase",
                                    "| date: 'MMMM d, yyyy'",
                                    "| currency",
                                    "| minus: 2.2",
                                    "| modulo: 10",
                                    "| base64_url_safe_decode",
                                    "| json",
                                    "| concat: a",
                                    "| replace: 'a', 'aaaa'",
                                    ".a.a.a.a",
                                    nullptr};
const char* const kSqlWords[] = {"GO", "\nGO\n", "go 5",          "/*",   "*/", "--", "'", "\"", "[",
                                 "]",  "\n",     "GO 2147483648", nullptr};

const TargetInfo kTargets[] = {
    {"json", json_target, "json", kJsonWords},
    {"workflow", workflow_target, "workflow", kWorkflowWords},
    {"project", project_target, "project", kWorkflowWords},
    {"config", config_target, "config", kJsonWords},
    {"scenario", scenario_target, "scenario", kJsonWords},
    {"liquid", liquid_target, "liquid", kLiquidWords},
    {"tsql", tsql_target, "tsql", kSqlWords},
    {"mgmt", mgmt_target, "mgmt", kJsonWords},
};
const TargetInfo* const kTargetList[] = {&kTargets[0], &kTargets[1], &kTargets[2], &kTargets[3], &kTargets[4],
                                         &kTargets[5], &kTargets[6], &kTargets[7], nullptr};

}  // namespace

const TargetInfo* find_target(std::string_view name) {
  for (const auto& t : kTargets)
    if (name == t.name) return &t;
  return nullptr;
}

const TargetInfo* const* all_targets() { return kTargetList; }

}  // namespace corvane::fuzz
