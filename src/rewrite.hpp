// The rewriting of a finished waypoint: its new name, cache name,
// description and symbol, from the settings of the run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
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

/// Installs kDefaultSettings.
void WriteDefaultSettings(SettingsList& list);

/// Installs kDefaultSettings, then adds the settings file at `path`, as a
/// run does; ends the run with status 10 when the file cannot be opened or
/// read.
void LoadRunSettings(SettingsList& list, const char* path);

/// Every key with a fixed name that a run reads, in a stable order: the
/// formats, their allowed sets and maximum lengths, the words of the format
/// codes and the two found-state symbol keys.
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
};

/// Looks up everything RewriteSettings holds.
RewriteSettings ReadRewriteSettings(const SettingsList& settings);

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
/// place, in that order (the description sees the new name).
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
