// The settings check: reads a settings file as a run does and reports what
// the run would silently ignore or misread.
#pragma once

namespace trailmark {

/// Reads the settings file at `path` as a run would and writes to standard
/// output one line for each thing the run would silently ignore or misread:
/// keys the program never reads (with the nearest known key when one is
/// close), ignored lines and why, `_Max_Length` values that are not numbers,
/// a `Waypoint_Unique` value that leaves it off, unknown format codes,
/// repeated keys and overlong lines; then a one-line
/// summary. Returns 0 when there is nothing to report and 8 otherwise; an
/// unopenable or unreadable file ends the run with status 10, as a run does.
/// A file that a run refuses as no settings file (an archive, an XML
/// document, binary data) gets the one line of NotSettingsMessage instead,
/// and status 14.
int CheckSettings(const char* path);

}  // namespace trailmark
