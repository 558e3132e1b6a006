// The Cosmos DB steps, against the run's account with its key.
#include <fmt/format.h>

#include "services/cosmos/cosmos_query.h"
#include "services/scenario/executor.h"

namespace corvane {

StepRun CreateCosmosDatabase::execute(CreateCosmosDatabase s, const ScenarioContext& env, ScenarioRunState&) {
  Json body = Json::object();
  body["id"] = s.database;
  CosmosHeaders none;
  auto r = co_await cosmos_post_json(std::move(body), env.cosmos_endpoint, env.cosmos_key, "dbs", "", "/dbs",
                                     std::move(none));
  if (!r) co_return step_failure(r.error());
  if (*r) co_return fmt::format("created database '{}'", s.database);
  co_return fmt::format("database '{}' already existed", s.database);
}

StepRun CreateCosmosContainer::execute(CreateCosmosContainer s, const ScenarioContext& env, ScenarioRunState&) {
  Json key = Json::object();
  key["paths"] = Json::array({s.partition_key});
  key["kind"] = "Hash";
  Json body = Json::object();
  body["id"] = s.container;
  body["partitionKey"] = std::move(key);
  CosmosHeaders none;
  std::string link = fmt::format("dbs/{}", s.database);
  std::string path = fmt::format("/dbs/{}/colls", s.database);
  auto r = co_await cosmos_post_json(std::move(body), env.cosmos_endpoint, env.cosmos_key, "colls", std::move(link),
                                     std::move(path), std::move(none));
  if (!r) co_return step_failure(r.error());
  if (*r) co_return fmt::format("created container '{}' (pk {})", s.container, s.partition_key);
  co_return fmt::format("container '{}' already existed", s.container);
}

StepRun UpsertCosmosDocument::execute(UpsertCosmosDocument s, const ScenarioContext& env, ScenarioRunState&) {
  CosmosHeaders extra;
  extra.emplace_back("x-ms-documentdb-is-upsert", "true");
  std::string link = fmt::format("dbs/{}/colls/{}", s.database, s.container);
  std::string path = fmt::format("/dbs/{}/colls/{}/docs", s.database, s.container);
  auto r = co_await cosmos_post_json(s.document, env.cosmos_endpoint, env.cosmos_key, "docs", std::move(link),
                                     std::move(path), std::move(extra));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("upserted document into '{}/{}'", s.database, s.container);
}

StepRun RunCosmosQuery::execute(RunCosmosQuery s, const ScenarioContext& env, ScenarioRunState& state) {
  auto r = co_await cosmos_query_documents(env.cosmos_endpoint, env.cosmos_key, s.database, s.container, s.query);
  if (!r) co_return step_failure(r.error());
  const Json& docs = json_member(*r, "Documents");
  std::size_t count = docs.is_array() ? docs.size() : 0;
  if (s.capture) state.variables.insert_or_assign(*s.capture, json_compact(*r));
  co_return fmt::format("query returned {} document(s)", count);
}

}  // namespace corvane
