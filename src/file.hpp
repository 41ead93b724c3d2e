// The signature that tells a zip archive by its first bytes, whether an
// input's or a file's named as the settings file.
#pragma once

#include <string_view>

namespace trailmark {

/// True when `bytes`, the first bytes of a file, start with a signature a
/// zip archive starts with: a member's local header, the end record of an
/// empty archive, the marker of a split archive.
constexpr bool IsZipSignature(std::string_view bytes) {
  if (bytes.size() < 4 || !bytes.starts_with("PK")) return false;
  const char a = bytes[2];
  const char b = bytes[3];
  return (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 7 && b == 8);
}

}  // namespace trailmark
