#pragma once
// Whether the project has its settings file, a template for it, or settings still
// missing; what the project window's setup banners show.
#include <string>
#include <variant>
#include <vector>

namespace corvane {

struct SetupNoSettingsFile {
  bool operator==(const SetupNoSettingsFile&) const = default;
};
struct SetupTemplateOnly {
  bool operator==(const SetupTemplateOnly&) const = default;
};
struct SetupRemoteStorage {
  bool operator==(const SetupRemoteStorage&) const = default;
};
struct SetupIncomplete {
  std::vector<std::string> missing_values;  // sorted
  std::vector<std::string> missing_keys;    // sorted
  bool operator==(const SetupIncomplete&) const = default;
};
struct SetupReady {
  bool operator==(const SetupReady&) const = default;
};

using SetupState = std::variant<SetupNoSettingsFile, SetupTemplateOnly, SetupRemoteStorage, SetupIncomplete, SetupReady>;

}  // namespace corvane
