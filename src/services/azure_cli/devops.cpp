#include "services/azure_cli/devops.h"

#include "core/json.h"
#include "services/azure_cli/json_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace corvane {

namespace {

using azjson::text;
using azjson::text_or;
using azjson::whole;

std::vector<std::string> scoped(std::vector<std::string> head, const std::string& org, const std::string& project,
                                std::vector<std::string> tail) {
  head.insert(head.end(), {"--org", org, "--project", project});
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}

// Runs the command and reads its output as JSON; unreadable output fails with
// `parse_message` filled with the reader's description.
AzResult<Json> run_json(const std::vector<std::string>& args, const char* parse_message) {
  auto out = run_az_devops(args);
  if (!out) return std::unexpected(out.error());
  auto doc = parse_json(*out);
  if (!doc) return std::unexpected(AzCliError::other(fmt::format(fmt::runtime(parse_message), doc.error().message)));
  return std::move(*doc);
}

AzResult<Json> show_definition(const std::string& org, const std::string& project, std::uint64_t id) {
  return run_json(scoped({"pipelines", "release", "definition", "show"}, org, project, {"--id", std::to_string(id)}),
                  "parse definition: {}");
}

// Why an element of a listing does not fit its record; empty when it fits.
using Fault = std::string;

Fault read_required_id(const Json& e, std::uint64_t& id) {
  const Json* j = azjson::at(e, {"id"});
  if (!j) return "missing field `id`";
  if (!j->is_number_unsigned()) return fmt::format("invalid type for `id`: {}", j->type_name());
  id = j->get<std::uint64_t>();
  return {};
}

// A text field: absent gives the fallback (or none), any other non-text fails unless
// null is allowed.
Fault read_text(const Json& e, const char* key, bool required, bool null_ok, std::optional<std::string>& out) {
  const Json* j = azjson::at(e, {key});
  if (!j) return required ? fmt::format("missing field `{}`", key) : Fault();
  if (j->is_string()) {
    out = j->get<std::string>();
    return {};
  }
  if (j->is_null() && null_ok) return {};
  return fmt::format("invalid type for `{}`: {}", key, j->type_name());
}

Fault read_text(const Json& e, const char* key, bool required, std::string& out) {
  std::optional<std::string> v;
  auto fault = read_text(e, key, required, false, v);
  if (v) out = std::move(*v);
  return fault;
}

// An optional text field: absent and null give none; another type fails.
Fault read_optional(const Json& e, const char* key, std::optional<std::string>& out) {
  return read_text(e, key, false, true, out);
}

// An optional text field read into a plain text: absent and null leave it empty.
Fault read_optional(const Json& e, const char* key, std::string& out) {
  std::optional<std::string> v;
  auto fault = read_optional(e, key, v);
  if (v) out = std::move(*v);
  return fault;
}

// The first of two spellings that is present and not null; `first` when neither is.
const char* either_key(const Json& e, const char* first, const char* second) {
  const Json* j = azjson::at(e, {first});
  if (j && !j->is_null()) return first;
  const Json* k = azjson::at(e, {second});
  return k && !k->is_null() ? second : first;
}

// The CLI lists build definitions, whose folder is "path"; the Pipelines API names the
// same field "folder".
Fault read_pipeline(const Json& e, Pipeline& p) {
  if (!e.is_object()) return fmt::format("expected an object, found {}", e.type_name());
  for (auto fault : {read_required_id(e, p.id), read_text(e, "name", true, p.name),
                     read_optional(e, either_key(e, "path", "folder"), p.folder)})
    if (!fault.empty()) return fault;
  return {};
}

// The CLI lists builds, whose run state is "status" (notStarted, inProgress, completed,
// cancelling, postponed); a run record of the Pipelines API names it "state".
Fault read_run(const Json& e, PipelineRun& r) {
  if (!e.is_object()) return fmt::format("expected an object, found {}", e.type_name());
  for (auto fault :
       {read_required_id(e, r.id), read_optional(e, "buildNumber", r.buildNumber),
        read_optional(e, either_key(e, "status", "state"), r.state), read_optional(e, "result", r.result),
        read_optional(e, "queueTime", r.queueTime), read_optional(e, "finishTime", r.finishTime),
        read_optional(e, "sourceBranch", r.sourceBranch), read_optional(e, "sourceVersion", r.sourceVersion)})
    if (!fault.empty()) return fault;
  return {};
}

// Reads every element of an array with `read`; one element that doesn't fit fails all.
template <class T, class Read>
AzResult<std::vector<T>> read_all(const Json& doc, Read read, const char* parse_message) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(AzCliError::other(fmt::format(fmt::runtime(parse_message), why)));
  };
  if (!doc.is_array()) return fail(fmt::format("expected an array, found {}", doc.type_name()));
  std::vector<T> items;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    T item;
    if (auto fault = read(doc[i], item); !fault.empty()) return fail(fmt::format("element {}: {}", i, fault));
    items.push_back(std::move(item));
  }
  return items;
}

