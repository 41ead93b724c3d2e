// The format language names and descriptions are written in: literal text
// with `%` codes that insert a waypoint's fields or setting values, each
// trimmed, filtered to an allowed set and cut or marked as shrinkable, the
// whole fitted to a maximum length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ini_settings.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The marker byte that brackets a shrinkable piece of an expansion.
inline constexpr char AutoSizeMarker = '\xFF';

/// The two formats: the waypoint name and the description.
enum class FormatName : std::uint8_t { kWaypoint, kDesc };
inline constexpr FormatName kFormatNames[] = {FormatName::kWaypoint, FormatName::kDesc};

/// The word that starts the keys of a format's settings: `Waypoint` or `Desc`.
constexpr std::string_view FormatKeyWord(FormatName name) {
  return name == FormatName::kWaypoint ? "Waypoint" : "Desc";
}
inline constexpr std::string_view kFormatSuffix = "_Format";
inline constexpr std::string_view kAllowedCharsSuffix = "_Allowed_Chars";
inline constexpr std::string_view kMaxLengthSuffix = "_Max_Length";
/// The three settings of each format, in the order of their keys' suffixes.
inline constexpr std::string_view kFormatSettingSuffixes[] = {kFormatSuffix, kAllowedCharsSuffix,
                                                              kMaxLengthSuffix};

/// The waypoints a format setting is for: those for which a
/// `groundspeak:cache` was read, and the others (the additional waypoints of
/// a pocket query, a receiver's own waypoints), which read each format
/// setting as kAdditionalStart and its key first.
enum class WaypointKind : std::uint8_t { kCache, kAdditional };
inline constexpr WaypointKind kWaypointKinds[] = {WaypointKind::kCache, WaypointKind::kAdditional};
inline constexpr std::string_view kAdditionalStart = "Additional_";

/// The key of the format setting `suffix` of `name` for `kind`, such as
/// `Waypoint_Max_Length` or `Additional_Desc_Format`.
std::string FormatSettingKey(WaypointKind kind, FormatName name, std::string_view suffix);

/// The value of the format setting `suffix` of `name` as a waypoint of
/// `kind` reads it: for an additional waypoint the `Additional_` key, and
/// the key itself when that is absent. The view borrows from the store.
std::optional<std::string_view> GetFormatSetting(const SettingsList& settings, WaypointKind kind,
                                                 FormatName name, std::string_view suffix);

/// The settings whose values codes `a`, `b`, `f` and `s` insert.
enum class CodeWord : std::uint8_t {
  kActiveYes,
  kActiveNo,
  kBugYes,
  kBugNo,
  kFoundYes,
  kFoundNo,
  kNoSize
};

/// Each code word with its key, in the order of CodeWord, which indexes
/// FormatSettings::codeWords.
inline constexpr std::pair<CodeWord, std::string_view> kCodeWordKeys[] = {
    {CodeWord::kActiveYes, "Active_Yes"}, {CodeWord::kActiveNo, "Active_No"},
    {CodeWord::kBugYes, "Bug_Yes"},       {CodeWord::kBugNo, "Bug_No"},
    {CodeWord::kFoundYes, "Found_Yes"},   {CodeWord::kFoundNo, "Found_No"},
    {CodeWord::kNoSize, "No_Size"},
};
static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kCodeWordKeys); ++i) {
        if (static_cast<std::size_t>(kCodeWordKeys[i].first) != i) return false;
      }
      return true;
    }(),
    "kCodeWordKeys lists the code words in the order of CodeWord");

/// True when `code` is a code character the language gives a meaning: a
/// field or setting code, `%`, or a digit. Any other byte after `%` is
/// written as text.
bool IsFormatCode(char code);

/// True when `format`, read as AssembleFormat reads it, holds a code among
/// `codes` that inserts a value (`%C` in `x%C`, not in `%%C`).
bool FormatInserts(std::string_view format, std::string_view codes);

/// The maximum length a `_Max_Length` value stands for: its leading run of
/// digits, saturating at the largest 32-bit count; 0 (no maximum) when the
/// value does not start with a digit. `digits` receives the length of that
/// run.
std::int32_t ReadMaxLength(std::string_view value, std::size_t& digits);

/// What one format reads from its own settings.
struct FormatLimits {
  /// The bytes kept besides letters, digits, SPACE, `.`, CR and LF; none
  /// keeps every byte.
  std::optional<std::string_view> allowedChars;
  /// 0 means no maximum.
  std::int32_t maxLength = 0;
};

/// What the format language reads from the settings of a run, looked up once
/// per run. The views borrow from the settings store.
struct FormatSettings {
  /// Indexed by WaypointKind, then by FormatName.
  FormatLimits limits[2][2];
  /// The values of kCodeWordKeys, indexed by CodeWord.
  std::optional<std::string_view> codeWords[std::size(kCodeWordKeys)];
  const FormatLimits& Limits(WaypointKind kind, FormatName name) const {
    return limits[static_cast<std::size_t>(kind)][static_cast<std::size_t>(name)];
  }
};

/// Looks up everything FormatSettings holds.
FormatSettings ReadFormatSettings(const SettingsList& settings);

/// What one expansion reads besides the record and the format.
struct FormatContext {
  const FormatSettings& settings;
  /// The value of the waypoint's `<cache-type word>_Prefix` setting, which
  /// codes `C` and `y` insert; none when there is no such setting.
  std::optional<std::string_view> prefix;
  /// The line-end kind code `n` inserts.
  NewlineKind newline = NEWLINE_UNKNOWN;
  /// Whose allowed sets and maximum lengths apply.
  WaypointKind kind = WaypointKind::kCache;
};

/// Expands `format` for `record` into `expansion` (replacing what it held);
/// `formatName` and the context's waypoint kind select the allowed set and
/// the maximum length. The result is unescaped text,
/// holds no marker byte, never splits a UTF-8 character it was given whole,
/// and is no longer than the maximum length when one is set.
void AssembleFormat(const WaypointRecord& record, const FormatContext& context,
                    std::string_view format, FormatName formatName, std::string& expansion);

/// As above, returning a new string.
std::string AssembleFormat(const WaypointRecord& record, const FormatContext& context,
                           std::string_view format, FormatName formatName);

/// Shrinks the marked pieces of `text` from the right, whole characters at a
/// time and never below the first character of a piece, until at most
/// `limit` unmarked bytes remain; then removes every marker.
void AutoSizeString(std::string& text, std::int32_t limit);

/// Maps a rating (`1`, `1.5`, ... `5`) to 1 ... 9; anything else gives 0.
int ChangeToSingleNumber(std::string_view text);

}  // namespace trailmark
