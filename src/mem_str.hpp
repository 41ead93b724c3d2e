// String buffers, blanks, ASCII case folding and XML entity escaping.
//
// Every text the program builds is a std::string. Where "no string at all"
// must differ from "an empty string" (format code values, log-type initials),
// it is a std::optional<std::string>: appending from a present source, even
// zero bytes, turns a missing string into an empty one; appending from a
// missing source changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ascii.hpp"

namespace trailmark {

/// Appends at most `n` bytes of `src` to `p`, stopping early at a NUL byte.
/// A null `src` leaves `p` as it was (missing stays missing); any other
/// `src`, even with `n` == 0, makes a missing `p` present.
void AppendStringN(std::optional<std::string>& p, const char* src, std::int32_t n);

/// The blanks of XML, which the texts of a document and of a device file
/// are trimmed of: space, TAB, CR and LF.
inline constexpr std::string_view kXmlBlanks = " \t\r\n";

/// True for a byte of kXmlBlanks.
constexpr bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// True when `text` holds nothing but kXmlBlanks (an empty `text` too).
constexpr bool IsXmlBlankText(std::string_view text) {
  return text.find_first_not_of(kXmlBlanks) == std::string_view::npos;
}

/// True when `escaped`, text escaped as AppendEscapedText escapes it, holds
/// nothing but kXmlBlanks, a CR among them as the `&#13;` it is written as
/// (an empty `escaped` too). Text outside waypoints as a run writes it is
/// such text or a tag, and a tag is never blank.
constexpr bool IsEscapedBlankText(std::string_view escaped) {
  constexpr std::string_view kCarriageReturn = "&#13;";
  for (std::size_t i = 0; i < escaped.size();) {
    if (escaped.substr(i).starts_with(kCarriageReturn)) {
      i += kCarriageReturn.size();
      continue;
    }
    if (!IsXmlBlank(escaped[i])) return false;
    ++i;
  }
  return true;
}

/// `text` without the kXmlBlanks at its start and at its end.
constexpr std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// The blanks of a settings line, around its key and its value: space and
/// TAB, never a line end.
inline constexpr std::string_view kLineBlanks = " \t";

/// True for a byte of kLineBlanks.
constexpr bool IsLineBlank(char c) {
  return c == ' ' || c == '\t';
}

/// `text` without the kLineBlanks at its end.
constexpr std::string_view TrimLineBlanksEnd(std::string_view text) {
  while (!text.empty() && IsLineBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// The no-break spaces a text copied from a web page holds where it shows a
/// blank between words, in UTF-8: U+00A0 and the narrow U+202F.
inline constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
inline constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";

/// The length of the blank `text` starts with, as a value typed or copied
/// into a settings line holds blanks between its words: a kLineBlanks byte,
/// or a no-break space (kNoBreakSpace, kNarrowNoBreakSpace); 0 for none.
constexpr std::size_t TypedBlankLength(std::string_view text) {
  if (!text.empty() && IsLineBlank(text.front())) return 1;
  for (const std::string_view space : {kNoBreakSpace, kNarrowNoBreakSpace}) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

/// Folds `A`-`Z` to `a`-`z` in place; every other byte stays as it is.
void LowercaseString(std::string& s);

/// `text` with `A`-`Z` folded to `a`-`z`.
std::string Folded(std::string_view text);

/// True when `a` and `b` are equal with `A`-`Z` folded.
bool EqualsFolded(std::string_view a, std::string_view b);

/// True when `text` starts with `prefix`, `A`-`Z` folded in both.
bool StartsWithFolded(std::string_view text, std::string_view prefix);

/// True when `text` ends with `suffix`, `A`-`Z` folded in both (`x.GPX`
/// ends with `.gpx`).
bool EndsWithFolded(std::string_view text, std::string_view suffix);

/// Appends `text` to `out` with the five special characters escaped, in
/// one pass that gives the same result as replacing `&`, `<`, `>`, `"` and
/// `'` by their entities one after the other.
void AppendEscaped(std::string& out, std::string_view text);

/// As AppendEscaped, for character data the parser delivered: a CR is also
/// written as `&#13;`. The parser delivers a CR only from a reference (it
/// turns raw line ends into LF), and a CR written as it stands would read
/// back as a line end.
void AppendEscapedText(std::string& out, std::string_view text);

/// As AppendEscaped, for the value of an attribute: TAB, LF and CR are also
/// written as character references (`&#9;`, `&#10;`, `&#13;`), since a
/// parser turns them into spaces when they stand in a value as they are.
void AppendEscapedAttribute(std::string& out, std::string_view text);

/// Appends `text` to `out` with the five entities and the CR reference
/// `&#13;` decoded; the exact inverse of AppendEscaped and AppendEscapedText
/// (`&amp;lt;` becomes `&lt;`, never `<`).
void AppendUnescaped(std::string& out, std::string_view text);

}  // namespace trailmark
