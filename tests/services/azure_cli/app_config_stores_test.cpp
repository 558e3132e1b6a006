#include "services/azure_cli/app_config_stores.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
const std::string kSuffix(APP_CONFIG_DOMAIN_SUFFIX);

struct Ref {
  std::string endpoint, name, setting;
  std::optional<std::string> key, label;
};

void expect_refs(const std::vector<AppConfigStoreRef>& got, const std::vector<Ref>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].endpoint, want[i].endpoint) << i;
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].setting, want[i].setting) << i;
    EXPECT_EQ(got[i].key, want[i].key) << i;
    EXPECT_EQ(got[i].label, want[i].label) << i;
  }
}

}  // namespace

TEST(AppConfigStores, ReferencesAndEndpointSettingsGiveStoresInOrder) {
  const std::string ep = "https://store1" + kSuffix;
  const Values values = {
      {"Ref1", "@Microsoft.AppConfiguration(Endpoint=" + ep + "/; Key= K ; Label=dev)"},
      {"Ref1Again", "@{Microsoft.AppConfiguration(Endpoint=" + ep + "/; Key=K; Label=dev)}"},  // equal: dropped
      {"KeyOnly", "@Microsoft.AppConfiguration(Key=K)"},
      {"Lower", "@Microsoft.AppConfiguration(endpoint=" + ep + ")"},
      {"AppConfig__Endpoint", ep + "/"},
      {"APP_CONFIGURATION_ENDPOINT", "https://other.example.com/?x=" + kSuffix},
      {"AzureAppConfigurationEndpoint", "http://plain" + kSuffix},
      {"AppConfigEndpointX", ep},
      {"AppConfig2Endpoint", " " + ep},
      {"Ref2", "@Microsoft.AppConfiguration(Endpoint=" + ep + "; Label=prod)"},
      {"Bare", "@Microsoft.AppConfiguration(Endpoint=https://" + kSuffix.substr(1) + ")"},
      {"Suffix", "@Microsoft.AppConfiguration(Endpoint=https://" + kSuffix + ")"},
  };
  expect_refs(find_app_config_stores(values),
              {{ep, "store1", "Ref1", "K", "dev"},
               {ep, "store1", "AppConfig__Endpoint", std::nullopt, std::nullopt},
               {"https://other.example.com/?x=" + kSuffix, "https://other.example.com/?x=" + kSuffix,
                "APP_CONFIGURATION_ENDPOINT", std::nullopt, std::nullopt},
               {ep, "store1", "Ref2", std::nullopt, "prod"},
               {"https://" + kSuffix.substr(1), "https://" + kSuffix.substr(1), "Bare", std::nullopt, std::nullopt},
               {"https://" + kSuffix, "", "Suffix", std::nullopt, std::nullopt}});
  EXPECT_TRUE(find_app_config_stores({{"A", "1"}}).empty());
}

TEST(AppConfigStores, StoreNames) {
  EXPECT_EQ(store_name_from_endpoint("https://s" + kSuffix + "/x"), "s");
  EXPECT_EQ(store_name_from_endpoint("http://s" + kSuffix), "s");
  EXPECT_EQ(store_name_from_endpoint("ftp://s" + kSuffix), std::nullopt);
  EXPECT_EQ(store_name_from_endpoint("https://s.example.com"), std::nullopt);
}

TEST(AppConfigStores, SovereignCloudHostsAreStoresToo) {
  EXPECT_EQ(store_name_from_endpoint("https://cn-store.azconfig.azure.cn"), "cn-store");
  EXPECT_EQ(store_name_from_endpoint("https://gov-store.azconfig.azure.us/"), "gov-store");
  EXPECT_EQ(store_name_from_endpoint("https://s.azconfig.azure.de"), std::nullopt);
  expect_refs(
      find_app_config_stores({{"AppConfig__Endpoint", "https://gov-store.azconfig.azure.us"}}),
      {{"https://gov-store.azconfig.azure.us", "gov-store", "AppConfig__Endpoint", std::nullopt, std::nullopt}});
}

TEST(AppConfigStores, OnlyStoreHostsAreAppConfigurationEndpoints) {
  for (const char* ok : {"https://s.azconfig.io", "https://my-store.azconfig.azure.cn", "https://s.azconfig.azure.us",
                         "https://a.b.azconfig.io"})
    EXPECT_TRUE(is_app_config_endpoint(ok)) << ok;
  for (const char* bad : {"", "s.azconfig.io", "http://s.azconfig.io", "https://azconfig.io", "https://.azconfig.io",
                          "https://s.azconfig.io/", "https://s.azconfig.io:443", "https://u@s.azconfig.io",
                          "https://s.azconfig.io.example.com", "https://s.example.com/.azconfig.io",
                          "https://s_1.azconfig.io", "https://s.azconfig.io\n", "HTTPS://s.azconfig.io"})
    EXPECT_FALSE(is_app_config_endpoint(bad)) << bad;
}
