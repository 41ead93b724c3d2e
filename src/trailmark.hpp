// The driver of one run (command line, streams, the two output callbacks)
// and the rewriting of waypoints: names, descriptions and symbols from the
// user's settings, and the format language names and descriptions are
// written in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "ini_settings.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The state of one run, handed to the reader as its user data.
struct RewriteContext {
  /// Where all document text goes; not owned.
  std::FILE* output = nullptr;
  SettingsList settings;
  /// False until the first piece of document text after the declaration.
  bool firstOutputWritten = false;
};

/// Installs the built-in defaults (cache-type prefixes and the yes/no words).
void WriteDefaultSettings(SettingsList& list);

/// Writes `text` to the run's output; a failed write ends the run with
/// "Error writing output\n" and status 7.
void WriteOutput(RewriteContext& context, std::string_view text);

/// The reader's callbacks: `userData` is the RewriteContext. Each writes the
/// first line end before the first piece of document text.
void WaypointHandler(WaypointRecord& record, void* userData);
void NonWaypointHandler(const char* text, std::size_t length, void* userData);

/// Rewrites the name, cache name, description and symbol of `record` in
/// place, in that order (the description sees the new name).
void WriteFormattedTags(WaypointRecord& record, const RewriteContext& context);

/// The symbol for `record` from the settings (borrowed from the store), or
/// none when no symbol key of the waypoint exists or it has no symbol.
std::optional<std::string_view> BuildSymTag(const WaypointRecord& record,
                                            const RewriteContext& context);

/// The cache-type word that starts the waypoint's setting keys, such as
/// `Traditional`, `CITO_Event`, `Letterbox_Hybrid` or `Waypoint_Parking`.
std::string GetFormattedCacheType(const WaypointRecord& record);

/// The marker byte that brackets a shrinkable piece of an expansion.
inline constexpr char AutoSizeMarker = '\xFF';

/// Expands `format` for `record`; `formatName` (`Waypoint` or `Desc`) names
/// the `_Allowed_Chars` and `_Max_Length` settings. The result is unescaped
/// text, holds no marker byte, never splits a UTF-8 character it was given
/// whole, and is no longer than the maximum length when one is set.
std::string AssembleFormat(const WaypointRecord& record, const RewriteContext& context,
                           std::string_view format, std::string_view formatName);

/// Shrinks the marked pieces of `text` from the right, whole characters at a
/// time and never below the first character of a piece, until at most
/// `limit` unmarked bytes remain; then removes every marker.
void AutoSizeString(std::string& text, std::int32_t limit);

/// Maps a rating (`1`, `1.5`, ... `5`) to 1 ... 9; anything else gives 0.
int ChangeToSingleNumber(std::string_view text);

/// The banner line that starts the usage message and `--version` prints.
inline constexpr std::string_view kVersionLine = "trailmark - Part of trailkit 1.2\n";

/// Reads the settings file at `path` as a run would and writes to standard
/// output one line for each thing the run would silently ignore or misread:
/// keys the program never reads (with the nearest known key when one is
/// close), ignored lines and why, `_Max_Length` values that are not numbers,
/// unknown format codes, repeated keys and overlong lines; then a one-line
/// summary. Returns 0 when there is nothing to report and 8 otherwise; an
/// unopenable or unreadable file ends the run with status 10, as a run does.
int CheckSettings(const char* path);

/// Handles the argument lists `--help`, `--version` and `--check FILE`, and
/// returns their exit status; none for every other argument list, which is
/// run as a rewrite.
std::optional<int> RunOptionCommand(int argc, char** argv);

/// Runs the program on its command line and returns the exit status of a
/// successful run; every failure ends the process with its own status.
int TrailmarkMain(int argc, char** argv);

}  // namespace trailmark
