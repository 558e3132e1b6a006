#include "screens/data_panel/sql_tab_state.h"

#include <fmt/format.h>

#include "core/text.h"
#include "screens/screen_tasks.h"
#include "services/app/local_endpoints.h"

namespace corvane::screens::sql_tab {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNoSettingTitle = "Not an app setting in connections.json — edit connections.json directly.";

}  // namespace

// The text a setting field shows: its entry in the edits, the empty text without one.
std::string edit_text(const SettingStore& edits, const std::optional<std::string>& setting) {
  if (!setting) return {};
  auto it = edits.find(*setting);
  return it == edits.end() ? std::string() : it->second;
}

namespace {

Element setting_field(Element field, const std::optional<std::string>& setting, const std::string& text,
                      const Signal<SettingStore>& edits) {
  field.value(text);
  if (setting && !setting->empty()) {
    field.on_input(
        [edits, name = *setting](const Event& e) { edits.update([&](SettingStore& m) { m[name] = e.value; }); });
  } else {
    // A literal in connections.json: there is no setting a Save could write it to.
    field.flag("readonly", true).title(kNoSettingTitle);
  }
  return field;
}

// The connection string with its password masked; an edit that keeps the mask keeps the
// stored password.
Element connection_string_field(const std::optional<std::string>& setting, const std::string& text,
                                const Signal<SettingStore>& edits) {
  Element field = textarea()
                      .cls("db-field-textarea")
                      .attr("placeholder",
                            "Server=localhost;Database=ODS_Brenvo;User Id=sa;Password=...;TrustServerCertificate=true")
                      .value(mask_sql_passwords(text));
  if (setting && !setting->empty()) {
    field.on_input([edits, name = *setting](const Event& e) {
      edits.update([&](SettingStore& m) { m[name] = unmask_sql_passwords(e.value, m[name]); });
    });
  } else {
    field.flag("readonly", true).title(kNoSettingTitle);
  }
  return field;
}

}  // namespace

Element connection_card(Scope& cx, const SqlConnectionTarget& t, const Signal<SettingStore>& edits,
                        const TabState& st) {
  const SettingStore& values = edits.get();
  const std::string host = sql_host_under_test(t, values);
  const bool running = st.testing.get().contains(t.name);
  std::optional<SqlProbeResult> result;
  if (auto it = st.test_results.get().find(t.name); it != st.test_results.get().end()) result = it->second;
  Scope* scope = &cx;

  std::optional<Element> chip;
  if (result) {
    if (result->ok) chip = span().cls("db-test-ok")(fmt::format("✅ {}ms", result->elapsed_ms.value_or(0)));
    else chip = span().cls("db-test-err").title(result->error.value_or(""))("❌ unreachable");
  }
  const char* badge = t.auth == SqlAuthKind::ManagedServiceIdentity ? "db-auth-badge msi"
                      : t.auth == SqlAuthKind::ConnectionString     ? "db-auth-badge cs"
                                                                    : "db-auth-badge";
  Element test_button = button()
                            .cls("btn btn-small btn-fetch")
                            .disabled(running || host.empty())
                            .title(host.empty() ? "Configure a host first" : "Test TCP:1433")
                            .on_click([scope, t, edits, st] {
                              const std::string at = sql_host_under_test(t, edits.peek());
                              st.testing.update([&](NameSet& s) { s.insert(t.name); });
                              scope->spawn([st, at, name = t.name]() -> asio::awaitable<void> {
                                auto job = [at] { return probe_sql_host(at, kLocalSqlPort); };
                                auto probed = co_await run_blocking(std::move(job));
                                SqlProbeResult r;
                                if (probed) r = std::move(*probed);
                                else r.error = "Task failed";
                                st.test_results.update([&](ProbeResults& m) { m.insert_or_assign(name, r); });
                                st.testing.update([&](NameSet& s) { s.erase(name); });
                              });
                            })(running ? "Testing…" : "⚡ Test");

  std::vector<Element> body;
  switch (t.auth) {
    case SqlAuthKind::ConnectionString: {
      const std::string text = edit_text(values, t.connection_string_setting);
      body.push_back(div()
                         .cls("db-field-row")
                         .cls("dp-top")(label().cls("db-field-label")("Connection String"),
                                        connection_string_field(t.connection_string_setting, text, edits)));
      if (auto parsed = parse_sql_server_host(text))
        body.push_back(
            div().cls("db-parsed-host")("Parsed host: ", span().cls("db-parsed-host-name")(*parsed), " (port 1433)"));
      break;
    }
    case SqlAuthKind::ManagedServiceIdentity:
      body.push_back(div().cls("db-field-row")(
          label().cls("db-field-label")("Server"),
          setting_field(
              input().cls("db-field-input").attr("placeholder", "e.g. localhost or myserver.database.windows.net"),
              t.server_setting, edit_text(values, t.server_setting), edits)));
      body.push_back(
          div().cls("db-field-row")(label().cls("db-field-label")("Database"),
                                    setting_field(input().cls("db-field-input").attr("placeholder", "e.g. vesk"),
                                                  t.database_setting, edit_text(values, t.database_setting), edits)));
      body.push_back(div().cls("db-msi-note")(
          "Auth: Managed Identity — works on Azure. For local dev, point Server to a local SQL instance."));
      break;
    case SqlAuthKind::Other:
      body.push_back(div().cls("db-msi-note")("Unknown auth type — edit connections.json directly."));
      break;
  }
  std::optional<Element> detail;
  if (result && !result->ok && result->error) detail = div().cls("db-test-error-detail")(*result->error);

  return div()
      .key("conn:" + t.name)
      .cls("db-card")
      .attr("data-connection", t.name)(
          div().cls("db-card-header")(span().cls("db-card-name")(t.name), span().cls(badge)(sql_auth_label(t.auth)),
                                      div().cls("dp-end-actions")(std::move(chip), std::move(test_button))),
          std::move(body), std::move(detail));
}

}  // namespace corvane::screens::sql_tab

