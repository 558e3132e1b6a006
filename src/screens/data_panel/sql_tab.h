#pragma once
// The data panel's SQL tab: the "🛠 SQL Dev Console" of the local SQL container (a tree
// of its databases and tables with truncate and drop, a form that creates a database,
// one that runs T-SQL typed or imported from a .sql file, and a copyable sqlcmd line),
// then one card per SQL connection of connections.json with a TCP test of its host.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/app/local_endpoints.h"
#include "services/project/edit_stores.h"
#include "services/sql/sql_connections.h"
#include "ui/component.h"

namespace corvane::screens {

// Where sqlcmd may be inside the container, in the order probed.
struct SqlcmdLocation {
  std::string_view path;
  std::string_view extra;  // appended after the password
  std::string_view label;
};
inline constexpr SqlcmdLocation kSqlcmdLocations[] = {
    {"/opt/mssql-tools18/bin/sqlcmd", " -C", " (tools18)"},
    {"/opt/mssql-tools/bin/sqlcmd", "", " (legacy tools)"},
};

// `text` as one word for a POSIX shell: between single quotes, each ' written '\''.
std::string shell_single_quote(std::string_view text);
// The docker-exec sqlcmd line for the location and password.
std::string sqlcmd_command_line(const SqlcmdLocation& at, std::string_view password);

// What a connection-string field shows: the value of every Password= or Pwd= part (any
// letter case) replaced by kSqlPasswordMask.
inline constexpr std::string_view kSqlPasswordMask = "••••••••";
std::string mask_sql_passwords(std::string_view connection_string);
// The text to store after the field was edited to `typed`: a password part still
// showing the mask gets the stored string's password of the same position back.
std::string unmask_sql_passwords(std::string_view typed, std::string_view stored);

// The host a card tests: the parsed host of its connection string, the Server text of a
// managed-identity connection, nothing for another kind.
std::string sql_host_under_test(const SqlConnectionTarget& target, const SettingStore& edits);

// Provided above the tab by a test: told how many tree loads are open whenever that
// number changes.
struct SqlTabProbe {
  std::function<void(int)> loads_open;
};

struct SqlTabProps {
  std::vector<SqlConnectionTarget> connections;
  ui::Signal<SettingStore> setting_edits;
  bool operator==(const SqlTabProps&) const = default;
};
ui::Element SqlTab(ui::Scope& cx, const SqlTabProps& props);

}  // namespace corvane::screens
