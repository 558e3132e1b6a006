#pragma once
// Whether the project has its settings file, a template for it, or settings still
// missing; what the project window's setup banners show.
#include <string>
#include <variant>
#include <vector>

namespace corvane {

namespace setup_state {
struct NoSettings {
  bool operator==(const NoSettings&) const = default;
};
struct TemplateAvailable {
  bool operator==(const TemplateAvailable&) const = default;
};
// AzureWebJobsStorage still names a cloud account and switching it to the emulator failed.
struct RemoteStorage {
  bool operator==(const RemoteStorage&) const = default;
};
struct NeedsValues {
  std::vector<std::string> need_value;  // present but empty or holding "TODO"
  std::vector<std::string> missing;     // referenced by connections.json, not in Values
  bool operator==(const NeedsValues&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
}  // namespace setup_state

using SetupState = std::variant<setup_state::NoSettings, setup_state::TemplateAvailable, setup_state::RemoteStorage,
                                setup_state::NeedsValues, setup_state::Ready>;

}  // namespace corvane
