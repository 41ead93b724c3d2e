// The settings store and the reader of `key = value` settings files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform.hpp"

namespace trailmark {

/// Hashes and compares keys with `A`-`Z` folded to `a`-`z`, so that a key can
/// be looked up as written without building a folded copy first.
struct FoldedKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept;
};
struct FoldedKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

/// The settings of one run. Keys are stored folded (only `A`-`Z` change),
/// one entry per folded key: writing a key again replaces its value, so the
/// last value written wins. Values are never empty.
/// The store never moves a value once written, so views returned by
/// GetSetting stay valid until the entry is overwritten or the store freed.
struct SettingsList {
  std::unordered_map<std::string, std::string, FoldedKeyHash, FoldedKeyEqual> entries;
};

/// Adds an entry; the key is stored folded and replaces an older entry with
/// the same folded key.
void WriteSetting(SettingsList& list, std::string_view key, std::string_view value);

/// The value of the entry whose folded key equals the folded `key`, or none.
/// The view borrows from the store.
std::optional<std::string_view> GetSetting(const SettingsList& list, std::string_view key);

/// The longest line ReadLine returns (but for the end of a character cut by
/// the limit); the rest of a longer physical line is read as the next line.
inline constexpr std::size_t kMaxSettingsLine = 1023;

/// What ended a line that ReadLine returned.
enum class LineEnd {
  kLf,    ///< an LF, consumed
  kCr,    ///< a CR, consumed; an LF right after it ends an empty line of its own
  kEnd,   ///< the end of the stream
  kLimit  ///< the length limit; the next byte, not yet read, is the rest of the physical line
};

/// The UTF-8 byte-order mark some editors write at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// Where settings are read from, a byte at a time as the line rules take
/// them: a stdio stream, which stays the caller's, or settings text in
/// memory (the browser's), which must outlive the input.
class SettingsInput {
 public:
  explicit SettingsInput(std::FILE* stream) : stream_(stream) {}
  explicit SettingsInput(std::string_view text) : text_(text) {}

  /// The next byte (0 to 255), or EOF at the end and on a read error.
  int Get();
  /// Gives back `c`, the byte the last Get returned (not EOF), so that the
  /// next Get returns it again.
  void Unget(int c);
  /// The next byte without reading it, or EOF.
  int Peek();
  /// True once a Get met the end (or a read error), until an Unget.
  bool Ended() const;
  /// True when the stream reported a read error; never for text.
  bool Failed() const;

 private:
  std::FILE* stream_ = nullptr;
  std::string_view text_;
  std::size_t position_ = 0;
  bool ended_ = false;
};

/// Reads one line of at most kMaxSettingsLine bytes into `line`; when the
/// limit falls inside a UTF-8 character, the line ends after that character
/// instead (up to three bytes more). LF, CR or the end of the input ends the
/// line and is not stored. On the first line of a file (`firstLine`), a
/// byte-order mark at its start is read but neither stored nor counted.
/// Returns what ended the line, or none when the input reported a read error.
std::optional<LineEnd> ReadLine(std::string& line, SettingsInput& input, bool firstLine = false);

/// The rule for one settings line: the key and value it holds, or none when
/// the line is ignored (blank, no `=` after the key's first byte, empty
/// value). A NUL byte ends the line.
std::optional<std::pair<std::string_view, std::string_view>> ParseSettingLine(
    std::string_view line);

/// What a file given as the settings file holds, as its first bytes tell.
enum class SettingsFileKind {
  kSettings,  ///< text, read as settings
  kArchive,   ///< a zip archive, such as a pocket query or a GGZ
  kXml,       ///< an XML document, such as a GPX file, in UTF-8 or UTF-16
  kBinary,    ///< NUL bytes, or mostly bytes that are no UTF-8 text
};

/// How many first bytes of a file tell its kind.
inline constexpr std::size_t kSettingsKindBytes = 512;

