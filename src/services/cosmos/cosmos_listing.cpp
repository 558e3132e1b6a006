#include "services/cosmos/cosmos_listing.h"

#include <fmt/format.h>

#include "services/cosmos/cosmos_query.h"

namespace corvane {

namespace {

// One signed GET of a feed, read as JSON; `member` names the array of its entries.
rt::awaitable<std::expected<std::vector<std::string>, std::string>> list_feed(std::string endpoint, std::string key,
                                                                              std::string resource_type,
                                                                              std::string link, std::string path,
                                                                              std::string member) {
  std::string base = trim_trailing_slashes(endpoint);
  auto client = cosmos_http_client();
  if (!client) co_return std::unexpected(client.error());
  std::string date = cosmos_date_header();
  auto auth = cosmos_auth_token("GET", resource_type, link, date, key);
  if (!auth) co_return std::unexpected(auth.error());
  CosmosHeaders headers{{"authorization", std::move(*auth)},
                        {"x-ms-date", std::move(date)},
                        {"x-ms-version", std::string(kCosmosApiVersion)}};
  auto answer = co_await cosmos_send(std::move(*client), "GET", std::move(base), std::move(path), std::move(headers),
                                     std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  std::string text = answer->text();
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(cosmos_status_error(answer->status, text));
  auto parsed = parse_json(text);
  if (!parsed) co_return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) co_return std::vector<std::string>{};
  auto it = parsed->find(member);
  if (it == parsed->end() || !it->is_array()) co_return std::vector<std::string>{};
  co_return collect_ids(*it);
}

}  // namespace

std::vector<std::string> collect_ids(const Json& array) {
  std::vector<std::string> ids;
  if (!array.is_array()) return ids;
  for (const Json& item : array) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

rt::awaitable<std::expected<std::vector<std::string>, std::string>> list_cosmos_databases(std::string endpoint,
                                                                                          std::string key) {
  co_return co_await list_feed(std::move(endpoint), std::move(key), "dbs", "", "/dbs", "Databases");
}

rt::awaitable<std::expected<std::vector<std::string>, std::string>> list_cosmos_collections(std::string endpoint,
                                                                                            std::string key,
                                                                                            std::string database) {
  std::string link = fmt::format("dbs/{}", database);
  std::string path = "/" + link + "/colls";
  co_return co_await list_feed(std::move(endpoint), std::move(key), "colls", std::move(link), std::move(path),
                               "DocumentCollections");
}

}  // namespace corvane
