// The main screen's element tree: toolbar with the view switch and the theme button,
// the tool banner, the main area with the hosted views, the drag handles and the log area.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "screens/log_panel/log_panel.h"
#include "screens/workflows_view/workflow_list.h"
#include "handlers/workflows/run_request.h"
#include "handlers/workflows/workflow_select.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "screens/app_window.h"
#include "screens/main_screen_parts.h"
#include "screens/main_views.h"
#include "screens/project_banners/project_banners.h"
#include "screens/side_panels/side_panels.h"
#include "screens/toolbar/local_services.h"
#include "screens/workflows_view/workflows_view.h"
#include "services/app/update_check.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

void open_view(const MainContext& ctx, MainView view) {
  if (!ctx.opened_views.peek().contains(view)) ctx.opened_views.update([&](MainViewSet& s) { s.insert(view); });
  ctx.view.set(view);
}

void toggle_theme(const MainContext& ctx) {
  bool old = ctx.light_theme.peek();
  ctx.app_flag.set(true);
  ctx.light_theme.set(!old);
  run_script(theme_script(!old));
}

void clear_console_log(const MainContext& ctx) {
  if (!ctx.logs.peek().empty()) ctx.logs.set({});
}

std::string tool_log_path() {
  auto base = platform::local_data_dir().value_or(platform::temp_dir());
  return (base / "Corvane" / "tool-check.log").string();
}

LogPanelHandles log_panel_handles(const MainContext& ctx, const std::string& workspace) {
  return LogPanelHandles{.workspace = workspace,
                         .logs = ctx.logs,
                         // The service table gives these services a log tab.
                         // NOLINTBEGIN(bugprone-unchecked-optional-access)
                         .azurite = *ctx.service(ServiceKey::Azurite).log_tab,
                         .service_bus = *ctx.service(ServiceKey::ServiceBus).log_tab,
                         .java = *ctx.service(ServiceKey::JavaHost).log_tab,
                         .sql = *ctx.service(ServiceKey::Sql).log_tab,
                         // NOLINTEND(bugprone-unchecked-optional-access)
                         .on_clear = [ctx] { clear_console_log(ctx); }};
}

namespace {

// Sizes set by a drag live in the elements' inline styles. A re-render morphs the
// element's attributes back to the program's markup, which has no such style; the
// observer puts the dragged size back at once, so a size stays while its element does.
constexpr const char* kKeepDraggedSizes = R"JS(
const sizes = window.__corvaneDraggedSizes || (window.__corvaneDraggedSizes = {});
// The Functions panel repeats the ids of the workflow pane and its handle inside its own
// root; the frame's are the ones outside it.
const frameEl = window.__corvaneFrameEl || (window.__corvaneFrameEl = (id) =>
  Array.from(document.querySelectorAll('[id="' + id + '"]')).find((e) => !e.closest('#func-panel')) || null);
if (!window.__corvaneDraggedSizesObserver) {
  const reapply = () => {
    for (const [id, s] of Object.entries(window.__corvaneDraggedSizes)) {
      const el = window.__corvaneFrameEl(id);
      if (el && el.style[s.prop] !== s.value) el.style[s.prop] = s.value;
    }
  };
  window.__corvaneDraggedSizesObserver = new MutationObserver(reapply);
  window.__corvaneDraggedSizesObserver.observe(document.getElementById('app'),
    { attributes: true, attributeFilter: ['style'], childList: true, subtree: true });
}
)JS";

std::string resize_script(double start, const char* axis, const char* target, const char* handle, const char* cursor,
                          const char* prop, const char* rect_prop, const char* next_size) {
  return fmt::format(R"JS((() => {{
{keep}
const el = frameEl('{target}');
if (!el) return;
const handle = frameEl('{handle}');
if (handle) handle.classList.add('dragging');
const start = {start};
const startSize = el.getBoundingClientRect().{rect};
const body = document.body.style;
body.cursor = '{cursor}';
body.userSelect = 'none';
body.webkitUserSelect = 'none';
const move = (e) => {{
  const pos = e.{axis};
  el.style.{prop} = ({next}) + 'px';
  sizes['{target}'] = {{ prop: '{prop}', value: el.style.{prop} }};
}};
const up = () => {{
  if (handle) handle.classList.remove('dragging');
  body.cursor = '';
  body.userSelect = '';
  body.webkitUserSelect = '';
  document.removeEventListener('mousemove', move);
  document.removeEventListener('mouseup', up);
}};
document.addEventListener('mousemove', move);
document.addEventListener('mouseup', up);
}})();)JS",
                     fmt::arg("keep", kKeepDraggedSizes), fmt::arg("target", target), fmt::arg("handle", handle),
                     fmt::arg("start", start), fmt::arg("rect", rect_prop), fmt::arg("cursor", cursor),
                     fmt::arg("axis", axis), fmt::arg("prop", prop), fmt::arg("next", next_size));
}

}  // namespace

std::string workflow_pane_resize_script(double start_x) {
  return resize_script(start_x, "clientX", "workflows", "wf-resize-handle", "ew-resize", "width", "width",
                       "Math.max(160, Math.min(520, startSize + pos - start))");
}

std::string log_panel_resize_script(double start_y) {
  // Moving up makes the panel taller; the upper bound follows the window's height.
  return resize_script(start_y, "clientY", "log-panel", "log-resize-handle", "ns-resize", "height", "height",
                       "Math.max(80, Math.min(Math.floor(window.innerHeight * 0.6), startSize + start - pos))");
}

