#pragma once
// Builds the mock contract from the project's workflows: every HTTP action becomes an
// endpoint with its method, URL, authentication, request shape and a guessed answer.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "services/mock/contract.h"
#include "services/mock/resolver.h"
#include "common/utils.h"

namespace corvane {

struct ContractScan {
  std::vector<MockWarning> warnings;
  std::filesystem::path project_dir;
  ContractSettings settings;
};

// Loads the settings, scans the workflows and writes mock-contract.json; gives the
// contract and the written file's path.
std::expected<std::pair<MockContract, std::filesystem::path>, WorkspaceError> build_mock_contract(
    const std::filesystem::path& project_dir);

std::expected<MockContract, WorkspaceError> scan_workflow_endpoints(ContractScan scan);

// Appends the endpoints of the HTTP actions in `actions` and in every action nested in them.
void scan_action_list(ContractScan& scan, const std::string& workflow, const Json& actions,
                      std::vector<MockEndpoint>& found);

std::optional<MockEndpoint> endpoint_from_http_action(ContractScan& scan, const std::string& workflow,
                                                      const std::string& action_name, const Json& action,
                                                      const Json& siblings);

// 16 hexadecimal digits of SHA-256 over "METHOD template".
std::string mock_endpoint_id(const std::string& method, const std::string& url_template);

// A small schema of the value's shape: type, and items or properties.
Json infer_schema_from_value(const Json& value);

}  // namespace corvane
