// String buffers and XML entity escaping.
//
// Every text the program builds is a std::string. Where "no string at all"
// must differ from "an empty string" (format code values, log-type initials),
// it is a std::optional<std::string>: appending from a present source, even
// zero bytes, turns a missing string into an empty one; appending from a
// missing source changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trailmark {

/// Appends at most `n` bytes of `src` to `p`, stopping early at a NUL byte.
/// A null `src` leaves `p` as it was (missing stays missing); any other
/// `src`, even with `n` == 0, makes a missing `p` present.
void AppendStringN(std::optional<std::string>& p, const char* src, std::int32_t n);

/// Appends the NUL-terminated `s`; does nothing when `s` is null.
void AppendString(std::optional<std::string>& p, const char* s);

/// Folds `A`-`Z` to `a`-`z` in place; every other byte stays as it is.
void LowercaseString(std::string& s);

/// The ASCII-only fold of one byte used for settings keys.
constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

/// Replaces every non-overlapping occurrence of `find` in `p`, scanning left
/// to right and never rescanning inserted text; returns the count. An empty
/// `find` never matches.
std::int32_t StringReplace(std::string& p, std::string_view find, std::string_view replacement);

/// Replaces `&`, `<`, `>`, `"` and `'` by their entities.
void HTMLEscapeString(std::string& p);
void HTMLEscapeString(std::optional<std::string>& p);

/// Replaces the five entities by their characters; the exact inverse of
/// HTMLEscapeString (`&amp;lt;` becomes `&lt;`, never `<`).
void HTMLUnescapeString(std::string& p);
void HTMLUnescapeString(std::optional<std::string>& p);

/// Appends `text` to `out` with the five special characters escaped.
void AppendEscaped(std::string& out, std::string_view text);

/// As AppendEscaped, for the value of an attribute: TAB, LF and CR are also
/// written as character references (`&#9;`, `&#10;`, `&#13;`), since a
/// parser turns them into spaces when they stand in a value as they are.
void AppendEscapedAttribute(std::string& out, std::string_view text);

/// Appends `text` to `out` with the five entities decoded.
void AppendUnescaped(std::string& out, std::string_view text);

}  // namespace trailmark
