// The run: the command line, the inputs it names and the documents they hold,
// the output callbacks and the exit path of a run.
#pragma once

#include <optional>
#include <string_view>

#include "archive.hpp"
#include "rewrite.hpp"
#include "status.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The declaration every output starts with, whatever the input declared.
inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// Writes one whole output document read from `source` to `sink`: the
/// declaration, the rewritten document and its final line end, then ends
/// the sink. The context's settings and unique names are the run's and stay
/// for its next document. The document is read in the layout of the
/// settings, or in the GPX 1.0 layout for a sink that needs it. Returns the first failure: of a
/// write to the sink, else of the read, with the output written up to the failure.
std::optional<ParseFailure> TryRunDocument(RewriteContext& context, ByteSource source,
                                           DocumentSink& sink);

/// Runs the program on its command line and returns the exit status of a
/// successful run; every failure ends the process with its own status.
int TrailmarkMain(int argc, char** argv);

}  // namespace trailmark
