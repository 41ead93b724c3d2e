// An owning handle for a stdio stream the program opened itself.
#pragma once

#include <cstdio>
#include <memory>

namespace trailmark {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

/// Closes the stream when it goes out of scope. Never holds the standard
/// streams: code that may write to stdout keeps a plain pointer beside it.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace trailmark
