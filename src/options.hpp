// The option commands: `--help`, `--version`, `--check`, `--preview` and
// `--receivers`.
#pragma once

#include <optional>
#include <string_view>

namespace trailmark {

/// The banner line that starts the usage message and `--version` prints.
inline constexpr std::string_view kVersionLine = "trailmark - Part of trailkit 1.2\n";

/// The three ways to run the program, as the argument error and the help
/// list them.
inline constexpr std::string_view kUsageLines =
    "    trailmark settings.ini   (reads file from stdin, writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx   (writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx output.gpx\n";

/// Handles the argument lists `--help`, `--version`, `--check FILE`,
/// `--preview FILE [FILE]` and `--receivers`, and returns their exit status;
/// none for every other argument list, which is run as a rewrite.
std::optional<int> RunOptionCommand(int argc, char** argv);

}  // namespace trailmark