std::string_view strip_heads(std::string_view ref) {
  while (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
  return ref;
}

// An unsigned decimal number with one optional leading "+", nothing else.
std::optional<std::uint64_t> parse_decimal_id(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const Json* first_build_artifact(const Json& doc) {
  const Json* artifacts = azjson::at(doc, {"artifacts"});
  if (!artifacts || !artifacts->is_array()) return nullptr;
  for (const auto& a : *artifacts)
    if (text(a, {"type"}) == "Build") return &a;
  return nullptr;
}

bool deploys_pipeline(const Json& definition, std::uint64_t pipeline_id) {
  const Json* artifacts = azjson::at(definition, {"artifacts"});
  if (!artifacts || !artifacts->is_array()) return false;
  for (const auto& a : *artifacts) {
    if (text(a, {"type"}) != "Build") continue;
    auto id = text(a, {"definitionReference", "definition", "id"});
    if (id && parse_decimal_id(*id) == pipeline_id) return true;
  }
  return false;
}

// The first 8 bytes of a commit id, unless that would cut a character in two.
std::string short_commit(std::string id) {
  if (id.size() > 8 && (static_cast<unsigned char>(id[8]) & 0xC0) != 0x80) id.resize(8);
  return id;
}

}  // namespace

AzResult<std::vector<Pipeline>> list_pipelines(const std::string& org, const std::string& project) {
  auto doc = run_json(scoped({"pipelines", "list"}, org, project, {}), "parse pipelines: {}");
  if (!doc) return std::unexpected(doc.error());
  return read_all<Pipeline>(*doc, read_pipeline, "parse pipelines: {}");
}

AzResult<std::vector<PipelineRun>> list_pipeline_runs(const std::string& org, const std::string& project,
                                                      std::uint64_t pipeline_id) {
  auto doc = run_json(scoped({"pipelines", "runs", "list"}, org, project,
                             {"--pipeline-ids", std::to_string(pipeline_id), "--top", "20"}),
                      "parse runs: {}");
  if (!doc) return std::unexpected(doc.error());
  return read_all<PipelineRun>(*doc, read_run, "parse runs: {}");
}

AzResult<std::vector<std::string>> list_pipeline_branches(const std::string& org, const std::string& project,
                                                          std::uint64_t pipeline_id) {
  auto pipeline = run_json(scoped({"pipelines", "show"}, org, project, {"--id", std::to_string(pipeline_id)}),
                           "parse pipeline show: {}");
  if (!pipeline) return std::unexpected(pipeline.error());
  auto repository = text(*pipeline, {"repository", "name"});
  if (!repository) repository = text(*pipeline, {"repository", "id"});
  if (!repository) return std::unexpected(AzCliError::other("pipeline has no repository field"));
  auto refs =
      run_json(scoped({"repos", "ref", "list"}, org, project, {"--repository", *repository, "--filter", "heads"}),
               "parse refs: {}");
  if (!refs) return std::unexpected(refs.error());
  std::vector<std::string> names;
  if (refs->is_array())
    for (const auto& r : *refs)
      if (auto name = text(r, {"name"}))
        if (auto branch = strip_heads(*name); !branch.empty()) names.emplace_back(branch);
  std::stable_sort(names.begin(), names.end());
  return names;
}

AzResult<std::vector<ReleaseDefinition>> list_release_definitions(const std::string& org, const std::string& project) {
  auto doc =
      run_json(scoped({"pipelines", "release", "definition", "list"}, org, project, {}), "parse release defs: {}");
  if (!doc) return std::unexpected(doc.error());
  const Json* list = doc->is_array() ? &*doc : azjson::at(*doc, {"value"});
  if (!list || !list->is_array()) return std::unexpected(AzCliError::other("unexpected release definitions shape"));
  std::vector<ReleaseDefinition> defs;
  for (const auto& e : *list) {
    auto id = whole(e, {"id"});
    auto name = text(e, {"name"});
    if (!id || !name) continue;
    defs.push_back({*id, std::move(*name), text(e, {"lastRelease", "createdOn"})});
  }
  std::stable_sort(defs.begin(), defs.end(), [](const ReleaseDefinition& a, const ReleaseDefinition& b) {
    if (a.last_release_created_on && b.last_release_created_on)
      return *a.last_release_created_on > *b.last_release_created_on;
    return a.last_release_created_on.has_value() && !b.last_release_created_on.has_value();
  });
  return defs;
}

AzResult<std::vector<ReleaseDefinition>> find_release_definitions_for_build(const std::string& org,
                                                                            const std::string& project,
                                                                            std::uint64_t build_pipeline_id) {
  auto defs = list_release_definitions(org, project);
  if (!defs) return defs;
  std::vector<ReleaseDefinition> kept;
  for (auto& def : *defs) {
    auto detail = show_definition(org, project, def.id);
    if (!detail) {
      // An unreadable definition is skipped, but an expired sign-in must not read as
      // "no release definitions".
      if (detail.error().is_not_logged_in()) return std::unexpected(detail.error());
      continue;
    }
    if (deploys_pipeline(*detail, build_pipeline_id)) kept.push_back(std::move(def));
  }
  return kept;
}

AzResult<std::vector<ReleaseEnvironment>> list_release_environments(const std::string& org, const std::string& project,
                                                                    std::uint64_t definition_id) {
  auto doc = show_definition(org, project, definition_id);
  if (!doc) return std::unexpected(doc.error());
  std::vector<std::pair<std::uint64_t, ReleaseEnvironment>> ranked;
  if (const Json* envs = azjson::at(*doc, {"environments"}); envs && envs->is_array())
    for (const auto& e : *envs)
      if (auto name = text(e, {"name"}))
        ranked.push_back(
            {whole(e, {"rank"}).value_or(999), {std::move(*name), whole(e, {"currentRelease", "id"}).value_or(0)}});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReleaseEnvironment> out;
  for (auto& r : ranked) out.push_back(std::move(r.second));
  return out;
}

AzResult<std::string> get_release_artifact_alias(const std::string& org, const std::string& project,
                                                 std::uint64_t definition_id) {
  auto doc = show_definition(org, project, definition_id);
  if (!doc) return std::unexpected(doc.error());
  if (const Json* build = first_build_artifact(*doc))
    if (auto alias = text(*build, {"alias"})) return *alias;
  return std::unexpected(AzCliError::other("No Build artifact found in release definition"));
}

AzResult<ReleaseDetails> show_release(const std::string& org, const std::string& project, std::uint64_t release_id) {
  auto doc = run_json(scoped({"pipelines", "release", "show"}, org, project, {"--id", std::to_string(release_id)}),
                      "parse release show: {}");
  if (!doc) return std::unexpected(doc.error());
  ReleaseDetails r;
  r.id = release_id;
  if (const Json* build = first_build_artifact(*doc)) {
    r.artifact_alias = text_or(*build, {"alias"});
    r.build_number = text_or(*build, {"definitionReference", "version", "name"}, "—");
    r.build_id = text_or(*build, {"definitionReference", "version", "id"});
    r.branch = strip_heads(text_or(*build, {"definitionReference", "branch", "name"}));
    auto commit = text(*build, {"definitionReference", "sourceVersion", "id"});
    if (!commit) commit = text(*build, {"definitionReference", "sourceVersion", "name"});
    r.commit = short_commit(commit.value_or(""));
  }
  r.name = text_or(*doc, {"name"});
  r.created_on = text_or(*doc, {"createdOn"});
  if (const Json* envs = azjson::at(*doc, {"environments"}); envs && envs->is_array())
    for (const auto& e : *envs)
      if (auto name = text(e, {"name"}))
        r.environments.push_back({std::move(*name), text_or(e, {"status"}, "notDeployed")});
  return r;
}

AzResult<std::string> queue_pipeline_run(const std::string& org, const std::string& project, std::uint64_t pipeline_id,
                                         const std::string& branch) {
  auto doc =
      run_json(scoped({"pipelines", "run"}, org, project, {"--id", std::to_string(pipeline_id), "--branch", branch}),
               "parse run response: {}");
  if (!doc) return std::unexpected(doc.error());
  return text_or(*doc, {"buildNumber"}, "queued");
}

AzResult<std::string> create_release(const std::string& org, const std::string& project, std::uint64_t definition_id,
                                     const std::string& artifact_alias, const std::string& build_id) {
  auto doc = run_json(scoped({"pipelines", "release", "create"}, org, project,
                             {"--definition-id", std::to_string(definition_id), "--artifact-metadata-list",
                              artifact_alias + "=" + build_id}),
                      "parse release create: {}");
  if (!doc) return std::unexpected(doc.error());
  return text_or(*doc, {"name"}, "Release created");
}

}  // namespace corvane
