#include "services/sql/sql_client.h"

#include "core/text.h"

#include <fmt/format.h>
#include <sybdb.h>
#include <sybfront.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace corvane {

namespace {

// Type codes the public db-lib header does not name.
constexpr int kTypeUniqueIdentifier = 36;
// "General SQL Server error: Check messages from the SQL Server": only says that
// server messages arrived, which are collected on their own.
constexpr int kGenericServerMessage = 20018;
// A login answers at once on a local server; one batch of a user's script may run long.
constexpr int kLoginLimitSeconds = 15;
constexpr int kAnswerLimitSeconds = 120;

struct ClientError {
  int number = 0;
  std::string text;
  int oserr = 0;
  std::string ostext;
};

// What the handlers saw during one db-lib call. db-lib calls its handlers on the thread
// that made the call, so the collector of that call is a thread-local.
struct Collector {
  std::vector<SqlServerError> server;
  std::vector<ClientError> client;
};
thread_local Collector* tl_collector = nullptr;

class Collecting {
 public:
  explicit Collecting(Collector& c) : prev_(tl_collector) { tl_collector = &c; }
  ~Collecting() { tl_collector = prev_; }
  Collecting(const Collecting&) = delete;
  Collecting& operator=(const Collecting&) = delete;

 private:
  Collector* prev_;
};

int on_message(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext, char*, char*, int line) {
  // Severity 10 and below are informational (PRINT, database context changes).
  if (tl_collector && severity > 10)
    tl_collector->server.push_back({static_cast<int>(msgno), msgstate, severity, msgtext ? msgtext : "", line});
  return 0;
}

int on_error(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  if (tl_collector && dberr != kGenericServerMessage)
    tl_collector->client.push_back({dberr, dberrstr ? dberrstr : "", oserr, oserrstr ? oserrstr : ""});
  return INT_CANCEL;
}

void init_dblib() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    // Every login and every wait for the server's answer ends with an error after its
    // limit (the error handler cancels), so a server that stops answering frees the thread.
    dbsetlogintime(kLoginLimitSeconds);
    dbsettime(kAnswerLimitSeconds);
    // Report datetime2, date, time and datetimeoffset with their own types, not as text.
    dbsetversion(DBVERSION_100);
    dberrhandle(on_error);
    dbmsghandle(on_message);
  });
}

std::string server_error_text(const SqlServerError& e) {
  return fmt::format("{} (error {}, severity {}, state {}, line {})", e.message, e.number, e.severity, e.state, e.line);
}

std::string client_error_text(const ClientError& e) {
  std::string t = e.text;
  if (!e.ostext.empty() && e.ostext != "Success") t += fmt::format(" ({})", e.ostext);
  return t;
}

// The rendering of everything collected: the server's errors, else the client's.
std::string collected_text(const Collector& c, std::string_view fallback) {
  std::vector<std::string> parts;
  for (const auto& e : c.server) parts.push_back(server_error_text(e));
  if (parts.empty())
    for (const auto& e : c.client) parts.push_back(client_error_text(e));
  if (parts.empty()) return std::string(fallback);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

std::string lower_ascii_copy(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

SqlValue column_value(DBPROCESS* proc, int col) {
  BYTE* data = dbdata(proc, col);
  if (!data) return std::monostate{};
  DBINT len = dbdatlen(proc, col);
  int type = dbcoltype(proc, col);
  auto bytes = [&] { return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)); };
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR: return bytes();
    case SYBINT8: {
      DBBIGINT v;
      std::memcpy(&v, data, sizeof v);
      return static_cast<std::int64_t>(v);
    }
    case SYBINT4: {
      DBINT v;
      std::memcpy(&v, data, sizeof v);
      return static_cast<std::int32_t>(v);
    }
    case SYBINT2: {
      DBSMALLINT v;
      std::memcpy(&v, data, sizeof v);
      return static_cast<std::int16_t>(v);
    }
    case SYBINT1: return static_cast<std::uint8_t>(data[0]);
    case SYBFLT8: {
      DBFLT8 v;
      std::memcpy(&v, data, sizeof v);
      return static_cast<double>(v);
    }
    case SYBREAL: {
      DBREAL v;
      std::memcpy(&v, data, sizeof v);
      return static_cast<float>(v);
    }
    case SYBMONEY:
    case SYBMONEY4: {
      DBFLT8 v = 0;
      if (dbconvert(proc, type, data, len, SYBFLT8, reinterpret_cast<BYTE*>(&v), sizeof v) < 0) return SqlUnsupported{};
      return static_cast<double>(v);
    }
    case SYBDECIMAL:
    case SYBNUMERIC: {
      // The exact digits, as the server holds them; a double would round them.
      char buf[64] = {};
      DBINT n = dbconvert(proc, type, data, len, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
      if (n < 0) return SqlUnsupported{};
      return std::string(trim(std::string_view(buf, std::strlen(buf))));
    }
    case SYBBIT:
    case SYBBITN: return data[0] != 0;
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATETIME2: {
      DBDATEREC2 rec{};
      if (dbanydatecrack(proc, &rec, type, data) != SUCCEED) return SqlUnsupported{};
      return SqlDateTime{rec.dateyear,   rec.datemonth + 1, rec.datedmonth, rec.datehour,
                         rec.dateminute, rec.datesecond,    rec.datensecond};
    }
    case kTypeUniqueIdentifier: {
      char buf[64] = {};
      DBINT n = dbconvert(proc, type, data, len, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
      if (n < 0) return SqlUnsupported{};
      return SqlUuid{lower_ascii_copy(std::string(trim(std::string_view(buf, std::strlen(buf)))))};
    }
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE: return SqlBytes{bytes()};
    default: return SqlUnsupported{};
  }
}

}  // namespace

