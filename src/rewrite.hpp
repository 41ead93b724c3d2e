// The rewriting of a finished waypoint: its new name, cache name,
// description and symbol, from the settings of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
/// The found states a symbol key ends with, and the keys of their own.
inline constexpr std::string_view kFoundState = "Found";
inline constexpr std::string_view kNotFoundState = "Not_Found";
/// How the cache-type word of a waypoint without cache data starts when its
/// `type` text is that of an additional waypoint (`Waypoint|Parking Area`).
inline constexpr std::string_view kWaypointWordStart = "Waypoint_";

/// The key that makes every waypoint name of a run unique, and the value
/// that turns it on (in any case); any other value leaves it off.
inline constexpr std::string_view kUniqueNamesKey = "Waypoint_Unique";
inline constexpr std::string_view kUniqueNamesOn = "Yes";

/// True when `value` of kUniqueNamesKey turns unique names on.
bool IsUniqueNamesOn(std::string_view value);

/// The key of the layout a run writes GPX documents in, and its values:
/// kGpxVersionInput (in any case) the layout of the input, kGpxVersion10 a
/// GPX 1.1 document in the GPX 1.0 layout.
inline constexpr std::string_view kGpxVersionKey = "GPX_Version";
inline constexpr std::string_view kGpxVersionInput = "Input";
inline constexpr std::string_view kGpxVersion10 = "1.0";

/// The layout `value` of kGpxVersionKey names, or none for any other
/// value, which a run reads as kGpxVersionInput.
std::optional<GpxLayout> ReadGpxVersion(std::string_view value);

/// Installs kDefaultSettings.
void WriteDefaultSettings(SettingsList& list);

/// The settings of a run: kDefaultSettings, then the settings file at
/// `path`; ends the run with status 10 when the file cannot be opened or
/// read.
SettingsList LoadRunSettings(const char* path);

/// The settings of a run from settings text: kDefaultSettings, then `text`
/// as the settings file `name` (as messages name it) would give them.
SettingsList LoadRunSettingsText(std::string_view text, std::string_view name);

/// The found state of a waypoint, from its symbol text: `Geocache Found` is
/// found, `Geocache` is not found, any other symbol has none.
enum class FoundState : std::uint8_t { kNone, kFound, kNotFound };

/// The found state the symbol text `symbol` (escaped form) stands for.
FoundState FoundStateOf(std::string_view symbol);

/// The word of `state` in symbol keys: `Found`, `Not_Found`, or empty.
std::string_view FoundStateText(FoundState state);

/// The shapes of the keys a waypoint's rewriting reads beyond the fixed ones.
enum class KeyForm : std::uint8_t {
  kPrefix,              ///< `<word>_Prefix`, for codes `C` and `y`
  kWordContainerState,  ///< `<word>_<container>_<state>`
  kWordState,           ///< `<word>_<state>`
  kState,               ///< `<state>` alone: `Found` or `Not_Found`
  kWord,                ///< `<word>` alone, for a `Waypoint_` word with a symbol of its own
};

/// The one list of the keys the rewriting of a waypoint may read beyond
/// FixedSettingKeys, for the cache-type word `word`, the container text
/// `container` (escaped form, as the raw text holds it) and the found state
/// `state`: calls `visit(form, key)` for each key in the order the rewriting
/// tries them, the prefix key first, then the symbol keys. Stops and returns
/// true as soon as `visit` returns true. The keys are built in `key`, so a
/// view of one is valid until `visit` returns.
template <class Visit>
bool VisitWaypointKeys(std::string_view word, std::string_view container, FoundState state,
                       std::string& key, Visit&& visit) {
  key.assign(word).append(kPrefixSuffix);
  if (visit(KeyForm::kPrefix, std::string_view(key))) return true;
  // A waypoint without cache data whose symbol is its own reads its word
  // alone, and nothing after it.
  if (state == FoundState::kNone && word.starts_with(kWaypointWordStart)) {
    return visit(KeyForm::kWord, word);
  }
  const std::string_view stateText = FoundStateText(state);
  key.assign(word).append("_").append(container).append("_").append(stateText);
  if (visit(KeyForm::kWordContainerState, std::string_view(key))) return true;
  key.assign(word).append("_").append(stateText);
  if (visit(KeyForm::kWordState, std::string_view(key))) return true;
  return state != FoundState::kNone && visit(KeyForm::kState, stateText);
}

/// One way a key is one of those VisitWaypointKeys gives: its form and the
/// word and container it is made of (views into the key; the container is
/// empty but for KeyForm::kWordContainerState).
struct WaypointKeyReading {
  KeyForm form;
  std::string_view word;
  std::string_view container;
};

