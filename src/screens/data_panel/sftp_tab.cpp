#include "screens/data_panel/sftp_tab.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "screens/screen_tasks.h"

namespace corvane::screens {

using namespace ui;

namespace {

using Results = std::map<std::string, SftpLoginResult>;
using Testing = std::set<std::string>;

asio::awaitable<void> run_sftp_test(Signal<Results> results, Signal<Testing> testing, std::string key, std::string host,
                                    std::string user, SshProbeOptions options) {
  auto job = [host, user, options] { return check_sftp_login(host, user, options); };
  auto checked = co_await run_blocking(std::move(job));
  SftpLoginResult result =
      checked ? std::move(*checked) : SftpLoginResult{SftpLoginResult::Kind::Failed, "task failed"};
  testing.update([&](Testing& t) { t.erase(key); });
  results.update([&](Results& r) { r[key] = std::move(result); });
}

Element value_span(const std::string& value, const std::string& setting) {
  if (value.empty()) return span().cls("sftp-value missing")(fmt::format("not set ({})", setting));
  return span().cls("sftp-value")(value);
}

Element field(const char* label, Element value) {
  return span().cls("sftp-field")(span().cls("sftp-label")(label), std::move(value));
}

}  // namespace

SftpBadge sftp_badge(bool testing, const SftpLoginResult* result) {
  if (testing) return {"sftp-badge unchecked", "Testing…"};
  if (!result) return {"sftp-badge unchecked", "—"};
  switch (result->kind) {
    case SftpLoginResult::Kind::Reachable: return {"sftp-badge ok", "✅ Reachable"};
    // The probe never tries a password, so the badge claims no more than the refusal.
    case SftpLoginResult::Kind::AuthRefused: return {"sftp-badge warn", "⚠ Auth — host reachable, key login refused"};
    case SftpLoginResult::Kind::Failed: return {"sftp-badge error", fmt::format("❌ {}", result->text)};
    case SftpLoginResult::Kind::NotConfigured: break;
  }
  return {"sftp-badge error", "❌ Not configured"};
}

Element SftpTab(Scope& cx, const SftpTabProps& props) {
  auto results = cx.use_signal(Results{});
  auto testing = cx.use_signal(Testing{});
  Scope* scope = &cx;
  SshProbeOptions options;
  if (auto* probe = cx.try_use_context<SftpTabProbeOptions>()) options = probe->options;

  if (props.connections.empty()) return div().cls("empty-state")("No SFTP connections found in connections.json");

  const Results& done = results.get();
  const Testing& running = testing.get();
  std::vector<Element> rows;
  for (const auto& c : props.connections) {
    const bool busy = running.contains(c.name);
    auto found = done.find(c.name);
    const SftpBadge badge = sftp_badge(busy, found == done.end() ? nullptr : &found->second);
    Element test =
        button()
            .cls("btn btn-small")
            .disabled(!c.ready || busy)
            .title(c.ready ? "Test SSH connectivity" : "Host or username not configured")
            .on_click([scope, results, testing, options, ready = c.ready, key = c.name, host = c.host, user = c.user] {
              if (!ready || testing.peek().contains(key)) return;
              testing.update([&](Testing& t) { t.insert(key); });
              scope->spawn(run_sftp_test(results, testing, key, host, user, options));
            })("Test");
    rows.push_back(div().key(c.name).cls("sftp-row")(
        div().cls("sftp-row-header")(span().cls("sftp-name")(c.display_name), span().cls(badge.cls)(badge.text),
                                     std::move(test)),
        div().cls("sftp-details")(
            field("Host", value_span(c.host, c.host_setting)), field("User", value_span(c.user, c.user_setting)),
            field("Password", span().cls("sftp-value")(fmt::format("••••• ({})", c.password_setting))))));
  }
  return div().cls("db-section")(std::move(rows));
}

}  // namespace corvane::screens