bool SqlFailure::has_number(int n) const { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); }

struct SqlConnection::Impl {
  DBPROCESS* proc = nullptr;
  ~Impl() {
    if (proc) dbclose(proc);
  }
};

SqlConnection::SqlConnection() = default;
SqlConnection::SqlConnection(SqlConnection&&) noexcept = default;
SqlConnection& SqlConnection::operator=(SqlConnection&&) noexcept = default;
SqlConnection::~SqlConnection() = default;

bool SqlConnection::is_open() const { return impl_ && impl_->proc; }

void SqlConnection::close() { impl_.reset(); }

std::expected<SqlConnection, SqlConnectError> SqlConnection::open(const SqlLogin& login) {
  init_dblib();
  Collector collector;
  Collecting scope(collector);
  LOGINREC* rec = dblogin();
  if (!rec) return std::unexpected(SqlConnectError{false, "out of memory"});
  DBSETLUSER(rec, login.user.c_str());
  DBSETLPWD(rec, login.password.c_str());
  DBSETLAPP(rec, "corvane");
  DBSETLCHARSET(rec, "UTF-8");
  DBSETLVERSION(rec, DBVERSION_74);
  DBSETLENCRYPT(rec, login.encrypt ? TRUE : FALSE);
  if (!login.database.empty()) DBSETLDBNAME(rec, login.database.c_str());
  std::string server = fmt::format("{}:{}", login.host, login.port);
  // The library keeps one login time limit for every connection.
  dbsetlogintime(static_cast<int>(std::max<std::chrono::seconds::rep>(1, login.login_time_limit.count())));
  DBPROCESS* proc = dbopen(rec, server.c_str());
  dbloginfree(rec);
  if (!proc) {
    // A failure before any server answer is the TCP connection itself.
    // A login that ran out of time reached something that accepted the connection.
    const bool timed_out = std::any_of(collector.client.begin(), collector.client.end(),
                                       [](const ClientError& e) { return e.number == SYBETIME; });
    bool tcp = collector.server.empty() && !timed_out &&
               std::any_of(collector.client.begin(), collector.client.end(), [](const ClientError& e) {
                 return e.number == SYBECONN || e.number == SYBESOCK || e.oserr != 0;
               });
    std::string text;
    if (tcp) {
      for (const auto& e : collector.client)
        if (e.oserr != 0 && !e.ostext.empty() && e.ostext != "Success") text = e.ostext;
      if (text.empty()) text = collected_text(collector, "connection failed");
    } else {
      text = collected_text(collector, "login failed");
    }
    return std::unexpected(SqlConnectError{tcp, text});
  }
  SqlConnection c;
  c.impl_ = std::make_unique<Impl>();
  c.impl_->proc = proc;
  return c;
}

std::expected<std::uint64_t, SqlFailure> SqlConnection::execute(
    std::string_view sql, const std::function<void(const SqlRow&)>& on_row,
    const std::function<void(const std::vector<std::string>&)>& on_columns) {
  if (!is_open()) return std::unexpected(SqlFailure{"connection is closed", {}, {}, false});
  DBPROCESS* proc = impl_->proc;
  Collector collector;
  Collecting scope(collector);
  std::string text(sql);
  bool started = dbcmd(proc, text.c_str()) == SUCCEED && dbsqlexec(proc) == SUCCEED && collector.server.empty();
  bool failed_late = false;
  std::uint64_t rows = 0;
  if (started) {
    RETCODE rc;
    while ((rc = dbresults(proc)) != NO_MORE_RESULTS) {
      if (rc == FAIL) {
        failed_late = true;
        if (dbdead(proc)) break;
        continue;
      }
      int ncols = dbnumcols(proc);
      if (ncols <= 0) continue;
      if (on_columns) {
        std::vector<std::string> names;
        for (int i = 1; i <= ncols; ++i) {
          const char* name = dbcolname(proc, i);
          names.emplace_back(name ? name : "");
        }
        on_columns(names);
      }
      STATUS row;
      while ((row = dbnextrow(proc)) != NO_MORE_ROWS) {
        if (row == FAIL) {
          failed_late = true;
          break;
        }
        if (row != REG_ROW) continue;
        SqlRow values;
        values.reserve(static_cast<std::size_t>(ncols));
        for (int i = 1; i <= ncols; ++i) values.push_back(column_value(proc, i));
        ++rows;
        if (on_row) on_row(values);
      }
    }
    if (!collector.server.empty()) failed_late = true;
  } else {
    dbcancel(proc);
  }
  if (started && !failed_late) return rows;
  SqlFailure f;
  f.text = collected_text(collector, "the batch failed");
  f.errors = collector.server;
  for (const auto& e : collector.server) f.numbers.push_back(e.number);
  f.while_reading = started;
  return std::unexpected(std::move(f));
}

}  // namespace corvane
