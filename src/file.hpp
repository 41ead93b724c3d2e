// The opening of the input file that a run and the preview read.
#pragma once

#include <string>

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

}  // namespace trailmark
