#pragma once
// The two listings behind the Cosmos tab's pickers: the databases of an account and the
// containers of one database, read with signed GETs of their feeds.
#include "core/json.h"
#include "runtime/runtime.h"

#include <expected>
#include <string>
#include <vector>

namespace corvane {

// The text "id" member of every element of `array` that has one, in order; other
// elements are skipped.
std::vector<std::string> collect_ids(const Json& array);

// The ids of the account's databases in answer order; an answer without a "Databases"
// array is the empty list. Failures: the request layer's texts, "HTTP {code} {reason}:
// {body}", or the JSON reader's message.
rt::awaitable<std::expected<std::vector<std::string>, std::string>> list_cosmos_databases(std::string endpoint,
                                                                                          std::string key);

// The same for the containers ("DocumentCollections") of `database`, whose id goes into
// the resource link and path as it is.
rt::awaitable<std::expected<std::vector<std::string>, std::string>> list_cosmos_collections(std::string endpoint,
                                                                                            std::string key,
                                                                                            std::string database);

}  // namespace corvane
