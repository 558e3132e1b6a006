#include "services/azure_cli/fake_az.h"
#include "runtime/runtime.h"
#include "services/app/app_config.h"
#include "services/azure_cli/sign_in.h"
#include "services/workflows/workflows_subscription.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace corvane::testing;
using namespace std::chrono_literals;

const std::string kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
const std::string kSub = "0b1f6471-1bf0-4dda-aec3-cb9272f09590";
const std::string kScope = "https://management.core.windows.net//.default";

const Args kUserQuery = {"account", "show", "--query", "user.name", "-o", "tsv"};
const Args kTenantQuery = {"account", "show", "--query", "tenantId", "-o", "tsv"};

// The fake terminal emulator first on PATH; it runs what it is given and notes its end.
struct FakeTerminal {
  fs::path record;
  ScopedEnv path;
  ScopedEnv rec;
  FakeTerminal(const fs::path& folder, const fs::path& bin = peer("fake-terminal"))
      : record(folder / "terminal.jsonl"), path("PATH", bin.string() + ":" + inherited_path()),
        rec("FAKE_TERMINAL_RECORD", record.string()) {}

  // The terminal's record once the command it ran has ended.
  std::vector<Json> wait_done() const {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::vector<Json> lines;
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
      if (!lines.empty() && lines.back().contains("done")) return lines;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the terminal did not finish";
        return lines;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST(AzSignIn, LooksLikeGuid) {
  EXPECT_TRUE(looks_like_guid(kTenant));
  EXPECT_TRUE(looks_like_guid("72F988BF-86F1-41AF-91AB-2D7CD011DB47"));
  for (const char* bad : {"", "contoso.onmicrosoft.com", "72f988bf-86f1-41af-91ab-2d7cd011db4",
                          "72f988bf-86f1-41af-91ab-2d7cd011db47 ", "72f988bf_86f1-41af-91ab-2d7cd011db47",
                          "72f988bg-86f1-41af-91ab-2d7cd011db47", "72f988bf-86f1-41af-91ab-2d7c\"; touch x"})
    EXPECT_FALSE(looks_like_guid(bad)) << bad;
  EXPECT_EQ(kAzSignInScope.size(), 45u);
}

TEST(AzSignIn, TenantIdsAndDomainNames) {
  for (const char* good : {kTenant.c_str(), "contoso.onmicrosoft.com", "Contoso.OnMicrosoft.com", "fabrikam.com",
                           "a-b.c1.example", "xn--bcher-kva.example"})
    EXPECT_TRUE(is_tenant_id_or_domain(good)) << good;
  const std::string long_label(64, 'a');
  for (std::string bad :
       {std::string(), std::string("contoso"), std::string("-contoso.com"), std::string("contoso-.com"),
        std::string("contoso..com"), std::string(".contoso.com"), std::string("contoso.com."),
        std::string("contoso.com "), std::string("conto so.com"), std::string("contoso.com;id"),
        std::string("x & touch y"), std::string("--tenant=evil.com"), std::string("con_toso.com"),
        std::string("café.example"), long_label + ".com", std::string(254, 'a')})
    EXPECT_FALSE(is_tenant_id_or_domain(bad)) << bad;
}

TEST(AzSignIn, CheckReadsUserThenTenant) {
  FakeAz az;
  az.on(kUserQuery, "dev@contoso.com\n").on(kTenantQuery, kTenant + "\n");
  auto check = check_az_sign_in();
  EXPECT_EQ(check.user, AzResult<std::string>("dev@contoso.com"));
  EXPECT_EQ(check.tenant_id, kTenant);
  EXPECT_EQ(az.calls(), (Calls{kUserQuery, kTenantQuery}));
}

TEST(AzSignIn, EmptyUserIsSignedInAndAFailedTenantCheckLeavesNoTenant) {
  FakeAz az;
  az.on(kUserQuery, "").on(kTenantQuery, "", 1, "ERROR: boom");
  auto check = check_az_sign_in();
  EXPECT_EQ(check.user, AzResult<std::string>(""));
  EXPECT_FALSE(check.tenant_id);
}

TEST(AzSignIn, AFailedUserCheckNeverRunsTheTenantCheck) {
  FakeAz az;
  az.on(kUserQuery, "", 1, "ERROR: Please run 'az login' to setup account.");
  auto check = check_az_sign_in();
  EXPECT_EQ(check.user.error(), AzCliError::not_logged_in());
  EXPECT_FALSE(check.tenant_id);
  EXPECT_EQ(az.calls(), Calls{kUserQuery});
}

TEST(AzSignIn, SignedInUserSwallowsEveryFailure) {
  FakeAz az;
  az.on(kUserQuery, "  dev@contoso.com \n", 0, "", 1).on(kUserQuery, " \n", 0, "", 1).on(kUserQuery, "x", 1, "AADSTS1");
  EXPECT_EQ(get_signed_in_user(), "dev@contoso.com");
  EXPECT_EQ(get_signed_in_user(), std::nullopt);
  EXPECT_EQ(get_signed_in_user(), std::nullopt);
  ScopedEnv no_az("PATH", (az.t / "empty").string());
  EXPECT_EQ(get_signed_in_user(), std::nullopt);
}

TEST(AzSignIn, SubscriptionsSplitAtTheFirstTab) {
  FakeAz az;
  const Args list = {"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"};
  az.on(list, "id-1\tSub One\r\nid-2\n\n \t orphan name\nid-3\t  Spaced\tName  \r\n");
  auto subs = list_subscriptions();
  ASSERT_TRUE(subs);
  EXPECT_EQ(*subs, (std::vector<SubscriptionEntry>{{"id-1", "Sub One"}, {"id-2", ""}, {"id-3", "Spaced\tName"}}));
  EXPECT_EQ(az.calls(), Calls{list});
}

TEST(AzSignIn, SubscriptionListFailureIsReturned) {
  FakeAz az;
  az.on_prefix({"account", "list"}, "", 1, "AADSTS70043: The refresh token has expired");
  EXPECT_EQ(list_subscriptions().error(), AzCliError::not_logged_in());
}

// Signed out, the CLI lists nothing, warns and ends well; signed in without subscriptions it
// lists nothing and says nothing.
TEST(AzSignIn, ANothingListedWithASignInWarningIsNotSignedInNotAnEmptyList) {
  struct Case {
    std::string what, err;
    int exit;
    bool signed_out, expired, empty;
  };
  for (const auto& c : std::vector<Case>{
           {"signed out", "WARNING: Please run \"az login\" to access your accounts.\n", 0, true, false, false},
           {"never signed in", "ERROR: Please run 'az login' to setup account.", 1, true, false, false},
           {"expired", "AADSTS70043: The refresh token has expired. Please run `az login`.", 1, false, true, false},
           {"no subscriptions", "", 0, false, false, true},
       }) {
    FakeAz az;
    az.on_prefix({"account", "list"}, "", c.exit, c.err);
    auto subs = list_subscriptions();
    if (c.empty) {
      ASSERT_TRUE(subs) << c.what;
      EXPECT_TRUE(subs->empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(subs) << c.what;
    EXPECT_TRUE(subs.error().is_not_logged_in()) << c.what;
    EXPECT_EQ(subs.error().is_signed_out(), c.signed_out) << c.what;
  }
}

TEST(AzSignIn, ActiveSubscriptionComesFromTheSettingsFileElseTheLink) {
  FakeAz az;
  az.on_prefix({"account", "set"}, "");
  fs::path ws = az.t / "ws";
  fs::create_directories(ws);
  auto settings = [&](const std::string& value) {
    write_file(ws / "local.settings.json",
               Json{{"IsEncrypted", false}, {"Values", {{"WORKFLOWS_SUBSCRIPTION_ID", value}}}}.dump());
  };

  set_active_subscription(ws.string());  // neither a settings value nor a link
  EXPECT_TRUE(az.calls().empty());

  settings(kSub);
  AppConfig cfg;
  link_for(cfg, ws.string()).subscription_id = "link-sub";
  save_app_config(cfg);
  set_active_subscription(ws.string());
  settings("");
  set_active_subscription(ws.string());
  EXPECT_EQ(az.calls(),
            (Calls{{"account", "set", "--subscription", kSub}, {"account", "set", "--subscription", "link-sub"}}));
}

TEST(WorkflowsSubscription, ValueFromTheFolderItselfThenTheLink) {
  FakeAz env;  // private settings folder
  fs::path ws = env.t / "ws";
  fs::create_directories(ws / "logic_apps");
  write_file(ws / "logic_apps/local.settings.json", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"nested"}})");
  EXPECT_EQ(read_workflows_subscription_id(ws.string()), std::nullopt);
  write_file(ws / "local.settings.json", "{not json");
  AppConfig cfg;
  link_for(cfg, ws.string());  // a link whose subscription id is empty
  save_app_config(cfg);
  EXPECT_EQ(read_workflows_subscription_id(ws.string()), "");
  write_file(ws / "local.settings.json", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":7}})");
  EXPECT_EQ(read_workflows_subscription_id(ws.string()), "");
  write_file(ws / "local.settings.json", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"abc"}})");
  EXPECT_EQ(read_workflows_subscription_id(ws.string()), "abc");
}