namespace {

// A hosted view whose panel is not part of the program yet: an empty container that
// stands where the panel will mount.
struct PendingViewProps {
  std::string view;
  bool operator==(const PendingViewProps&) const = default;
};

Element PendingView(Scope&, const PendingViewProps& props) {
  std::string id = props.view;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return div().id("view-" + id).cls("view-pending");
}

// A view as its record says the frame holds it: its own element when it is always
// mounted, else nothing until it is first opened, then its panel (or the pending
// container) inside a container that shows it only while it is the current view.
Element hosted_view(const MainViewRecord& v, const MainViewInputs& in) {
  if (v.hosting == MainViewHosting::Always) return v.mount(in);
  if (!in.ctx.opened_views.get().contains(v.key)) return Element();
  const bool shown = in.ctx.view.get() == v.key;
  const std::string name(v.name);
  Element panel = v.mount ? v.mount(in) : component(PendingView, PendingViewProps{name}, "PendingView");
  return div().key(name).style(shown ? "display:contents" : "display:none")(std::move(panel).key(name));
}

Element view_button(const MainContext& ctx, const MainViewRecord& v) {
  const MainView view = v.key;
  return button()
      .key(std::string(v.name))
      .cls("view-btn")
      .cls_if(ctx.view.get() == view, "active")
      .title(std::string(v.title))
      .on_click([ctx, view] { open_view(ctx, view); })(std::string(v.icon));
}

// The switch's buttons in table order, each run of records with the same group class in
// a group of its own.
std::vector<Element> view_switch(const MainContext& ctx) {
  std::vector<Element> groups;
  std::vector<Element> buttons;
  std::string_view group;
  auto close_group = [&] {
    if (!buttons.empty()) groups.push_back(div().cls(std::string(group))(std::move(buttons)));
    buttons.clear();
  };
  for (const MainViewRecord& v : main_views()) {
    if (v.switch_class != group) close_group();
    group = v.switch_class;
    buttons.push_back(view_button(ctx, v));
  }
  close_group();
  return groups;
}

Element tool_banner(const MainContext& ctx) {
  std::vector<const ToolCheck*> missing;
  for (const auto& t : ctx.tool_statuses.get())
    if (!t.available) missing.push_back(&t);
  if (missing.empty() || ctx.tools_banner_dismissed.get()) return Element();

  std::vector<Element> items;
  for (const ToolCheck* t : missing) {
    items.push_back(
        span()
            .key(t->name)
            .cls("tool-banner-item")
            .title(t->report)(
                strong()(t->name),
                t->slow      ? " slow — "
                : t->version ? " not running — "
                             : " not found — ",
                code()(t->hint), " ",
                span().style("opacity:.7;font-size:10px;cursor:help").title(t->report)("🔍 hover for details")));
  }
  const std::string log_path = tool_log_path();
  items.push_back(
      span()
          .key("tool-log-path")
          .cls("tool-banner-item")
          .style("opacity:.7;font-size:11px")("Full log: ", code().title("Click to copy path").on_click([log_path] {
            // The clipboard may be slow to answer; the window never waits for it.
            std::thread([text = log_path] { (void)platform::clipboard()->set_text(text); }).detach();
          })(log_path)));
  return div()
      .id("tool-banner")
      .key("tool-banner")(
          span().id("tool-banner-icon")("⚠"), div().id("tool-banner-items")(std::move(items)),
          button().cls("btn-icon").on_click([dismissed = ctx.tools_banner_dismissed] { dismissed.set(true); })("×"));
}

}  // namespace

Element main_layout(const MainContext& ctx, const MainScreenProps& props, const std::string& java_folder) {
  const MainViewInputs in{ctx, props, java_folder};
  // The views in their places in the main area.
  std::vector<const MainViewRecord*> by_place(main_views().size());
  for (const MainViewRecord& v : main_views()) by_place[v.place] = &v;
  std::vector<Element> hosted;
  for (const MainViewRecord* v : by_place) hosted.push_back(hosted_view(*v, in));

  const bool light = ctx.light_theme.get();

  Element toolbar = div().id("toolbar")(
      div().cls("back-wrap")(button().cls("btn-back").on_click([back = props.on_back] { back(); })("‹ Back"),
                             span().id("toolbar-dir").title(props.workspace)(props.workspace),
                             span().cls("toolbar-version")(fmt::format("v{}", kAppVersion))),
      local_services(props.workspace), div().cls("toolbar-spacer"), view_switch(ctx),
      div().cls("toolbar-panels")(panel_toggles(props.workspace)),
      button().cls("btn-theme").title(light ? "Switch to dark mode" : "Switch to light mode").on_click([ctx] {
        toggle_theme(ctx);
      })(light ? "🌙" : "☀"));

  // The log panel's root is the element with id "log-panel", which the drag handle sizes.
  const LogPanelHandles h = log_panel_handles(ctx, props.workspace);
  Element log_area = screens::log_panel(screens::LogPanelProps{.workspace = h.workspace,
                                                               .console_log = h.logs,
                                                               .azurite_log = h.azurite,
                                                               .sb_log = h.service_bus,
                                                               .java_log = h.java,
                                                               .sqldev_log = h.sql,
                                                               .on_clear_console = h.on_clear,
                                                               .debug_log = {}});

  return div().id("main-screen")(
      setup_banner(props.workspace), link_dialog_slot(props.workspace), std::move(toolbar), tool_banner(ctx),
      // Keyed: the banner comes and goes before it, and the views' page state must stay.
      div().id("main").key("main")(std::move(hosted), side_panel_slots(ctx, props.workspace)),
      div().id("log-resize-handle").on_mousedown([](const Event& e) { run_script(log_panel_resize_script(e.y)); }),
      std::move(log_area), run_dialogs(props.workspace));
}

}  // namespace corvane::screens
