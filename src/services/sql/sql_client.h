#pragma once
// A plain-TDS SQL Server connection (FreeTDS db-lib underneath): SQL login, plain SQL
// batches, every result set of a batch, typed values and the server's error numbers.
#include "services/sql/sql_result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SqlLogin {
  std::string host = "127.0.0.1";
  std::uint16_t port = 1433;
  std::string database;
  std::string user;
  std::string password;
  // Off: the client announces that it does not support encryption, so the login and
  // all traffic are plain TDS.
  bool encrypt = false;
  // How long connecting and logging in may take: a port that accepts but never
  // answers must not hold the caller.
  std::chrono::seconds login_time_limit{15};
};

// One ERROR token of the server.
struct SqlServerError {
  int number = 0;
  int state = 0;
  int severity = 0;
  std::string message;
  int line = 0;
};

// Why a request failed: the client's rendering (the server's message with its error
// number) and the numbers of the server's ERROR tokens.
struct SqlFailure {
  std::string text;
  std::vector<int> numbers;
  std::vector<SqlServerError> errors;
  // The batch had started and failed while its results were being read.
  bool while_reading = false;
  bool has_number(int n) const;
};

struct SqlConnectError {
  bool tcp = false;  // the TCP connection itself could not be made
  std::string text;
};

class SqlConnection {
 public:
  SqlConnection();
  SqlConnection(SqlConnection&&) noexcept;
  SqlConnection& operator=(SqlConnection&&) noexcept;
  ~SqlConnection();

  // Connects (TCP no-delay) and logs in.
  static std::expected<SqlConnection, SqlConnectError> open(const SqlLogin& login);

  // Sends `sql` as one plain batch and reads every result set, handing its column names
  // to `on_columns` and then each row to `on_row`. The number of rows returned over all
  // result sets, or the failure.
  std::expected<std::uint64_t, SqlFailure> execute(
      std::string_view sql, const std::function<void(const SqlRow&)>& on_row = {},
      const std::function<void(const std::vector<std::string>&)>& on_columns = {});

  void close();
  bool is_open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
