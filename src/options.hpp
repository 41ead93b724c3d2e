// The option commands `--help` and `--version`, and the usage lines that
// the help and the argument errors show.
#pragma once

#include <string>
#include <string_view>

namespace trailmark {

/// The program's version.
inline constexpr std::string_view kVersionNumber = "1.2";

/// The banner line that starts the usage message and `--version` prints.
inline constexpr std::string_view kVersionLine = "trailmark - Part of trailkit 1.2\n";
static_assert(kVersionLine.ends_with('\n') &&
                  kVersionLine.substr(kVersionLine.size() - 1 - kVersionNumber.size(),
                                      kVersionNumber.size()) == kVersionNumber,
              "the banner ends with the version");

/// The three ways to run the program on one document, as the argument
/// error and the help list them first.
inline constexpr std::string_view kUsageLines =
    "    trailmark settings.ini   (reads file from stdin, writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx   (writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx output.gpx\n";

/// Every further form, after kUsageLines in the help and the argument
/// error.
inline constexpr std::string_view kMoreUsageLines =
    "    trailmark -t DIR settings.ini INPUT...\n"
    "    trailmark -o FILE settings.ini INPUT...\n"
    "    trailmark --receiver[=ROOT] [-o NAME] settings.ini INPUT...\n"
    "    trailmark --check settings.ini\n"
    "    trailmark --preview settings.ini [INPUT...]\n"
    "    trailmark --receivers\n"
    "    trailmark --help\n"
    "    trailmark --version\n";

/// The message of a command line the program cannot read (status 1): the
/// banner, the error line, every form, and `reason`, what was wrong, on a
/// line of its own.
std::string IncorrectArgumentsMessage(std::string_view reason);

/// What IncorrectArgumentsMessage says of a run into a destination named by
/// `option` (`-t`, `-o`, `--receiver`) with no input after the settings
/// file.
std::string NoInputReason(std::string_view option);

/// `--help`: writes the help to standard output; returns 0.
int WriteHelp();

/// `--version`: writes kVersionLine to standard output; returns 0.
int WriteVersion();

}  // namespace trailmark
