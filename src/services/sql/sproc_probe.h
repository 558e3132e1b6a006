#pragma once
// Whether the local SQL container has a stored procedure of a given name: one query per
// name on a connection of its own, the name only ever inside a string literal.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// What the window knows of one procedure name.
enum class SprocPresence : std::uint8_t { Missing = 0, Found = 1, Probing = 2 };

// "dbo.{name}" unless the name holds a schema (a "."), with every ' doubled.
std::string qualified_procedure_literal(std::string_view name);

// The query whose single INT cell is 1 when the procedure exists, else 0.
std::string procedure_probe_query(std::string_view name);

// Connects to the local container's `database`, asks, and closes. Errors start with
// "Cannot connect: " or "Login failed: ", or are the server's own text. Blocking.
std::expected<bool, std::string> check_local_procedure(std::string_view database, std::string_view name);

}  // namespace corvane
