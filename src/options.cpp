/*
 * Assembles the texts the program prints about itself: the help, the version banner and the
 * message for a command line it cannot read. The help and the error message are joined from the
 * same banner and usage constants of the header, so a form added there shows up in both. The two
 * Write functions hand their text to WriteStandardOutput and return its result, while the two
 * message functions return a string and print nothing. NoInputReason yields a sentence made to be
 * passed on as the reason of IncorrectArgumentsMessage.
 */
#include "options.hpp"

#include <string>

#include "platform.hpp"
#include "status.hpp"

namespace trailmark {

namespace {

// The closing "Usage:" line is the heading of the usage lines that WriteHelp appends directly
// after this text, so it has to stay last. The literals are joined with nothing between them,
// which is why each row carries its own line end.
constexpr std::string_view kHelpIntro =
    "Rewrites the names, descriptions and symbols of the waypoints of a GPX file\n"
    "from the key = value lines of a settings file.\n"
    "GPX 1.0 and 1.1 documents are read: a waypoint's cache data (groundspeak:cache)\n"
    "may stand in the waypoint or in the waypoint's own extensions element.\n"
    "An input may also be a zip archive (a pocket query as downloaded): each member\n"
    "whose name ends in .gpx is rewritten, the others are copied, and the output is\n"
    "a zip archive with the same members (never written to a terminal).\n"
    "An output named .zip (any case) of a GPX file is a zip archive holding it.\n"
    "An output named .gpx (any case) is GPX: the documents of an archive or of\n"
    "several inputs joined into one, the caches first, each later one's waypoints\n"
    "only (one of another GPX version, or with routes or tracks, is refused).\n"
    "An output named .ggz (any case) is a GGZ for Garmin receivers (Garmin/GGZ/):\n"
    "the documents as GPX data files split at 4 MiB, with an index of the caches.\n"
    "GPX_Version = 1.0 in the settings writes a GPX 1.1 document in the GPX 1.0\n"
    "layout of pocket queries, the one receivers read; a GGZ always holds it.\n"
    "Usage:\n";
// Descriptions start at column 27, counted from 0; a form too long to leave a gap before it, such
// as the one of -t, puts its description on the next row. The status numbers quoted here (8, 14
// and 15) are plain text that no constant ties to the code, so a change of a status has to be made
// here by hand too.
constexpr std::string_view kHelpOptions =
    "Options:\n"
    "    -t DIR, --target-directory=DIR\n"
    "                           write each document of every INPUT (a GPX file, or\n"
    "                           each .gpx member of a zip archive) to DIR under its\n"
    "                           own name; with Waypoint_Unique = Yes the names are\n"
    "                           unique across all of them. A DIR that is a Garmin\n"
    "                           receiver's (it holds Garmin/GarminDevice.xml, or a\n"
    "                           folder in it does, or it is a mounted card) gets\n"
    "                           them in the folder the receiver reads GPX from\n"
    "    -o FILE, --output=FILE\n"
    "                           write every document of every INPUT into the one\n"
    "                           file FILE: one GPX document when it is named .gpx,\n"
    "                           a GGZ when .ggz, a zip archive with a member per\n"
    "                           document when .zip\n"
    "    --receiver[=ROOT]      write into the Garmin receiver mounted now (the one\n"
    "                           unit, else the one card), or the one in ROOT, as\n"
    "                           -t into a receiver does; status 15 when there is\n"
    "                           none or several. With -o NAME (a file name that\n"
    "                           ends in .ggz or .gpx) the run's one output goes\n"
    "                           into the folder the receiver reads that kind from\n"
    "    --check settings.ini   report what a run would ignore or misread in the\n"
    "                           settings file; status 0 when nothing, 8 otherwise,\n"
    "                           14 for an archive, XML or binary data, which a run\n"
    "                           refuses as settings\n"
    "    --preview settings.ini [INPUT...]\n"
    "                           print the name each waypoint had and gets, its\n"
    "                           symbol and description, and the names shared, for\n"
    "                           every document a -t run would write; writes no GPX\n"
    "    --receivers            list the Garmin receivers and memory cards mounted\n"
    "                           now: folder, model, where GPX and GGZ files go, free\n"
    "                           space and what the model reads at most\n"
    "    --help                 print this help\n"
    "    --version              print the version\n"
    "-t and -o also take their value after a blank or attached (-tDIR), --receiver\n"
    "its folder only attached (--receiver=ROOT), and options may stand anywhere\n"
    "among the files; -- ends them, so that a file named -x is given as -- -x or\n"
    "./-x. A run into a receiver names each file it replaces and warns of more\n"
    "files or geocaches than the model reads, or of a GGZ for one that reads none.\n";

}  // namespace

// The pieces are gathered into one string and written with a single call, so one result covers the
// whole help.
int WriteHelp() {
  std::string help(kVersionLine);
  // The order matters: the intro ends with the usage heading, the two blocks of forms follow it,
  // and the options come after them.
  help.append(kHelpIntro).append(kUsageLines).append(kMoreUsageLines).append(kHelpOptions);
  // The platform supplies the last lines, so the end of the help can differ between systems.
  help.append(platform::kHelpManualLines);
  return WriteStandardOutput(help);
}

// The reason comes last, below the usage forms, and gets its line end here, so a caller passes it
// without one.
std::string IncorrectArgumentsMessage(std::string_view reason) {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines).append(kMoreUsageLines);
  return message.append(reason).append("\n");
}

std::string NoInputReason(std::string_view option) {
  // The view is turned into a string because a literal and a string_view cannot be joined with +.
  // For "-t" the result is "No input follows the settings file; -t needs at least one."
  return "No input follows the settings file; " + std::string(option) + " needs at least one.";
}

int WriteVersion() {
  // The banner already ends with a line end, which the header asserts at compile time, so nothing
  // is added.
  return WriteStandardOutput(kVersionLine);
}

}  // namespace trailmark
