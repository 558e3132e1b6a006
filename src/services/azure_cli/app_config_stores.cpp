#include "services/azure_cli/app_config_stores.h"

#include <algorithm>

#include "core/text.h"
#include "services/azure_cli/az_cli.h"

namespace corvane {

namespace {

constexpr std::string_view kReferenceHead = "Microsoft.AppConfiguration(";

std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// The inner text of a reference value, none when the value is no reference.
std::optional<std::string_view> reference_inner(std::string_view v) {
  v = trim(v);
  while (v.starts_with("@{")) v.remove_prefix(2);
  while (v.starts_with('@')) v.remove_prefix(1);
  while (v.ends_with('}')) v.remove_suffix(1);
  if (!v.starts_with(kReferenceHead) || v.size() <= kReferenceHead.size() || !v.ends_with(')')) return std::nullopt;
  return v.substr(kReferenceHead.size(), v.size() - kReferenceHead.size() - 1);
}

bool is_endpoint_setting(std::string_view name, std::string_view value) {
  const std::string lower = to_lower_ascii(name);
  return (contains(lower, "appconfig") || contains(lower, "app_configuration")) && lower.ends_with("endpoint") &&
         value.starts_with("https://") &&
         std::any_of(APP_CONFIG_HOST_SUFFIXES.begin(), APP_CONFIG_HOST_SUFFIXES.end(),
                     [&](std::string_view suffix) { return contains(value, suffix); });
}

// The suffix `host` ends with, if any.
std::optional<std::string_view> host_suffix(std::string_view host) {
  for (auto suffix : APP_CONFIG_HOST_SUFFIXES)
    if (host.ends_with(suffix)) return suffix;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> store_name_from_endpoint(std::string_view url) {
  if (url.starts_with("https://")) url.remove_prefix(8);
  else if (url.starts_with("http://")) url.remove_prefix(7);
  else return std::nullopt;
  std::string_view host = url.substr(0, url.find('/'));
  auto suffix = host_suffix(host);
  if (!suffix) return std::nullopt;
  host.remove_suffix(suffix->size());
  return std::string(host);
}

bool is_app_config_endpoint(std::string_view endpoint) {
  if (!endpoint.starts_with("https://")) return false;
  std::string_view host = endpoint.substr(8);
  auto suffix = host_suffix(host);
  // The store's own label in front of the suffix, and the whole host a plain DNS name.
  return suffix && host.size() > suffix->size() && is_safe_dns_name(host);
}

void push_unique_store_ref(std::vector<AppConfigStoreRef>& list, AppConfigStoreRef ref) {
  if (std::find(list.begin(), list.end(), ref) != list.end()) return;
  list.push_back(std::move(ref));
}

std::vector<AppConfigStoreRef> find_app_config_stores(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<AppConfigStoreRef> out;
  for (const auto& [setting, value] : values) {
    if (auto inner = reference_inner(value)) {
      std::optional<std::string> endpoint, key, label;
      for (auto piece : split(*inner, ";")) {
        auto eq = piece.find('=');
        std::string_view name = trim(piece.substr(0, eq));
        std::string_view v = eq == std::string_view::npos ? std::string_view() : trim(piece.substr(eq + 1));
        if (name == "Endpoint") endpoint = without_trailing_slashes(v);
        else if (name == "Key") key = std::string(v);
        else if (name == "Label") label = std::string(v);
      }
      if (endpoint) {
        AppConfigStoreRef ref{*endpoint, store_name_from_endpoint(*endpoint).value_or(*endpoint), setting, key, label};
        push_unique_store_ref(out, std::move(ref));
        continue;
      }
    }
    if (is_endpoint_setting(setting, value)) {
      push_unique_store_ref(out, AppConfigStoreRef{without_trailing_slashes(value),
                                                   store_name_from_endpoint(value).value_or(value), setting,
                                                   std::nullopt, std::nullopt});
    }
  }
  return out;
}

}  // namespace corvane
