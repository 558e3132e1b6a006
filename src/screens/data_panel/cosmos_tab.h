#pragma once
// The data panel's Cosmos DB tab: an ad-hoc card for the local emulator (or any
// endpoint typed in), then one card per Cosmos DB connection of connections.json, each
// with a reachability test and a query console that lists databases and containers and
// runs a SQL query.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/cosmos/cosmos_check.h"
#include "services/project/data_panel_connections.h"
#include "services/project/edit_stores.h"
#include "ui/component.h"

namespace corvane::screens {

// What a card's test found (check_cosmos_account).
using CosmosTestOutcome = CosmosAccountCheck;

// A picker's choice: trimmed, not empty, not the "—" placeholder, and one of `names`.
bool is_valid_cosmos_choice(const std::string& choice, const std::vector<std::string>& names);

// What a connection card edits and shows for its endpoint and key. A connection held
// in one connection-string setting edits the AccountEndpoint and AccountKey parts of
// that string; a field whose connection names no app setting is not editable.
struct CosmosCardFields {
  std::string endpoint_setting;  // E: empty when the connection names none
  std::string key_setting;       // K
  bool one_string = false;       // E and K name the same connection-string setting
  std::string endpoint_text;     // what the endpoint field shows
  std::string key_text;
  std::string console_endpoint;  // what the query console works with
  std::string console_key;
};
CosmosCardFields cosmos_card_fields(const CosmosConnection& c, const SettingStore& values);
// The store after the endpoint (or key) field of `c` was set to `text`.
SettingStore with_cosmos_endpoint(SettingStore values, const CosmosConnection& c, const std::string& text);
SettingStore with_cosmos_key(SettingStore values, const CosmosConnection& c, const std::string& text);

struct CosmosQueryConsoleProps {
  ui::Signal<std::string> endpoint;  // read when an action starts
  ui::Signal<std::string> key;
  bool operator==(const CosmosQueryConsoleProps&) const = default;
};
ui::Element CosmosQueryConsole(ui::Scope& cx, const CosmosQueryConsoleProps& props);

// The console of a connection card, given the card's current texts.
struct CosmosConnQueryConsoleProps {
  std::string endpoint;
  std::string key;
  bool operator==(const CosmosConnQueryConsoleProps&) const = default;
};
ui::Element CosmosConnQueryConsole(ui::Scope& cx, const CosmosConnQueryConsoleProps& props);

struct CosmosTabProps {
  std::vector<CosmosConnection> connections;
  ui::Signal<SettingStore> settings_values;
  bool operator==(const CosmosTabProps&) const = default;
};
ui::Element CosmosTab(ui::Scope& cx, const CosmosTabProps& props);

}  // namespace corvane::screens