TEST(AzLoginWindow, OpensATerminalThatRunsAzLoginWithTenantAndScope) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n");
  FakeTerminal term(az.t.path());
  ASSERT_TRUE(open_az_login_window(kTenant));
  auto lines = term.wait_done();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["program"], "x-terminal-emulator");
  auto args = lines[0]["args"].get<Args>();
  ASSERT_GE(args.size(), 8u);
  EXPECT_EQ(Args(args.begin(), args.begin() + 5), (Args{"-T", "Azure CLI Login", "-e", "sh", "-c"}));
  EXPECT_EQ(Args(args.begin() + 6, args.end()),
            (Args{"sh", (az.bin / "az").string(), "login", "--tenant", kTenant, "--scope", kScope}));
  EXPECT_EQ(az.calls(), (Calls{{"login", "--tenant", kTenant, "--scope", kScope}}));
}

TEST(AzLoginWindow, AnEmptyOrMissingTenantSignsInWithoutOne) {
  for (std::optional<std::string> tenant : {std::optional<std::string>(""), std::optional<std::string>()}) {
    FakeAz az;
    az.on_prefix({"login"}, "[]\n");
    FakeTerminal term(az.t.path());
    ASSERT_TRUE(open_az_login_window(tenant));
    term.wait_done();
    EXPECT_EQ(az.calls(), (Calls{{"login", "--scope", kScope}}));
  }
}

