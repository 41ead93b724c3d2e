// The run: the command line, the files it names, the output callbacks and
// the exit path of a run.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "rewrite.hpp"
#include "status.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The declaration every output starts with, whatever the input declared.
inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// Writes `text` to the run's output; a failed write ends the run with
/// "Error writing output\n" and status 7.
void WriteOutput(RewriteContext& context, std::string_view text);

/// The reader's callbacks: `userData` is the RewriteContext. Each writes the
/// first line end before the first piece of document text.
void WaypointHandler(WaypointRecord& record, NewlineKind newline, void* userData);
void NonWaypointHandler(const char* text, std::size_t length, NewlineKind newline, void* userData);

/// Writes one whole output document for `input` to `context.output`: the
/// declaration, the rewritten document and its final line end. A read that
/// fails is returned with the output written up to the failure; a failed
/// write ends the run.
std::optional<ParseFailure> TryRunDocument(RewriteContext& context, std::FILE* input);

/// Runs the program on its command line and returns the exit status of a
/// successful run; every failure ends the process with its own status.
int TrailmarkMain(int argc, char** argv);

}  // namespace trailmark