/// Every way `key` (in any case) is one of the keys VisitWaypointKeys gives,
/// for a word that ends at one of the first three `_` of the key (no
/// cache-type word holds more) or at its end, the container between the word
/// and the state, and any found state. Whether word and container are ones a
/// waypoint has is not judged here.
std::vector<WaypointKeyReading> ReadWaypointKey(std::string_view key);

/// Every key with a fixed name that a run reads, in a stable order: the
/// formats, their allowed sets and maximum lengths, the words of the format
/// codes, the two found-state symbol keys, kUniqueNamesKey and
/// kGpxVersionKey.
std::vector<std::string> FixedSettingKeys();

/// What the rewriting reads from the settings of a run, looked up once, after
/// the last setting has been written. The views borrow from the store.
struct RewriteSettings {
  /// The formats, indexed by WaypointKind, then by FormatName.
  std::optional<std::string_view> formats[2][2];
  FormatSettings format;
  /// The symbols of the keys `Found` and `Not_Found`.
  std::optional<std::string_view> foundSymbol;
  std::optional<std::string_view> notFoundSymbol;
  /// Whether kUniqueNamesKey is on.
  bool uniqueNames = false;
  /// The layout kGpxVersionKey names.
  GpxLayout layout = GpxLayout::kInput;
};

/// Looks up everything RewriteSettings holds.
RewriteSettings ReadRewriteSettings(const SettingsList& settings);

/// Writes into `folded` (replacing what it held) the form in which two
/// names are the same name: `A`-`Z` folded as setting keys are, and CR LF
/// and CR read as LF, as a reader of the output document reads them.
void FoldName(std::string_view name, std::string& folded);

/// 32 bits of the standard library's hash of `bytes`, the same on every
/// system of one build: the hash HashedPlaces is given.
std::uint32_t Hash32(std::string_view bytes);

/// Byte strings of a run found by a 32-bit hash: an open-addressing table
/// of 8-byte slots, each the hash and the place of an entry the caller
/// keeps elsewhere. A hash that matches proves nothing; the caller's
/// comparison decides, so two entries that share a hash stay two.
class HashedPlaces {
 public:
  /// The place of the first entry of `hash` that `same` accepts (called
  /// with each place stored under that hash), or none.
  template <typename Same>
  std::optional<std::uint32_t> Find(std::uint32_t hash, const Same& same) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = Home(hash, bits_);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.place == 0) return std::nullopt;
      if (slot.hash == hash && same(slot.place - 1)) return slot.place - 1;
    }
  }

  /// Stores `place` under `hash`, beside any entries already there.
  void Insert(std::uint32_t hash, std::uint32_t place);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t place = 0;  // the place plus one; 0: a free slot
  };
  // The first slot to try for `hash` in a table of 2^bits slots.
  static std::size_t Home(std::uint32_t hash, unsigned bits);

  std::vector<Slot> slots_;
  unsigned bits_ = 0;
  std::size_t count_ = 0;
};

/// The names a run has given so far, for kUniqueNamesKey. Its size grows
/// with the number of names, not with the size of the waypoints: about 60
/// bytes a waypoint of a pocket query, its code and new name included.
class UniqueNames {
 public:
  /// As MakeNameUnique.
  bool Give(std::string& name, std::int32_t maxLength, std::string_view original);
  /// True when a waypoint given a name before had the original name
  /// `original` (not empty) and, before any counter, the name `name`
  /// (folded): the same waypoint again, which Give gives that one's name.
  /// Records nothing.
  bool IsSameWaypointAgain(std::string_view name, std::string_view original);

 private:
  // The entry of the same waypoint again, for `original` and folded_; sets
  // `sameHash` to the hash it is found by.
  std::optional<std::uint32_t> FindSame(std::string_view original, std::uint32_t& sameHash);
  // Whether a name given so far folds to `folded`, whose hash is `hash`.
  bool Taken(std::string_view folded, std::uint32_t hash);
  // Numbers `name` as MakeNameUnique says, without the rule for the same
  // waypoint again; sets `takenHash` to the hash of the folded name given,
  // or to none when every counter is taken.
  bool Number(std::string& name, std::int32_t maxLength, std::optional<std::uint32_t>& takenHash);

  /// One entry per name given, one after the other: the name, then (for a
  /// waypoint with an original name) that name and the folded new name
  /// before the counter, or a mark that it is the folded name given. Each
  /// length stands before its bytes, in 7-bit groups.
  std::string records_;
  /// The entries by the hash of the folded name given.
  HashedPlaces taken_;
  /// The entries of waypoints with an original name, by the hash of the
  /// original name and the folded new name.
  HashedPlaces given_;
  /// The next counter to try after a stem: keyed by the counter's digit
  /// count (one byte) and the folded stem, whose names with counters of that
  /// many digits are all taken below the value.
  std::unordered_map<std::string, std::uint64_t> next_;
  /// Buffers reused from one name to the next.
  std::string folded_;
  std::string key_;
  std::string candidate_;
  std::string stored_;
};

