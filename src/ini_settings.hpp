// The settings store and the reader of `key = value` settings files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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

/// Removes every entry.
void FreeSettings(SettingsList& list);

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

/// Reads one line of at most kMaxSettingsLine bytes into `line`; when the
/// limit falls inside a UTF-8 character, the line ends after that character
/// instead (up to three bytes more). LF, CR or the end of the stream ends the
/// line and is not stored. On the first line of a file (`firstLine`), a
/// byte-order mark at its start is read but neither stored nor counted.
/// Returns what ended the line, or none when the stream reported a read error.
std::optional<LineEnd> ReadLine(std::string& line, std::FILE* stream, bool firstLine = false);

/// The rule for one settings line: the key and value it holds, or none when
/// the line is ignored (blank, no `=` after the key's first byte, empty
/// value). A NUL byte ends the line.
std::optional<std::pair<std::string_view, std::string_view>> ParseSettingLine(
    std::string_view line);

/// Adds every entry of `stream`, read from its start, in order (a
/// byte-order mark at the start is skipped). Returns false when the stream
/// reported a read error; the entries read until then are kept.
bool ReadSettingsStream(SettingsList& list, std::FILE* stream);

/// Adds every entry of the settings file at `path`. Ends the run with status
/// 10 when the file cannot be opened or read.
void ReadSettings(SettingsList& list, const char* path);

}  // namespace trailmark
