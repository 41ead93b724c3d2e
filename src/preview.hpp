// The preview: what a settings file does to the waypoints of a document, as
// a table on standard output, without writing the document.
#pragma once

#include <locale.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trailmark {

/// One waypoint as the preview shows it, every text unescaped.
struct PreviewRow {
  /// False for a waypoint without a `name` element; both names are empty.
  bool hasName = false;
  std::string oldName;
  std::string newName;
  std::string symbol;
  /// The new `desc`, or the new cache name when the waypoint has no `desc`.
  std::string description;
  /// The `<word>_Prefix` key that would give the waypoint a type letter,
  /// when its name format inserts one, it has cache data and there is no
  /// such setting; empty otherwise.
  std::string missingPrefixKey;
};

/// Text measured in the columns a terminal gives it. Characters are decoded
/// with the C library's `mbrtowc` and measured with `wcwidth` under a UTF-8
/// locale of the object's own, so the program's locale stays as it was and
/// the result does not depend on the user's. Without a UTF-8 locale on the
/// system every whole character takes one column.
class DisplayColumns {
 public:
  DisplayColumns();
  ~DisplayColumns();
  DisplayColumns(const DisplayColumns&) = delete;
  DisplayColumns& operator=(const DisplayColumns&) = delete;

  /// `text` as it can stand on one line of a table: LF, CR and TAB are
  /// written as `\n`, `\r` and `\t`, every other character that prints
  /// nothing visible and every byte that is not part of a UTF-8 character
  /// as `\xNN` per byte.
  std::string Printable(std::string_view text) const;

  /// The columns a Printable text takes.
  std::size_t Width(std::string_view printable) const;

  /// The length of the longest start of a Printable text that takes at most
  /// `columns`, cut between whole characters.
  std::size_t Cut(std::string_view printable, std::size_t columns) const;

 private:
  locale_t utf8_;
};

/// The preview of `rows`: a heading, one row per waypoint with the columns
/// aligned by their width, and the summary (the number of waypoints, the
/// names given to more than one waypoint and how many waypoints carry them,
/// the waypoints left without a name, and, when names are shared and
/// `uniqueNames` is off, how to number them). With `columns`, each
/// description is cut so that its row takes no more than that.
std::string PreviewText(const std::vector<PreviewRow>& rows, bool uniqueNames,
                        std::optional<std::size_t> columns, const DisplayColumns& display);

/// The width of the terminal standard output is: from `ioctl` TIOCGWINSZ,
/// else from a positive `COLUMNS`; none when standard output is not a
/// terminal or neither gives a width.
std::optional<std::size_t> TerminalColumns();

/// `trailmark --preview settings.ini [gpxfile.gpx]`: rewrites every waypoint
/// of the document (standard input when `inputPath` is null) as a run does
/// and prints PreviewText, cut to the terminal's width when standard output
/// is a terminal. Returns 0; the settings, the input and the document fail
/// with the messages and statuses of a run, and then nothing is printed.
int PreviewSettings(const char* settingsPath, const char* inputPath);

}  // namespace trailmark
