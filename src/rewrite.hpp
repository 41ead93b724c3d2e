// The rewriting of a finished waypoint: its new name, cache name,
// description and symbol, from the settings of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "format.hpp"
#include "ini_settings.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The built-in defaults, installed before the settings file is read: the
/// cache-type prefixes and the yes/no words.
inline constexpr std::pair<std::string_view, std::string_view> kDefaultSettings[] = {
    {"Benchmark_Prefix", "X"},
    {"CITO_Event_Prefix", "C"},
    {"Earthcache_Prefix", "G"},
    {"Event_Prefix", "E"},
    {"Letterbox_Hybrid_Prefix", "B"},
    {"Locationless_Prefix", "L"},
    {"Mega_Prefix", "E"},
    {"Multi_Prefix", "M"},
    {"No_Type_Prefix", "W"},
    {"Project_APE_Prefix", "A"},
    {"Traditional_Prefix", "T"},
    {"Unknown_Prefix", "U"},
    {"Virtual_Prefix", "V"},
    {"Webcam_Prefix", "W"},
    {"Active_Yes", "Y"},
    {"Active_No", "N"},
    {"Bug_Yes", "Y"},
    {"Bug_No", "N"},
    {"Found_Yes", "Y"},
    {"Found_No", "N"},
};

/// What follows a cache-type word in the key of its prefix.
inline constexpr std::string_view kPrefixSuffix = "_Prefix";
/// What follows a format's name in the key of its format.
inline constexpr std::string_view kFormatSuffix = "_Format";
/// The found states a symbol key ends with, and the keys of their own.
inline constexpr std::string_view kFoundState = "Found";
inline constexpr std::string_view kNotFoundState = "Not_Found";

/// The key that makes every waypoint name of a run unique, and the value
/// that turns it on (in any case); any other value leaves it off.
inline constexpr std::string_view kUniqueNamesKey = "Waypoint_Unique";
inline constexpr std::string_view kUniqueNamesOn = "Yes";

/// True when `value` of kUniqueNamesKey turns unique names on.
bool IsUniqueNamesOn(std::string_view value);

/// Installs kDefaultSettings.
void WriteDefaultSettings(SettingsList& list);

/// Installs kDefaultSettings, then adds the settings file at `path`, as a
/// run does; ends the run with status 10 when the file cannot be opened or
/// read.
void LoadRunSettings(SettingsList& list, const char* path);

/// Every key with a fixed name that a run reads, in a stable order: the
/// formats, their allowed sets and maximum lengths, the words of the format
/// codes, the two found-state symbol keys and kUniqueNamesKey.
std::vector<std::string> FixedSettingKeys();

/// What the rewriting reads from the settings of a run, looked up once, after
/// the last setting has been written. The views borrow from the store.
struct RewriteSettings {
  std::optional<std::string_view> waypointFormat;
  std::optional<std::string_view> descFormat;
  FormatSettings format;
  /// The symbols of the keys `Found` and `Not_Found`.
  std::optional<std::string_view> foundSymbol;
  std::optional<std::string_view> notFoundSymbol;
  /// Whether kUniqueNamesKey is on.
  bool uniqueNames = false;
};

/// Looks up everything RewriteSettings holds.
RewriteSettings ReadRewriteSettings(const SettingsList& settings);

/// Writes into `folded` (replacing what it held) the form in which two
/// names are the same name: `A`-`Z` folded as setting keys are, and CR LF
/// and CR read as LF, as a reader of the output document reads them.
void FoldName(std::string_view name, std::string& folded);

/// The names a run has given so far, for kUniqueNamesKey. Its size grows
/// with the number of names, not with the size of the waypoints.
struct UniqueNames {
  /// Every name given so far, folded.
  std::unordered_set<std::string> taken;
  /// The next counter to try after a stem: keyed by the counter's digit
  /// count (one byte) and the folded stem, whose names with counters of that
  /// many digits are all taken below the value.
  std::unordered_map<std::string, std::uint64_t> next;
  /// Buffers reused from one name to the next.
  std::string key;
  std::string candidate;
};

/// Gives `name` for the next waypoint: it stays as it is unless an earlier
/// name (folded) is the same; then it gets the first counter of 2, 3, ...
/// at its end whose name is free, cut before the counter by whole UTF-8
/// characters where name and counter would be longer than `maxLength`
/// (0: no maximum). A counter is never cut: when it alone is longer than
/// the maximum, the name is the counter. Records the name given and returns
/// true when it changed.
bool MakeNameUnique(UniqueNames& names, std::string& name, std::int32_t maxLength);

/// The state of one run, handed to the reader as its user data. It can be
/// moved but not copied: `resolved` borrows from `settings`.
struct RewriteContext {
  RewriteContext() = default;
  RewriteContext(const RewriteContext&) = delete;
  RewriteContext& operator=(const RewriteContext&) = delete;
  RewriteContext(RewriteContext&&) = default;
  RewriteContext& operator=(RewriteContext&&) = default;
  ~RewriteContext() = default;

  /// Where all document text goes; not owned. The run writes it; the
  /// rewriting never does.
  std::FILE* output = nullptr;
  SettingsList settings;
  /// False until the first piece of document text after the declaration.
  bool firstOutputWritten = false;
  /// The line-end kind the reader had found when it handed on the waypoint
  /// being rewritten; code `n` inserts it.
  NewlineKind newline = NEWLINE_UNKNOWN;
  /// Looked up from `settings` the first time a waypoint is rewritten.
  std::optional<RewriteSettings> resolved;
  /// The names given so far, when RewriteSettings::uniqueNames is on.
  UniqueNames uniqueNames;
  /// Buffers reused from one waypoint to the next, so that rewriting a
  /// waypoint allocates nothing once they have grown.
  struct Scratch {
    std::string word;
    std::string key;
    std::string name;
    std::string desc;
  } scratch;
};

/// The settings of `context` as the rewriting reads them; looks them up on
/// the first call.
const RewriteSettings& ResolvedSettings(RewriteContext& context);

/// Rewrites the name, cache name, description and symbol of `record` in
/// place, in that order (the description sees the new name). With unique
/// names on, the name is made unique after its format and maximum length
/// and before the description is built, also for a waypoint without a
/// name format.
void WriteFormattedTags(WaypointRecord& record, RewriteContext& context);

/// The symbol for `record` from the settings (borrowed from the store), or
/// none when no symbol key of the waypoint exists or it has no symbol.
std::optional<std::string_view> BuildSymTag(const WaypointRecord& record, RewriteContext& context);

/// The cache-type word that starts the waypoint's setting keys, such as
/// `Traditional`, `CITO_Event`, `Letterbox_Hybrid` or `Waypoint_Parking`.
std::string GetFormattedCacheType(const WaypointRecord& record);

/// As GetFormattedCacheType, into `word` (replacing what it held).
void GetFormattedCacheType(const WaypointRecord& record, std::string& word);

/// The value of the `<word>_Prefix` setting for `record`, which format codes
/// `C` and `y` insert.
std::optional<std::string_view> CachePrefix(const WaypointRecord& record, RewriteContext& context);

/// What the format language reads for `record` in `context`.
FormatContext FormatContextFor(const WaypointRecord& record, RewriteContext& context);

}  // namespace trailmark
