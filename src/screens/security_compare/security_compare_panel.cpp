#include "screens/security_compare/security_compare_panel.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/detail_overlay/detail_overlay.h"
#include "screens/security_compare/security_compare_table.h"
#include "runtime/blocking.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;

std::vector<VariableGroup> security_columns(const std::vector<VariableGroup>& groups,
                                            const std::vector<std::string>& added_groups) {
  std::vector<VariableGroup> out;
  for (const auto& name : added_groups) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const VariableGroup& g) { return g.name == name; });
    if (it != groups.end()) out.push_back(*it);
  }
  return out;
}

std::string value_css_class(std::string_view v) {
  if (v.empty() || v == "—") return "env-val-missing";
  if (v == "…" || v == "(none)") return "env-val-empty";
  if (v == "false" || v == "Disabled") return "env-val-differs";
  return "env-val-local";
}

std::string target_summary(const SecurityTarget& t) {
  std::vector<std::string> parts;
  if (t.cosmos_account) parts.push_back(fmt::format("cosmos: {}", *t.cosmos_account));
  if (t.key_vault) parts.push_back(fmt::format("kv: {}", *t.key_vault));
  if (parts.empty()) return "—";
  return parts.size() == 1 ? parts[0] : parts[0] + " · " + parts[1];
}

