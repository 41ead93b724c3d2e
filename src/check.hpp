// The settings check: reads a settings file as a run does and reports what
// the run would silently ignore or misread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_settings.hpp"
#include "status.hpp"

namespace trailmark {

/// One thing the check reports.
struct CheckFinding {
  /// The line it is on, from 1 (0 for what no one line holds).
  std::size_t line = 0;
  /// What the check says of it, as it prints it after "PATH:LINE: ".
  std::string text;
  /// The text's code and values, for a caller that words them itself.
  Facts facts{};
};

/// A setting the check read: its line (from 1), its key as written and its
/// value, as a run reads them.
struct CheckSetting {
  std::size_t line = 0;
  std::string key;
  std::string value;
};

/// What the check of one settings file found.
struct SettingsCheck {
  /// kSuccess when there is nothing to report, kCheckFindings when there
  /// is, kNotSettings when the file is another kind of file (its one
  /// finding says which, NotSettingsProblem).
  ExitStatus status = ExitStatus::kSuccess;
  /// In line order.
  std::vector<CheckFinding> findings;
  /// The last line the check prints after "PATH: ": "no problems found",
  /// "1 problem found", "N problems found"; empty for kNotSettings.
  std::string summary;
  /// Every setting read, in line order; none for kNotSettings.
  std::vector<CheckSetting> settings;
  /// For kNotSettings, the kind of file it is.
  std::optional<SettingsFileKind> otherKind;
};

/// Checks the settings `input` holds, read as a run would read them, and
/// returns what CheckSettings reports of them. A read error ends the run
/// with "Error reading settings file: NAME\n" and status 10.
SettingsCheck CheckSettingsInput(SettingsInput& input, std::string_view name);

/// What `--check` prints of `check` for the file `path`: each finding as
/// "PATH:LINE: TEXT\n", then "PATH: SUMMARY\n" unless the file is another
/// kind of file.
std::string CheckText(std::string_view path, const SettingsCheck& check);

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
