// Text as a terminal shows it: what may be written to it as it stands, and
// the columns it takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "status.hpp"

namespace trailmark {

/// Text measured in the columns a terminal gives it, each character decoded
/// and measured by platform::CharacterWidths under the UTF-8 locale named:
/// on POSIX systems by the C library's `mbrtowc` and `wcwidth`, and where
/// that locale is missing one column for every character that prints; on
/// Windows by the Unicode library.
class DisplayColumns {
 public:
  /// `localeName` is the UTF-8 locale to measure with; only tests name
  /// another (one that does not exist, to test the fallback).
  explicit DisplayColumns(const char* localeName = "C.UTF-8");
  ~DisplayColumns();
  DisplayColumns(const DisplayColumns&) = delete;
  DisplayColumns& operator=(const DisplayColumns&) = delete;

  /// `text` as it can be written to a terminal, on one line, without acting
  /// on it: LF, CR and TAB are written as `\n`, `\r` and `\t`; every other
  /// control character (C0, DEL and C1), every invisible format character
  /// (Unicode category Cf: zero-width and bidirectional controls, the soft
  /// hyphen, the byte order mark) and every byte that is not part of a
  /// well-formed UTF-8 character as `\xNN` per byte. Everything else stays
  /// as it is.
  std::string Printable(std::string_view text) const;

  /// `text` of whole lines (a message) with each line Printable and its LF
  /// kept, so that a name taken from an input shows as it is on the
  /// terminal without acting on it.
  std::string PrintableLines(std::string_view text) const;

  /// The columns a Printable text takes.
  std::size_t Width(std::string_view printable) const;

  /// The length of the longest start of a Printable text that takes at most
  /// `columns`, cut between whole characters.
  std::size_t Cut(std::string_view printable, std::size_t columns) const;

 private:
  platform::CharacterWidths widths_;
};

/// Ends the run with `status` and `message`, each of its lines written
/// Printable: for the messages that name an archive's member, whose name
/// comes from the archive.
[[noreturn]] void FatalPrintable(ExitStatus status, std::string_view message);

/// FatalPrintable that tells the FailureListener `facts` (Fatal).
[[noreturn]] void FatalPrintable(ExitStatus status, std::string_view message, const Facts& facts);

}  // namespace trailmark