TEST(AzLoginWindow, FallsBackToXterm) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n");
  fs::path bin = az.t / "term-bin";
  fs::create_directories(bin);
  fs::create_symlink(peer("fake-terminal/x-terminal-emulator"), bin / "xterm");
  fs::copy_file(az.bin / "az", bin / "az");
  ScopedEnv only("PATH", bin.string());
  FakeTerminal term(az.t.path(), bin);
  ASSERT_TRUE(open_az_login_window(std::nullopt));
  auto lines = term.wait_done();
  EXPECT_EQ(lines.at(0)["program"], "xterm");
  EXPECT_EQ(az.calls(), (Calls{{"login", "--scope", kScope}}));
}

TEST(AzLoginWindow, ADomainNameTenantIsPassedAsOneArgument) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n");
  FakeTerminal term(az.t.path());
  ASSERT_TRUE(open_az_login_window("contoso.onmicrosoft.com"));
  term.wait_done();
  EXPECT_EQ(az.calls(), (Calls{{"login", "--tenant", "contoso.onmicrosoft.com", "--scope", kScope}}));
}

TEST(AzLoginWindow, ATenantThatIsNeitherIdNorDomainOpensNothing) {
  FakeAz az;
  FakeTerminal term(az.t.path());
  std::string marker = (az.t / "touched").string();
  auto r = open_az_login_window("x & touch " + marker);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tenant is neither a tenant id nor a domain name: x & touch " + marker);
  EXPECT_FALSE(fs::exists(term.record));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(AzLoginWindow, StartFailures) {
  FakeAz az;
  {
    ScopedEnv nothing("PATH", (az.t / "empty").string());
    auto r = open_az_login_window(std::nullopt);
    if (!fs::exists("/usr/bin/az") && !fs::exists("/usr/local/bin/az") && !fs::exists("/bin/az")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Azure CLI not found. Install it from "
                           "https://learn.microsoft.com/cli/azure/install-azure-cli-linux then restart the app.");
    }
  }
  fs::path local_bin = az.t / "home/.local/bin";
  fs::create_directories(local_bin);
  fs::copy_file(az.bin / "az", local_bin / "az");
  ScopedEnv no_terminal("PATH", (az.t / "empty").string());
  auto r = open_az_login_window(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to start 'az login': No such file or directory");
}

TEST(AzLoginTerminal, SignsInThenSetsTheSubscription) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n").on_prefix({"account", "set"}, "");
  FakeTerminal term(az.t.path());
  open_az_login_terminal(kTenant, kSub);
  auto lines = term.wait_done();
  EXPECT_EQ(lines.back()["done"], 0);
  EXPECT_EQ(az.calls(), (Calls{{"login", "--tenant", kTenant}, {"account", "set", "--subscription", kSub}}));
}

