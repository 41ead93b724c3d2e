#include "receiver_limits.hpp"

#include <algorithm>

#include "ascii.hpp"
#include "mem_str.hpp"

namespace trailmark {

namespace {

// A model family of the limits table: the family's name, its model numbers
// (blank-separated, `x` standing for any digit), whether letters may follow
// the number (`64s`, `66sr`, `650t`: variants of one unit) and the limits.
struct LimitsRow {
  std::string_view family;
  std::string_view numbers;
  bool suffixLetters;
  ModelLimits limits;
};

// What Garmin publishes for these families, and nothing for any other.
// Sources, one per row:
// - eTrex 10: "eTrex 10 Owner's Manual", specifications: 2,000 geocaches,
//   500 GPX files; the unit predates GGZ and reads none.
// - eTrex 20 and 30: "eTrex 20/30 Owner's Manual", specifications: 5,000
//   geocaches, 2,000 GPX files; no GGZ.
// - eTrex Touch 25 and 35: "eTrex Touch 25/35 Owner's Manual", geocaches:
//   GGZ files in Garmin/GGZ, no geocache limit given.
// - GPSMAP 64, 65, 66, 67: the "GPSMAP 64", "GPSMAP 65", "GPSMAP 66" and
//   "GPSMAP 67" owner's manuals, geocaches: GGZ, no geocache limit given.
// - Montana 7x0: "Montana 700 Series Owner's Manual", geocaches: GGZ, no
//   geocache limit given.
// - Oregon 6x0 and 7x0: "Oregon 600 Series Owner's Manual" and "Oregon 700
//   Series Owner's Manual", geocaches: GGZ.
// The eTrex 10, 20 and 30 rows name those models only: the later 20x and
// 30x are other units.
constexpr LimitsRow kLimits[] = {
    {"eTrex", "10", false, {500, 2000, false}},
    {"eTrex", "20 30", false, {2000, 5000, false}},
    {"eTrex Touch", "25 35", true, {std::nullopt, std::nullopt, true}},
    {"GPSMAP", "64 65 66 67", true, {std::nullopt, std::nullopt, true}},
    {"Montana", "7x0", true, {std::nullopt, std::nullopt, true}},
    {"Oregon", "6x0 7x0", true, {std::nullopt, std::nullopt, true}},
};

// True when `number` is one of the blank-separated patterns of `numbers`.
bool NumberMatches(std::string_view number, std::string_view numbers) {
  while (!numbers.empty()) {
    const std::size_t end = std::min(numbers.find(' '), numbers.size());
    const std::string_view pattern = numbers.substr(0, end);
    numbers.remove_prefix(std::min(end + 1, numbers.size()));
    if (pattern.size() != number.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < number.size(); ++i) {
      same = same && (pattern[i] == 'x' || pattern[i] == number[i]);
    }
    if (same) return true;
  }
  return false;
}

bool RowMatches(const LimitsRow& row, std::string_view model) {
  if (!StartsWithFolded(model, row.family)) return false;
  std::string_view rest = model.substr(row.family.size());
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && IsAsciiDigit(rest[digits])) ++digits;
  if (digits == 0 || !NumberMatches(rest.substr(0, digits), row.numbers)) return false;
  rest.remove_prefix(digits);
  if (!row.suffixLetters) return rest.empty();
  return std::all_of(rest.begin(), rest.end(), IsAsciiLetter);
}

}  // namespace

std::optional<ModelLimits> LimitsOf(std::string_view model) {
  model = TrimmedBlanks(model);
  for (const LimitsRow& row : kLimits) {
    if (RowMatches(row, model)) return row.limits;
  }
  return std::nullopt;
}

}  // namespace trailmark
