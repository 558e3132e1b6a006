#pragma once
// The storage emulator's debug log reduced to what is worth showing: the warnings and
// errors of requests that really failed and the lines outside any request, with the
// workflow runtime's routine table polling folded into a count and a list of the
// triggers it polls. Pure; it runs again over the whole list at every render.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct AzuriteLogAnalysis {
  std::vector<std::string> display_lines;  // in input order
  std::vector<std::string> polling;        // sorted by bytes
  std::vector<std::string> silent;         // sorted by bytes
  std::size_t hidden = 0;
  bool operator==(const AzuriteLogAnalysis&) const = default;
};

// The same analysis, giving the positions of the shown lines instead of copies.
struct AzuriteLogFold {
  std::vector<std::size_t> shown;
  std::vector<std::string> polling;
  std::vector<std::string> silent;
  std::size_t hidden = 0;
};

// The request a line belongs to and its level word, as the emulator writes them: either
// "<request id> <level>: …", or, as its debug log does, "<ISO time> <request id> <level>: …".
// A request id is a word of at least 32 bytes with a hyphen. The level keeps its case and
// loses its trailing colons; it is empty when the line has no request id.
struct AzuriteRequestWords {
  std::string_view request;
  std::string_view level;
};
AzuriteRequestWords azurite_request_words(std::string_view line);

// The HTTP status a line reports: "ErrorHTTPStatusCode=", else "StatusCode=", else
// "Set HTTP code: ", each followed by decimal digits that fit 16 bits.
std::optional<unsigned> azurite_line_status(std::string_view line);

AzuriteLogFold fold_azurite_log(const std::vector<std::string>& lines);
AzuriteLogAnalysis analyze_azurite_log(const std::vector<std::string>& lines);

// The trigger a table-polling line names (the text after "FlowTriggerJob-WHEN", decoded),
// lower case; none when it names none.
std::optional<std::string> polled_trigger_name(std::string_view line);

}  // namespace corvane