/// Gives `name` for the next waypoint: it stays as it is unless an earlier
/// name (folded) is the same; then it gets the first counter of 2, 3, ...
/// at its end whose name is free, cut before the counter by whole UTF-8
/// characters where name and counter would be longer than `maxLength`
/// (0: no maximum). A counter is never cut: when it alone is longer than
/// the maximum, the name is the counter. The same waypoint again keeps one
/// name: when `original` (the waypoint's name text before the rewriting) is
/// not empty and an earlier waypoint had the same `original` and the same
/// `name` (folded), the waypoint gets the name that one got. Records the
/// name given and returns true when it changed.
bool MakeNameUnique(UniqueNames& names, std::string& name, std::int32_t maxLength,
                    std::string_view original = {});

/// The state of one run, handed to the reader as its user data. Its settings
/// are fixed when it is made and `resolved` borrows from them, so it can be
/// neither copied nor moved, and nothing can write a setting behind the
/// views.
/// Told of each waypoint a run reads (selection.hpp).
class WaypointWatcher;

struct RewriteContext {
  explicit RewriteContext(SettingsList runSettings, NewlineKind firstNewline = NEWLINE_UNKNOWN);
  RewriteContext(const RewriteContext&) = delete;
  RewriteContext& operator=(const RewriteContext&) = delete;
  RewriteContext(RewriteContext&&) = delete;
  RewriteContext& operator=(RewriteContext&&) = delete;
  ~RewriteContext() = default;

  const SettingsList settings;
  /// What the rewriting reads from `settings`, looked up once.
  const RewriteSettings resolved;
  /// The line-end kind the reader had found when it handed on the waypoint
  /// being rewritten; code `n` inserts it.
  NewlineKind newline = NEWLINE_UNKNOWN;
  /// The names given so far, when RewriteSettings::uniqueNames is on.
  UniqueNames uniqueNames;
  /// Told of every waypoint rewritten, when a caller watches; lent.
  WaypointWatcher* watcher = nullptr;
  /// The waypoints rewritten so far, and the labels of the inputs that
  /// held none.
  std::size_t waypoints = 0;
  std::vector<std::string> waypointless;
  /// Buffers reused from one waypoint to the next, so that rewriting a
  /// waypoint allocates nothing once they have grown.
  struct Scratch {
    std::string word;
    std::string key;
    std::string name;
    std::string desc;
    std::string sym;
    /// The waypoint's text built anew with its edits (SwapWaypointStrings).
    std::string text;
  } scratch;
};

/// Rewrites the name, cache name, description and symbol of `record` in
/// place, in that order (the description sees the new name). With unique
/// names on, the name is made unique after its format and maximum length
/// and before the description is built, also for a waypoint without a
/// name format. With `loggedFound` (a find the unit logged) the waypoint
/// has the found state `Found`, whatever its symbol says.
void WriteFormattedTags(WaypointRecord& record, RewriteContext& context, bool loggedFound = false);

/// The symbol text a waypoint found by a logged find gets where no symbol
/// key gives one: the one `Found` stands for.
inline constexpr std::string_view kFoundSymbol = "Geocache Found";

/// The symbol for `record`, whose cache-type word is `word`, from the
/// settings (borrowed from the store), or none when no symbol key of the
/// waypoint exists or it has no symbol. With `loggedFound` the found state
/// is `Found` whatever the symbol says, and a symbol no key replaces
/// becomes kFoundSymbol.
std::optional<std::string_view> BuildSymTag(const WaypointRecord& record, std::string_view word,
                                            RewriteContext& context, bool loggedFound = false);

/// Writes into `word` (replacing what it held) the cache-type word that
/// starts the waypoint's setting keys, such as `Traditional`, `CITO_Event`,
/// `Letterbox_Hybrid` or `Waypoint_Parking`.
void GetFormattedCacheType(const WaypointRecord& record, std::string& word);

/// The kind of `record`: additional when no `groundspeak:cache` was read.
WaypointKind KindOf(const WaypointRecord& record);

/// What the format language reads for `record`, whose cache-type word is
/// `word`: the format settings of `context`, the value of the
/// `<word>_Prefix` setting (codes `C` and `y`), the line-end kind and the
/// kind of the waypoint. The rewriting expands both formats with it.
FormatContext FormatContextFor(const WaypointRecord& record, std::string_view word,
                               RewriteContext& context);

}  // namespace trailmark
