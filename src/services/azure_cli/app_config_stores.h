#pragma once
// The Azure App Configuration stores that a project's settings refer to: references
// "@Microsoft.AppConfiguration(Endpoint=…; Key=…; Label=…)" (also wrapped in "@{…}") and
// endpoint settings such as AzureAppConfigurationEndpoint. Pure functions of the settings.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The DNS suffix under which the public cloud names App Configuration stores.
inline constexpr std::string_view APP_CONFIG_DOMAIN_SUFFIX = ".azconfig.io";

// The store host suffixes of the public cloud, Azure China and Azure US Government.
inline constexpr std::array<std::string_view, 3> APP_CONFIG_HOST_SUFFIXES = {
    APP_CONFIG_DOMAIN_SUFFIX, ".azconfig.azure.cn", ".azconfig.azure.us"};

// True for "https://" followed by a store host under one of APP_CONFIG_HOST_SUFFIXES and
// nothing else (no user, port or path): the only endpoints a signed-in listing is sent to.
bool is_app_config_endpoint(std::string_view endpoint);

struct AppConfigStoreRef {
  std::string endpoint;  // without trailing "/"
  std::string name;      // host less the suffix, else the endpoint
  std::string setting;   // the settings entry holding the reference
  std::optional<std::string> key;
  std::optional<std::string> label;
  // Equal when endpoint, key and label are; name and setting do not count.
  bool operator==(const AppConfigStoreRef& o) const {
    return endpoint == o.endpoint && key == o.key && label == o.label;
  }
};

// The host of an http(s) URL less its store host suffix (possibly empty); none when the
// URL has another scheme or its host ends with none of APP_CONFIG_HOST_SUFFIXES.
std::optional<std::string> store_name_from_endpoint(std::string_view url);

// Appends `ref` unless an equal reference is listed already.
void push_unique_store_ref(std::vector<AppConfigStoreRef>& list, AppConfigStoreRef ref);

// Every distinct store reference of the settings, in their order.
std::vector<AppConfigStoreRef> find_app_config_stores(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace corvane
