// The ASCII tests and the case fold of one byte. The program reads bytes of
// UTF-8 and carries a 0xFF marker byte, so it never hands a raw `char` to
// <cctype>, whose answers depend on the locale and whose argument must be
// an unsigned char: these look at the ASCII ranges only.
#pragma once

namespace trailmark {

/// True for `0`-`9`.
constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

/// True for `a`-`z` and `A`-`Z`.
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// True for an ASCII letter or digit.
constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || IsAsciiLetter(c);
}

/// The ASCII-only fold of one byte, the program's one case folding: of
/// setting keys, member and file names, suffixes.
constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace trailmark