namespace corvane::screens {

using sql_tab::edit_text;

namespace {

bool is_password_key(std::string_view part) {
  auto eq = part.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string key = to_lower_ascii(trim(part.substr(0, eq)));
  return key == "password" || key == "pwd";
}

// The password values of the string's parts, in order.
std::vector<std::string> password_values(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : split(text, ";"))
    if (is_password_key(part)) out.emplace_back(part.substr(part.find('=') + 1));
  return out;
}

}  // namespace

std::string mask_sql_passwords(std::string_view connection_string) {
  std::string out;
  bool first = true;
  for (std::string_view part : split(connection_string, ";")) {
    if (!first) out += ';';
    first = false;
    if (is_password_key(part) && part.size() > part.find('=') + 1)
      out += std::string(part.substr(0, part.find('=') + 1)) + std::string(kSqlPasswordMask);
    else out += part;
  }
  return out;
}

std::string unmask_sql_passwords(std::string_view typed, std::string_view stored) {
  const std::vector<std::string> old = password_values(stored);
  std::string out;
  bool first = true;
  std::size_t index = 0;
  for (std::string_view part : split(typed, ";")) {
    if (!first) out += ';';
    first = false;
    if (is_password_key(part)) {
      const std::string_view value = part.substr(part.find('=') + 1);
      if (trim(value) == kSqlPasswordMask && index < old.size()) {
        out += std::string(part.substr(0, part.find('=') + 1)) + old[index];
        ++index;
        continue;
      }
      ++index;
    }
    out += part;
  }
  return out;
}

std::string sql_host_under_test(const SqlConnectionTarget& target, const SettingStore& edits) {
  switch (target.auth) {
    case SqlAuthKind::ConnectionString:
      return parse_sql_server_host(edit_text(edits, target.connection_string_setting)).value_or("");
    case SqlAuthKind::ManagedServiceIdentity: return edit_text(edits, target.server_setting);
    case SqlAuthKind::Other: break;
  }
  return {};
}

}  // namespace corvane::screens
