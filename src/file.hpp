// An owning handle for a stdio stream the program opened itself, and the
// opening of the input file that a run and the preview read.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "status.hpp"

namespace trailmark {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

/// Closes the stream when it goes out of scope. Never holds the standard
/// streams: code that may write to stdout keeps a plain pointer beside it.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// Opens the input document at `path`; ends the run with "Error opening
/// input file: PATH\n" and status 3 when it cannot be opened.
inline FilePtr OpenInputFile(const char* path) {
  FilePtr file(std::fopen(path, "r"));
  if (!file) Fatal(ExitStatus::kInputOpen, "Error opening input file: " + std::string(path) + "\n");
  return file;
}

}  // namespace trailmark
