// Whole-character helpers. The program counts bytes, but never cuts, blanks
// or deletes part of a UTF-8 character: a cut that would fall inside one
// moves to the character's start, a blanked range widens to whole characters.
// A byte that is not part of a complete, well-formed sequence counts as a
// character of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace trailmark {

/// True for the bytes 0x80-0xBF that continue a multi-byte character.
constexpr bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The length of the sequence a lead byte starts (2 to 4), or 0 for any
/// other byte.
constexpr std::size_t LeadLength(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0xC0 && u <= 0xDF) return 2;
  if (u >= 0xE0 && u <= 0xEF) return 3;
  if (u >= 0xF0 && u <= 0xF7) return 4;
  return 0;
}

/// The length of the whole character at `pos` when a lead byte with all its
/// continuation bytes stands there; 1 for an ASCII byte or a stray byte.
constexpr std::size_t CharLength(std::string_view s, std::size_t pos) {
  const std::size_t n = LeadLength(s[pos]);
  if (n == 0 || pos + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if (!IsContinuation(s[pos + k])) return 1;
  }
  return n;
}

/// The first byte of the character that byte `pos` belongs to.
constexpr std::size_t CharStart(std::string_view s, std::size_t pos) {
  std::size_t j = pos;
  while (j > 0 && pos - j < 3 && IsContinuation(s[j])) --j;
  if (j != pos && LeadLength(s[j]) != 0 && j + CharLength(s, j) > pos) return j;
  return pos;
}

/// The longest length of at most `n` bytes at which `s` can be cut without
/// splitting a character.
constexpr std::size_t WholeCut(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  return std::min(n, CharStart(s, n));
}

/// Cuts `s` to at most `n` bytes, before a character the cut would split.
inline void CutWhole(std::string& s, std::size_t n) {
  s.resize(WholeCut(s, n));
}

/// The range [from, to) of `s` widened to whole characters.
constexpr std::pair<std::size_t, std::size_t> WholeRange(std::string_view s, std::size_t from,
                                                         std::size_t to) {
  from = CharStart(s, from);
  while (to < s.size() && IsContinuation(s[to]) && CharStart(s, to) < to) ++to;
  return {from, to};
}

}  // namespace trailmark
