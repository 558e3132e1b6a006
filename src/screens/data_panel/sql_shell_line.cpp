#include "screens/data_panel/sql_tab_state.h"

#include <fmt/format.h>

#include "core/text.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "screens/screen_tasks.h"
#include "services/app/tools.h"
#include "services/app/local_endpoints.h"

namespace corvane::screens::sql_tab {

using namespace ui;
using namespace std::chrono_literals;

namespace {

// How long the copy note stays.
constexpr auto kCopyNoteFor = 3s;
// One `docker exec … test -x` probe; it answers at once when the container runs.
constexpr std::chrono::milliseconds kSqlcmdProbeLimit{10000};

// The first sqlcmd location whose `test -x` succeeds in the container, if any.
std::optional<SqlcmdLocation> find_sqlcmd_in_container() {
  for (const auto& at : kSqlcmdLocations) {
    auto done = platform::run_capture(
        docker_command({"exec", std::string(kSqlDevContainer), "test", "-x", std::string(at.path)}), kSqlcmdProbeLimit);
    if (done && done->exit_code == 0) return at;
  }
  return std::nullopt;
}

}  // namespace

void copy_shell_line(Scope& cx, const TabState& st) {
  const std::uint64_t copy = ++*st.copies;
  cx.spawn([st, copy]() -> asio::awaitable<void> {
    auto probe = [] { return find_sqlcmd_in_container(); };
    auto found = co_await rt::spawn_peer_wait(std::move(probe));
    co_await stop_if_cancelled();
    if (!found) {
      st.copy_note.set("⚠ sqlcmd not found in container — is SQL Dev running?");
    } else {
      std::string line = sqlcmd_command_line(*found, current_local_sql_password());
      auto write = [line] { return platform::clipboard()->set_text(line); };
      auto written = co_await run_blocking(std::move(write));
      if (written && *written) st.copy_note.set(fmt::format("📋 Copied{}", found->label));
      else st.copy_note.set(fmt::format("⚠ Detected{} — clipboard unavailable", found->label));
    }
    co_await sleep_for(kCopyNoteFor);
    if (*st.copies == copy) st.copy_note.set(std::nullopt);
  });
}

}  // namespace corvane::screens::sql_tab

namespace corvane::screens {

std::string shell_single_quote(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

std::string sqlcmd_command_line(const SqlcmdLocation& at, std::string_view password) {
  return fmt::format("docker exec -it {} {} -S localhost -U sa -P {}{} -d master", kSqlDevContainer, at.path,
                     shell_single_quote(password), at.extra);
}

}  // namespace corvane::screens