TEST(AzLoginTerminal, AFailedSignInSetsNoSubscription) {
  FakeAz az;
  az.on_prefix({"login"}, "", 1, "ERROR: cancelled");
  FakeTerminal term(az.t.path());
  open_az_login_terminal(std::nullopt, kSub);
  term.wait_done();
  EXPECT_EQ(az.calls(), (Calls{{"login"}}));
}

TEST(AzLoginTerminal, ADomainNameTenantIsKept) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n").on_prefix({"account", "set"}, "");
  FakeTerminal term(az.t.path());
  open_az_login_terminal("contoso.onmicrosoft.com", kSub);
  term.wait_done();
  EXPECT_EQ(az.calls(),
            (Calls{{"login", "--tenant", "contoso.onmicrosoft.com"}, {"account", "set", "--subscription", kSub}}));
}

TEST(AzLoginTerminal, IdsThatAreNotGuidsAreLeftOutAndRunNothing) {
  FakeAz az;
  az.on_prefix({"login"}, "[]\n").on_prefix({"account", "set"}, "");
  FakeTerminal term(az.t.path());
  std::string marker = (az.t / "touched").string();
  open_az_login_terminal("", "\"; touch " + marker + "; echo \"");
  term.wait_done();
  EXPECT_EQ(az.calls(), (Calls{{"login"}}));
  EXPECT_FALSE(fs::exists(marker));
}

// Runs the sign-in poll to its end on an event loop of the test's own.
std::optional<AzSignInCheck> run_poll(const std::string& workspace, AzSignInPoll poll,
                                      std::vector<AzSignInCheck>& seen) {
  asio::io_context io;
  std::optional<AzSignInCheck> result;
  bool done = false;
  asio::co_spawn(io,
                 poll_az_sign_in(
                     workspace, [&](const AzSignInCheck& c) { seen.push_back(c); }, poll),
                 [&](std::exception_ptr e, std::optional<AzSignInCheck> r) {
                   EXPECT_FALSE(e);
                   result = std::move(r);
                   done = true;
                 });
  io.run();
  EXPECT_TRUE(done);
  return result;
}

TEST(AzSignInPoll, StopsAtTheFirstSignedInCheckAndSetsTheSubscriptionOnce) {
  FakeAz az;
  az.on(kUserQuery, "", 1, "ERROR: Please run 'az login' to setup account.", 2)
      .on(kUserQuery, "dev@contoso.com")
      .on(kTenantQuery, kTenant)
      .on_prefix({"account", "set"}, "");
  fs::path ws = az.t / "ws";
  fs::create_directories(ws);
  write_file(ws / "local.settings.json", Json{{"Values", {{"WORKFLOWS_SUBSCRIPTION_ID", kSub}}}}.dump());

  std::vector<AzSignInCheck> seen;
  auto result = run_poll(ws.string(), {std::chrono::milliseconds(5), 24}, seen);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].user.error(), AzCliError::not_logged_in());
  EXPECT_EQ(seen[1].user.error(), AzCliError::not_logged_in());
  EXPECT_EQ(seen[2].user, AzResult<std::string>("dev@contoso.com"));
  EXPECT_EQ(seen[2].tenant_id, kTenant);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->user, AzResult<std::string>("dev@contoso.com"));
  EXPECT_EQ(az.calls(),
            (Calls{kUserQuery, kUserQuery, kUserQuery, kTenantQuery, {"account", "set", "--subscription", kSub}}));
}

TEST(AzSignInPoll, GivesUpAfterTheLastAttempt) {
  FakeAz az;
  az.on(kUserQuery, "", 1, "ERROR: Please run 'az login' to setup account.");
  std::vector<AzSignInCheck> seen;
  EXPECT_FALSE(run_poll((az.t / "ws").string(), {std::chrono::milliseconds(1), 24}, seen));
  EXPECT_EQ(seen.size(), 24u);
  EXPECT_EQ(az.calls(), Calls(24, kUserQuery));
}

TEST(AzSignInPoll, WaitsTheIntervalBeforeEveryCheck) {
  FakeAz az;
  az.on(kUserQuery, "", 1, "AADSTS50173");
  std::vector<AzSignInCheck> seen;
  auto start = std::chrono::steady_clock::now();
  run_poll((az.t / "ws").string(), {std::chrono::milliseconds(60), 3}, seen);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(AzSignInPoll{}.interval, 5s);
  EXPECT_EQ(AzSignInPoll{}.attempts, 24);
}

}  // namespace
}  // namespace corvane