/// The kind of a file whose first bytes are `head` (at least
/// kSettingsKindBytes of them, or the whole of a shorter file). An XML
/// document starts with `<` after blanks, line ends and a byte-order mark,
/// in UTF-8 or in UTF-16 of either byte order; an archive with the signature
/// of a zip archive; binary data holds a NUL byte or more bytes that are
/// neither UTF-8 text nor TAB, LF or CR than bytes that are.
SettingsFileKind SettingsFileKindOf(std::string_view head);

/// The first bytes of a file read as settings, gathered from its lines as
/// ReadLine returns them, so that its kind is told from the same reading
/// that takes its settings, standard input and pipes included.
class SettingsFileHead {
 public:
  /// Takes the next line ReadLine returned and what ended it, until the
  /// kind is told.
  void Add(std::string_view line, LineEnd end);

  /// The file's kind once enough bytes are gathered to tell it
  /// (kSettingsKindBytes, or the end of the file); none before.
  std::optional<SettingsFileKind> Kind() const { return kind_; }

  /// True once the kind is told and is not kSettings.
  bool IsOtherKind() const { return kind_ && *kind_ != SettingsFileKind::kSettings; }

  /// The line, from 1, of the first byte gathered that is neither blank
  /// nor a line end nor a NUL byte (of UTF-16 text); 1 when there is none.
  std::size_t FirstTextLine() const;

 private:
  std::string bytes_;
  std::optional<SettingsFileKind> kind_;
};

/// What the one line of NotSettingsMessage says after the file and line:
/// "this is a zip archive, not a settings file; a run takes the settings
/// file first: trailmark settings.ini gpxfile.gpx" (no line end).
std::string NotSettingsProblem(SettingsFileKind kind);

/// The number the facts of another kind of file give `kind`: "1" a zip
/// archive, "2" an XML document, "3" binary data ("0" for kSettings).
std::string SettingsFileKindNumber(SettingsFileKind kind);

/// The one line that says the file at `path` is of `kind` and no settings
/// file, `line` being the line its text starts on, such as
/// "PATH:1: this is a zip archive, not a settings file; a run takes the
/// settings file first: trailmark settings.ini gpxfile.gpx\n".
std::string NotSettingsMessage(std::string_view path, std::size_t line, SettingsFileKind kind);

/// Adds every entry of `input`, read from its start, in order (a
/// byte-order mark at the start is skipped). With `head`, the lines go to it
/// as well, and the reading stops once it tells another kind of file
/// (`head->IsOtherKind()`). Returns false when the input reported a read
/// error; the entries read until then are kept.
bool ReadSettingsStream(SettingsList& list, SettingsInput& input, SettingsFileHead* head = nullptr);

/// ReadSettingsStream of the stdio stream `stream`, which stays the caller's.
bool ReadSettingsStream(SettingsList& list, std::FILE* stream, SettingsFileHead* head = nullptr);

/// Opens the settings file at `path`. Ends the run with "Error opening
/// settings file: PATH\n", the system's reason on the next line (a folder
/// said to be one), and status 10 when it cannot.
FilePtr OpenSettingsFile(const char* path);

/// Ends the run with "Error reading settings file: PATH\n" and status 10.
[[noreturn]] void SettingsReadFailure(const char* path);

/// Adds every entry of the settings file at `path`. Ends the run with status
/// 10 when the file cannot be opened or read, and with NotSettingsMessage
/// and status 14 when it is an archive, an XML document or binary data;
/// then no more than its first bytes are read.
void ReadSettings(SettingsList& list, const char* path);

/// Adds every entry of `text`, the settings of a file named `name` in
/// messages, as ReadSettings reads a file: status 14 and NotSettingsMessage
/// end the run when the text is an archive, an XML document or binary data.
void ReadSettingsText(SettingsList& list, std::string_view text, std::string_view name);

}  // namespace trailmark
