#pragma once
// The toolbar's Azure block, the setup banner and the recording indicator mounted on a
// window's shared state, with an Azure CLI whose answers the test lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handlers/local_services.h"
#include "screens/azure_block/azure_block.h"
#include "screens/project_banners/project_banners.h"
#include "screens/screens_support.h"
#include "support/test_support.h"
#include "ui/testing.h"
#include "window_state/main_context.h"

namespace corvane::testing {

using screens::azure_block;
using screens::AzSignInServices;
using screens::recording_indicator;
using screens::setup_banner;

inline constexpr const char* kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// An Azure CLI whose answers the test lists: each check takes the next one (the last
// one repeats), and every call is counted.
struct ScriptedCli {
  std::mutex lock;
  std::vector<AzSignInCheck> checks;
  std::size_t next = 0;
  std::atomic<int> check_calls{0};
  std::vector<std::optional<std::string>> window_tenants;
  std::expected<void, std::string> window_result;
  AzResult<std::string> logout_result = std::string();
  std::vector<std::string> subscriptions;

  std::shared_ptr<const AzSignInServices> services(std::shared_ptr<ScriptedCli> self) {
    auto s = std::make_shared<AzSignInServices>();
    s->check = [self] {
      std::lock_guard g(self->lock);
      ++self->check_calls;
      AzSignInCheck c = self->checks.at(std::min(self->next, self->checks.size() - 1));
      ++self->next;
      return c;
    };
    s->open_window = [self](const std::optional<std::string>& tenant) {
      std::lock_guard g(self->lock);
      self->window_tenants.push_back(tenant);
      return self->window_result;
    };
    s->logout = [self] {
      std::lock_guard g(self->lock);
      return self->logout_result;
    };
    s->set_subscription = [self](const std::string& ws) {
      std::lock_guard g(self->lock);
      self->subscriptions.push_back(ws);
    };
    return s;
  }
};

inline AzSignInCheck not_logged_in() { return {std::unexpected(AzCliError::not_logged_in()), std::nullopt}; }
inline AzSignInCheck signed_in(std::string user, std::optional<std::string> tenant) {
  return {std::move(user), std::move(tenant)};
}

struct HostProps {
  std::string workspace;
  std::shared_ptr<const AzSignInServices> cli;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool operator==(const HostProps&) const = default;
};

inline ui::Element Host(ui::Scope& cx, const HostProps& p) {
  cx.provide_context(p.cli);
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  cx.provide_context(ctx);
  return ui::div().id("app")(setup_banner(p.workspace),
                             ui::div().id("toolbar")(azure_block(p.workspace), recording_indicator(ctx)));
}

struct Block {
  TempDir dir;
  std::filesystem::path workspace = dir / "ws";
  std::shared_ptr<ScriptedCli> cli = std::make_shared<ScriptedCli>();
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::unique_ptr<ui::testing::Mounted> m;

  explicit Block(std::vector<AzSignInCheck> checks, std::optional<std::string> linked_tenant = std::nullopt) {
    std::filesystem::create_directories(workspace);
    std::filesystem::create_directories(dir / "config" / "corvane");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    cli->checks = std::move(checks);
    m = ui::testing::Mounted::mount(Host, HostProps{workspace.string(), cli->services(cli), ctx_out});
    if (linked_tenant) {
      ctx().config.update([&](AppConfig& c) {
        WorkspaceLink link;
        link.subscription_id = "sub-1";
        link.resource_group = "rg";
        link.tenant_id = linked_tenant;
        c.workspace_links[workspace.string()] = link;
      });
    }
    m->settle();
  }
  MainContext& ctx() { return **ctx_out; }
  std::string block_class() { return m->get(".az-block").class_attr(); }
  bool shows(const char* cls) {
    return settle_until(*m, [&] { return block_class() == cls; });
  }
};


}  // namespace corvane::testing
