// The readers of the visits a unit logs for paperless caching and the field
// notes phone apps export: `geocache_visits.txt` (one visit per record of
// comma-separated fields, in UTF-16LE or UTF-8) and `geocache_logs.xml`.
// They read what strangers' units and apps wrote, so they take any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trailmark {

/// The most bytes of a visits or logs file that are read: a unit's file of
/// years of caching holds a few hundred KiB.
inline constexpr std::size_t kVisitsFileLimit = std::size_t{8} << 20;

/// The namespace of the root `logs` of a logs file.
inline constexpr std::string_view kLogsNamespace =
    "http://www.garmin.com/xmlschemas/geocache_visits/v1";

/// What a visits or logs file holds of the finds.
struct VisitsReading {
  /// The codes of the caches with a visit of a finding kind (`Found it`,
  /// `Attended`, `Webcam Photo Taken`, in the spellings of either file
  /// kind), `a`-`z` made upper case, in file order, a code found twice
  /// twice.
  std::vector<std::string> found;
  /// The visits read, of every kind.
  std::size_t visits = 0;
  /// The records that are no visit and were skipped: without a code or a
  /// time, cut off, of a log type neither file kind writes; in a logs file
  /// also the rest after a fault of the XML, counted as one.
  std::size_t damaged = 0;
};

/// Reads the visits of `bytes`, a whole visits file or logs file, told
/// apart by their first bytes: a visits file in UTF-16LE with or without
/// a byte-order mark or in UTF-8 (a mark or not), its records ended by CR
/// LF, LF or CR, the last one with or without its end, each a code, a time,
/// a log type and a comment in double quotes that may span lines and hold
/// doubled quotes (or no comment at all); or a logs file, UTF-8 XML with
/// the root `logs` in kLogsNamespace, one `log` per visit with `code`,
/// `time` and `result`, whose control bytes that XML forbids are read as
/// blanks. A visits file read as UTF-8 may as well be in another encoding
/// that holds ASCII as it is (Windows-1252, Latin-1) and hold bytes no text
/// holds (NUL, the controls but TAB, CR and LF): only codes, times and log
/// types are read, and a record such bytes make no visit of is damaged.
/// An empty file holds no
/// visit. Returns why `bytes` are no visits or logs file, as a sentence
/// that starts "It is": a zip archive, another XML document (a GPX document
/// named so), and, where no record is a visit, binary data (it holds bytes
/// no text holds) or text none of whose records is a visit.
std::variant<VisitsReading, std::string> ReadVisitsFile(std::string_view bytes);

}  // namespace trailmark
