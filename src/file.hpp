// The opening of the input file that a run and the preview read, and the
// signature that tells a zip archive by its first bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform.hpp"
#include "status.hpp"

namespace trailmark {

/// Opens the input document at `path`; ends the run with "Error opening
/// input file: PATH\n" and status 3 when it cannot be opened.
inline FilePtr OpenInputFile(const char* path) {
  FilePtr file = platform::OpenForReading(path);
  if (!file) Fatal(ExitStatus::kInputOpen, "Error opening input file: " + std::string(path) + "\n");
  return file;
}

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
