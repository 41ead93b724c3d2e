// Fuzz target for the readers of visits and logs files: the input is the
// whole file, as a unit or an app wrote it.
//
// Invariants checked on every input:
// - a refusal is one sentence that starts "It is" and ends in a full stop;
// - every code found is upper-case letters and digits, led by two letters;
// - no more codes are found than visits are read;
// - the finds and the warning of FoundLogsOf agree with the reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "ascii.hpp"
#include "fuzz_common.hpp"
#include "selection.hpp"
#include "visits.hpp"

namespace {

using trailmark::fuzz::Fail;

void CheckCode(const std::string& code) {
  if (code.size() < 3 || !trailmark::IsAsciiLetter(code[0]) || !trailmark::IsAsciiLetter(code[1])) {
    Fail("a code found is not led by two letters");
  }
  for (const char c : code) {
    if (!trailmark::IsAsciiDigit(c) && !(c >= 'A' && c <= 'Z')) {
      Fail("a code found holds more than upper-case letters and digits");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = trailmark::ReadVisitsFile(bytes);
  const auto logs = trailmark::FoundLogsOf(bytes, "visits.txt");
  if (const auto* refusal = std::get_if<std::string>(&read)) {
    if (!refusal->starts_with("It is") || !refusal->ends_with(".")) {
      Fail("a refusal is no sentence of its own");
    }
    const auto* failure = std::get_if<trailmark::ParseFailure>(&logs);
    if (failure == nullptr ||
        failure->message != "Error reading found logs: visits.txt\n" + *refusal + "\n") {
      Fail("FoundLogsOf does not refuse as the reader does");
    }
    return 0;
  }
  const auto& reading = std::get<trailmark::VisitsReading>(read);
  if (reading.found.size() > reading.visits) Fail("more finds than visits");
  for (const std::string& code : reading.found) CheckCode(code);
  const auto* found = std::get_if<trailmark::FoundLogs>(&logs);
  if (found == nullptr) Fail("FoundLogsOf refuses what the reader reads");
  const std::unordered_set<std::string> codes(reading.found.begin(), reading.found.end());
  if (found->codes != codes) Fail("FoundLogsOf finds other codes than the reader");
  if (found->warning.empty() != (reading.damaged == 0)) {
    Fail("FoundLogsOf warns otherwise than the reader counts");
  }
  return 0;
}
