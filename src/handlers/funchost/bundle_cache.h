#pragma once
// The Functions host's extension-bundle cache: where it may lie and its removal, for the
// toolbar's cache clear. A broken download there keeps the host from starting until the
// folder is gone.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// The folders "Functions/ExtensionBundles" may sit in, in the order they are tried:
// under ".azure-functions-core-tools" in the home folder, under $TMP (else $TEMP, else
// $TMPDIR), under "Temp" in $LOCALAPPDATA. A base that is not set is left out.
std::vector<std::filesystem::path> extension_bundle_cache_candidates();

// Blocking. Deletes each candidate that exists, with all it holds. The deleted folders
// when at least one went; else the failures ("{folder}: {error}") joined with "; " when
// there were any; else an empty list.
std::expected<std::vector<std::string>, std::string> remove_extension_bundle_caches(
    const std::vector<std::filesystem::path>& candidates);

}  // namespace corvane
