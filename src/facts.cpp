/*
 * Packs a message's values into one string, each ended by a NUL byte, and splits them out again on
 * request.
 */
#include "facts.hpp"

namespace trailmark {

Facts::Facts(const Facts& other) = default;
Facts::Facts(Facts&& other) noexcept = default;
Facts& Facts::operator=(const Facts& other) = default;
Facts& Facts::operator=(Facts&& other) noexcept = default;
Facts::~Facts() = default;

void Facts::Add(std::string_view value, bool first) {
  std::string ended(value);
  // The end byte keeps empty values: "a" then "" is stored as three bytes and splits back into two
  // values.
  ended.push_back('\0');
  values.insert(first ? 0 : values.size(), ended);
}

std::vector<std::string> Facts::Values() const {
  std::vector<std::string> split;
  for (std::size_t start = 0; start < values.size();) {
    const std::size_t end = values.find('\0', start);
    split.push_back(values.substr(start, end - start));
    // Needs the last value NUL-ended too: otherwise `end` is npos, `start` wraps to 0 and the loop
    // never ends.
    start = end + 1;
  }
  return split;
}

Facts FactsOf(FactCode code, std::initializer_list<std::string_view> values,
              std::string_view member) {
  Facts facts(code);
  for (const std::string_view value : values) facts.Add(value);
  facts.member = member;
  return facts;
}

}  // namespace trailmark
