// Every reader of a project's JSON files, given a document nested deeper than the JSON
// reader allows: a clear refusal, never a stack overflow. A document nested just inside
// the limit still gives the right result.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "handlers/funchost/func_readiness.h"
#include "services/project/connection_diag.h"
#include "services/mock/scanner.h"
#include "services/workflows/payload.h"
#include "services/project/workflow_facts.h"
#include "support/test_support.h"
#include "vesk_chain/scan.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_file;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A workflow whose HTTP action sits inside `scopes` nested scopes (two JSON levels each).
std::string scoped_workflow(std::size_t scopes) {
  return R"({"definition":{"triggers":{"manual":{"type":"Request"}},"actions":)" +
         repeat(R"({"s":{"type":"Scope","actions":)", scopes) +
         R"({"call":{"type":"Http","inputs":{"method":"GET","uri":"https://deep.example/x"}}})" + repeat("}}", scopes) +
         "}}";
}

// A workflow with an array nested `levels` deep as the body of an action.
std::string deep_body_workflow(std::size_t levels) {
  return R"({"definition":{"triggers":{"manual":{"type":"Request"}},"actions":{"a":{"type":"Compose","inputs":)" +
         repeat("[", levels) + repeat("]", levels) + "}}}}";
}

TEST(DeepDocuments, InsideTheLimitReadsInFull) {
  const std::string text = scoped_workflow(120);  // 244 levels
  ASSERT_TRUE(parse_json(text).has_value());
  EXPECT_EQ(summarize_workflow_io(text).http_hosts, std::vector<std::string>{"deep.example"});
  auto facts = read_workflow_facts(text, true);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->connector_kinds.contains(ConnectorKind::Http));
}

TEST(DeepDocuments, PastTheLimitIsRefusedByEveryReader) {
  for (std::size_t depth : {std::size_t{10'000}, std::size_t{100'000}}) {
    for (const std::string& text : {scoped_workflow(depth), deep_body_workflow(depth * 5)}) {
      SCOPED_TRACE(depth);
      auto parsed = parse_json(text);
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().reason, "nested deeper than 256 levels");
      EXPECT_FALSE(read_workflow_facts(text, true).has_value());
      EXPECT_TRUE(summarize_workflow_io(text).http_hosts.empty());

      TempDir ws;
      write_file(ws / "wf" / "workflow.json", text);
      write_file(ws / "connections.json", "{\"serviceProviderConnections\":" + repeat("[", depth) + "}");
      write_file(ws / "host.json", "{}");
      EXPECT_EQ(build_sample_payload(ws.path(), "wf"), "{}");
      EXPECT_TRUE(scan_workflows(ws.path()).empty());
      (void)check_workflow_connections(ws.path());
      (void)find_empty_connection_settings(ws.path(), "wf");
      ContractScan scan;
      scan.project_dir = ws.path();
      (void)scan_workflow_endpoints(std::move(scan));
      const auto broken = find_broken_workflow_files(ws.path());
      ASSERT_EQ(broken.size(), 1u);
      EXPECT_EQ(broken[0].first, "wf");
      EXPECT_EQ(broken[0].second, "JSON error at line 1: nested deeper than 256 levels");
    }
  }
}

}  // namespace
}  // namespace corvane