std::vector<SecurityRow> build_security_rows(const std::vector<const EnvSecurityPosture*>& postures) {
  bool cosmos_rows = false, vault_rows = false;
  for (const auto* p : postures) {
    if (!p) continue;
    cosmos_rows = cosmos_rows || p->cosmos || p->target.cosmos_account;
    vault_rows = vault_rows || p->key_vault || p->target.key_vault;
  }
  std::vector<SecurityRow> rows;
  for (const auto& spec : security_rows()) {
    if (spec.cosmos ? !cosmos_rows : !vault_rows) continue;
    SecurityRow row{std::string(spec.label), {}};
    for (const auto* p : postures) {
      if (!p) row.values.emplace_back("…");
      else if (spec.cosmos) row.values.push_back(p->cosmos ? spec.cosmos_value(*p->cosmos) : "—");
      else row.values.push_back(p->key_vault ? spec.vault_value(*p->key_vault) : "—");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool row_differs(const SecurityRow& row) {
  const auto kept = without_ellipsis(row.values);
  if (kept.size() < 2) return false;
  return std::any_of(kept.begin() + 1, kept.end(), [&](const std::string& v) { return v != kept[0]; });
}

namespace {

struct Panel {
  Scope* cx = nullptr;
  Signal<std::vector<VariableGroup>> groups;
  Signal<std::vector<std::string>> added_groups;
  PostureFetcher fetch;
  Signal<PostureFetchStates> fetch_states;
  Signal<bool> differences_only;
  Signal<std::map<std::string, SecurityTarget>> target_overrides;
  TargetEditorState editor;
  CellDetailSignal cell_detail;
};

void fetch_posture_task(const Panel& p, const std::string& name, const SecurityTarget& target) {
  p.cx->spawn([states = p.fetch_states, fetch = p.fetch, name, target]() -> asio::awaitable<void> {
    // The job is a named local: a lambda made inside the co_await is destroyed twice by g++ 12.
    auto job = [fetch, name, target] {
      return fetch.fn ? fetch.fn(name, target) : fetch_security_posture(name, target);
    };
    auto fetched = co_await rt::run_blocking(std::move(job));
    // An entry replaced meanwhile (the column's target changed) keeps its own fetch.
    const PostureFetchState* now = current_fetch_state(states.peek(), name, target);
    if (!now || now->kind != PostureFetchState::Loading) co_return;
    PostureFetchState done{PostureFetchState::Loaded, target, {}, {}};
    if (fetched) {
      done.posture = std::move(*fetched);
    } else {
      done.kind = PostureFetchState::Failed;
      done.error = "task failed";
    }
    states.update([&](PostureFetchStates& m) { m[name] = std::move(done); });
  });
}

// Starts the fetch of every column whose target is complete and has no entry made for it.
void auto_fetch(const Panel& p) {
  const auto columns = security_columns(p.groups.get(), p.added_groups.get());
  const auto pairs = resolve_column_targets(columns, p.target_overrides.get());
  const PostureFetchStates& states = p.fetch_states.get();
  std::vector<ColumnTarget> due;
  for (const auto& pair : pairs)
    if (needs_posture_fetch(pair.first, pair.second, states)) due.push_back(pair);
  for (const auto& [name, target] : due) {
    p.fetch_states.update([&](PostureFetchStates& m) {
      m[name] = PostureFetchState{PostureFetchState::Loading, target, {}, {}};
    });
    fetch_posture_task(p, name, target);
  }
}

struct DetailOverlayProps {
  SecurityCellDetail detail;
  CellDetailSignal cell_detail;
  bool operator==(const DetailOverlayProps&) const = default;
};

// The overlay takes the keyboard focus when it opens, so that Escape reaches it.
Element SecurityDetailOverlay(Scope& cx, const DetailOverlayProps& props) {
  cx.use_effect([] { run_script("document.querySelector('.security-compare .env-detail-overlay')?.focus()"); });
  const auto& d = props.detail;
  return components::cell_detail_overlay([detail = props.cell_detail] { detail.set(std::nullopt); }, d.label, d.env,
                                         d.value);
}

Element editor_input(const char* text, const char* placeholder, std::string value,
                     std::function<void(SecurityTarget&, const std::string&)> write,
                     const Signal<SecurityTarget>& target) {
  return label()(text, input().attr("placeholder", placeholder).value(value).on_input([target, write](const Event& e) {
    target.update([&](SecurityTarget& t) { write(t, e.value); });
  }));
}

std::optional<std::string> absent_if_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

Element target_editor(const Panel& p, const std::string& env, const std::vector<VariableGroup>& columns) {
  const auto editing = p.editor.editing_env;
  auto close = [editing] { editing.set(std::nullopt); };
  const SecurityTarget& t = p.editor.edited_target.get();
  const auto& target = p.editor.edited_target;

  std::vector<Element> fields;
  fields.push_back(editor_input(
      "Subscription ID", "00000000-0000-0000-0000-000000000000", t.subscription,
      [](SecurityTarget& x, const std::string& v) { x.subscription = v; }, target));
  fields.push_back(editor_input(
      "Resource group", "rg-vyr-dev-chn-001", t.resource_group,
      [](SecurityTarget& x, const std::string& v) { x.resource_group = v; }, target));
  fields.push_back(editor_input(
      "Cosmos account", "cosmos-vyr-dev-chn-001 (optional)", t.cosmos_account.value_or(""),
      [](SecurityTarget& x, const std::string& v) { x.cosmos_account = absent_if_empty(v); }, target));
  fields.push_back(editor_input(
      "Key vault", "kv-vyr-dev-chn-001 (optional)", t.key_vault.value_or(""),
      [](SecurityTarget& x, const std::string& v) { x.key_vault = absent_if_empty(v); }, target));

  Element actions = div().cls("env-detail-actions")(
      button().cls("btn btn-small btn-fetch").on_click([overrides = p.target_overrides, target, editing, env] {
        overrides.update([&](std::map<std::string, SecurityTarget>& m) { m[env] = target.peek(); });
        editing.set(std::nullopt);
      })("Save"),
      button().cls("btn btn-small").on_click(close)("Cancel"),
      button()
          .cls("btn btn-small")
          .title("Clear override and fall back to auto-inference")
          .on_click([overrides = p.target_overrides, editing, env] {
            if (overrides.peek().contains(env))
              overrides.update([&](std::map<std::string, SecurityTarget>& m) { m.erase(env); });
            editing.set(std::nullopt);
          })("Clear override"));

  std::optional<Element> keys;
  auto col = std::find_if(columns.begin(), columns.end(), [&](const VariableGroup& g) { return g.name == env; });
  if (col != columns.end() && !col->variables.empty()) {
    std::vector<Element> names;
    for (const auto& [name, value] : col->variables) names.push_back(render_variable_key(name));
    keys = div().cls("env-detail-keys")(
        div().cls("env-detail-keys-title")("Variable keys present in this DevOps group (used for auto-inference):"),
        div().cls("env-detail-keys-list")(std::move(names)));
  }

  return div()
      .cls("env-detail-overlay")
      .on_click(close)(
          div()
              .cls("env-detail-box")
              .attr("role", "dialog")
              .attr("aria-modal", "true")
              .on_click([] {})(div().cls("env-detail-header")(span().cls("env-detail-key")("Configure Azure target"),
                                                              span().cls("env-detail-col")(env),
                                                              button().cls("btn-icon").on_click(close)("×")),
                               div().cls("env-detail-form")(std::move(fields)), std::move(actions), std::move(keys)));
}

std::string message_text(bool any_actionable, bool any_loading, bool any_loaded) {
  if (!any_actionable)
    return "No environment has a complete Azure target. Click ⚙ Configure in a column header to set subscription / "
           "resource group / Cosmos / Key Vault for that env.";
  if (any_loading) return "Fetching security posture…";
  if (!any_loaded) return std::string(kAllFetchesFailedText);
  return "No differences found across environments.";
}

}  // namespace

Element SecurityComparePanel(Scope& cx, const SecurityComparePanelProps& props) {
  const Panel p{
      .cx = &cx,
      .groups = props.groups,
      .added_groups = props.added_groups,
      .fetch = props.fetch,
      .fetch_states = cx.use_signal(PostureFetchStates()),
      .differences_only = cx.use_signal(false),
      .target_overrides = cx.use_signal(std::map<std::string, SecurityTarget>()),
      .editor = {.edited_target = cx.use_signal(SecurityTarget()),
                 .editing_env = cx.use_signal(std::optional<std::string>())},
      .cell_detail = cx.use_signal(std::optional<SecurityCellDetail>()),
  };
  // Runs again whenever the columns, the configured targets or the fetch states change.
  cx.use_effect([p] { auto_fetch(p); });

  const auto columns = security_columns(p.groups.get(), p.added_groups.get());
  if (columns.empty())
    return div().cls("env-compare-empty")(
        "Add at least one environment from the chip row above, then come back here to compare its security posture.");

  const auto pairs = resolve_column_targets(columns, p.target_overrides.get());
  const PostureFetchStates states = p.fetch_states.get();
  const bool only_diffs = p.differences_only.get();
  const auto rows = build_security_rows(loaded_postures_by_column(pairs, states));

  bool any_actionable = false, any_loading = false, any_loaded = false;
  std::vector<Element> error_lines;
  for (const auto& [name, target] : pairs) {
    any_actionable = any_actionable || is_actionable_target(target);
    const PostureFetchState* s = current_fetch_state(states, name, target);
    if (!s) continue;
    if (s->kind == PostureFetchState::Loading) any_loading = true;
    if (s->kind == PostureFetchState::Failed) error_lines.push_back(render_fetch_error_line(name, s->error));
    if (s->kind == PostureFetchState::Loaded) {
      any_loaded = true;
      std::vector<std::string> parts;
      if (s->posture.cosmos_error) parts.push_back(fmt::format("cosmos: {}", *s->posture.cosmos_error));
      if (s->posture.key_vault_error) parts.push_back(fmt::format("kv: {}", *s->posture.key_vault_error));
      if (!parts.empty())
        error_lines.push_back(render_fetch_error_line(name, parts.size() == 1 ? parts[0] : parts[0] + "; " + parts[1]));
    }
  }

  std::vector<Element> head;
  head.push_back(th().key("key").cls("env-th-key")("Security parameter"));
  for (const auto& pair : pairs) head.push_back(render_column_header(pair, states, p.editor));

  std::vector<Element> body;
  for (const auto& row : rows)
    if (!only_diffs || row_differs(row)) body.push_back(render_security_row(row, pairs, p.cell_detail));
  if (body.empty()) {
    Element cell = el("td")
                       .attr("colspan", std::to_string(pairs.size() + 1))
                       .style("padding:24px;text-align:center;color:var(--text3);line-height:1.7")(
                           div()(message_text(any_actionable, any_loading, any_loaded)));
    if (!any_actionable) {
      std::vector<Element> buttons;
      for (const auto& pair : pairs) buttons.push_back(render_configure_button(pair, p.editor));
      cell.add_child(div().style("margin-top:14px;display:flex;gap:8px;justify-content:center;flex-wrap:wrap")(
          std::move(buttons)));
    }
    body.push_back(tr().key("message")(std::move(cell)));
  }

  std::optional<Element> banner;
  if (!error_lines.empty())
    banner = div().style(
        "padding:8px 14px;background:color-mix(in srgb, var(--red) 12%, transparent);border-bottom:1px solid "
        "var(--border);font-size:11px;color:var(--text2)")(el("strong").style("color:var(--red)")("⚠ Fetch errors "),
                                                           std::move(error_lines));

  std::optional<Element> overlay;
  if (const auto& d = p.cell_detail.get())
    overlay = component(SecurityDetailOverlay, DetailOverlayProps{*d, p.cell_detail}, "SecurityDetailOverlay");
  std::optional<Element> editor;
  if (const auto& env = p.editor.editing_env.get()) editor = target_editor(p, *env, columns);

  return div().cls("security-compare")(
      div().cls("env-compare-topbar")(div().cls("env-col-chips")(
          div().style("flex:1"),
          label().cls("env-diff-toggle")(
              input().attr("type", "checkbox").flag("checked", only_diffs).on_change([d = p.differences_only] {
                d.set(!d.peek());
              }),
              " Differences only"))),
      std::move(banner),
      div().cls("env-compare-scroll")(
          table().cls("env-compare-table")(thead()(tr()(std::move(head))), tbody()(std::move(body)))),
      std::move(overlay), std::move(editor));
}

}  // namespace corvane::screens
