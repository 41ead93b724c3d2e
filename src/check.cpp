#include "check.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascii.hpp"
#include "coordinates.hpp"
#include "display.hpp"
#include "format.hpp"
#include "ini_settings.hpp"
#include "mem_str.hpp"
#include "rewrite.hpp"
#include "selection.hpp"
#include "status.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

// Cache-type words of the cache types pocket queries carry, beyond those the
// built-in prefixes name, and of the types other sites and apps write into
// their files: `Other` of Geocaching Australia, `User defined cache`.
constexpr std::string_view kMoreCacheTypeWords[] = {
    "Project_APE Cache", "Wherigo",     "GPS",  "Giga",    "Lab",   "Community",
    "Geocaching",        "Groundspeak", "Lost", "Mystery", "Other", "User",
};

// The second word of common additional-waypoint types (`Waypoint|Parking
// Area` gives `Waypoint_Parking`).
constexpr std::string_view kAdditionalWaypointWords[] = {
    "Parking", "Final", "Question", "Stages", "Reference", "Trailhead", "Virtual", "Physical"};

// The container sizes of pocket queries.
constexpr std::string_view kPocketQueryContainers[] = {"Micro",   "Small", "Regular",    "Large",
                                                       "Virtual", "Other", "Not chosen", "Unknown"};

// Keys with a fixed name.
const std::vector<std::string>& FixedKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> fixed = FixedSettingKeys();
    fixed.insert(fixed.end(), kSelectionKeys.begin(), kSelectionKeys.end());
    return fixed;
  }();
  return keys;
}

std::string Joined(std::string_view a, std::string_view b) {
  std::string s(a);
  s.append(b);
  return s;
}

std::vector<std::string> CacheTypeWords() {
  std::vector<std::string> words;
  for (const auto& [key, value] : kDefaultSettings) {
    if (key.ends_with(kPrefixSuffix)) {
      words.emplace_back(key.substr(0, key.size() - kPrefixSuffix.size()));
    }
  }
  words.insert(words.end(), std::begin(kMoreCacheTypeWords), std::end(kMoreCacheTypeWords));
  return words;
}

// A word `Waypoint_X` or `Geocache_X`, as the `type` text of a waypoint
// without cache data gives it: X is one word of the type's second part.
bool IsTypeElementWord(std::string_view word) {
  for (std::string_view head : {"Waypoint_", "Geocache_"}) {
    if (!StartsWithFolded(word, head)) continue;
    const std::string_view rest = word.substr(head.size());
    return !rest.empty() && rest.find_first_of(" -_") == std::string_view::npos;
  }
  return false;
}

bool IsCacheTypeWord(std::string_view word, const std::vector<std::string>& words) {
  if (IsTypeElementWord(word)) return true;
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return EqualsFolded(w, word); });
}

// The length of the cache-type word that `head` starts with, followed by its
// end or by `_`; the longest such word wins. 0 when there is none.
std::size_t LeadingWordLength(std::string_view head, const std::vector<std::string>& words) {
  std::size_t best = 0;
  for (std::string_view w : words) {
    if (StartsWithFolded(head, w) && (head.size() == w.size() || head[w.size()] == '_')) {
      best = std::max(best, w.size());
    }
  }
  for (std::string_view prefix : {"Waypoint_", "Geocache_"}) {
    if (!StartsWithFolded(head, prefix)) continue;
    const std::size_t end = head.find('_', prefix.size());
    const std::size_t length = end == std::string_view::npos ? head.size() : end;
    if (IsTypeElementWord(head.substr(0, length))) best = std::max(best, length);
  }
  return best;
}

// Edit distance with adjacent transpositions, on folded bytes, when it is at
// most `bound`; any larger distance gives `bound + 1`. Strings whose lengths
// differ by more than the bound are not compared at all, and the table stops
// as soon as two rows in a row exceed the bound, so a long key costs next to
// nothing against short candidates. Three rows are kept: a transposition
// looks two rows back.
std::size_t Distance(std::string_view a, std::string_view b, std::size_t bound) {
  const std::size_t over = bound + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > bound) return over;
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> rows(3 * width);
  std::size_t* before = rows.data();
  std::size_t* previous = before + width;
  std::size_t* current = previous + width;
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  bool previousOver = false;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    std::size_t rowMin = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t cost = ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 1]) ? 0 : 1;
      std::size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 2]) &&
          ToLowerAscii(a[i - 2]) == ToLowerAscii(b[j - 1])) {
        d = std::min(d, before[j - 2] + 1);
      }
      current[j] = d;
      rowMin = std::min(rowMin, d);
    }
    if (rowMin > bound && previousOver) return over;
    previousOver = rowMin > bound;
    std::size_t* const recycled = before;
    before = previous;
    previous = current;
    current = recycled;
  }
  return std::min(previous[b.size()], over);
}

// Every key the program reads that a typo is likely to have aimed at: the
// fixed keys and the keys of the rewriting for the words and containers of
// pocket queries.
std::vector<std::string> SuggestableKeys(const std::vector<std::string>& words) {
  std::vector<std::string> keys = FixedKeys();
  std::vector<std::string> stems = words;
  for (std::string_view w : kAdditionalWaypointWords)
    stems.push_back(Joined(kWaypointWordStart, w));
  std::string key;
  const auto collect = [&keys](KeyForm form, std::string_view built) {
    if (form != KeyForm::kState) keys.emplace_back(built);
    return false;
  };
  for (const std::string& stem : stems) {
    for (FoundState state : {FoundState::kFound, FoundState::kNotFound, FoundState::kNone}) {
      for (std::string_view container : kPocketQueryContainers) {
        VisitWaypointKeys(stem, container, state, key, collect);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool IsContainer(std::string_view container) {
  return std::any_of(std::begin(kPocketQueryContainers), std::end(kPocketQueryContainers),
                     [&](std::string_view known) { return EqualsFolded(container, known); });
}

// The closest of `candidates` to `text`, when it is close enough to be what
// was meant.
std::optional<std::string> Nearest(std::string_view text,
                                   const std::vector<std::string>& candidates) {
  const std::size_t allowed = std::clamp<std::size_t>(text.size() / 5, 1, 3);
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = Distance(text, candidate, bestDistance - 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

// Every text of the file is written through Printable, so that no byte of
// it acts on the terminal the report is read on.
std::string Quoted(std::string_view text) {
  static const DisplayColumns display;
  return "`" + display.Printable(text) + "`";
}

bool IsFixedKey(std::string_view key) {
  return std::any_of(FixedKeys().begin(), FixedKeys().end(),
                     [&](std::string_view fixed) { return EqualsFolded(key, fixed); });
}

// Why the program never reads a key though its shape looks like a key it
// reads: the words the check says after the key and the code of the reason
// (kUnknownKey's `why`) with what it names.
struct ShapeReason {
  std::string text;
  int why = 0;
  std::string what;
};

// Why the program never reads `key` though its shape looks like a key it
// reads; an empty text when it is not such a key, none when it is read.
std::optional<ShapeReason> ShapeProblem(std::string_view key,
                                        const std::vector<std::string>& words) {
  const std::vector<WaypointKeyReading> readings = ReadWaypointKey(key);
  for (const WaypointKeyReading& r : readings) {
    if (!IsCacheTypeWord(r.word, words)) continue;
    if (r.form == KeyForm::kWordContainerState && !IsContainer(r.container)) continue;
    if (r.form != KeyForm::kWord) return std::nullopt;
    // Any `Waypoint_` word is taken by its shape; only a near miss of a
    // common one is worth a word.
    const std::string_view second = key.substr(kWaypointWordStart.size());
    for (std::string_view common : kAdditionalWaypointWords) {
      const std::size_t d = Distance(second, common, 2);
      if (d > 0 && d <= 2 && second.size() > 3) {
        const std::string type =
            std::string(key.substr(0, kWaypointWordStart.size() - 1)) + "|" + std::string(second);
        return ShapeReason{" for waypoints of any type but " + Quoted(type), 1, type};
      }
    }
    return std::nullopt;
  }
  // None is read: say what comes closest.
  for (const WaypointKeyReading& r : readings) {
    if (r.form == KeyForm::kWordContainerState && IsCacheTypeWord(r.word, words)) {
      return ShapeReason{": " + Quoted(r.container) + " is not a container size of pocket queries",
                         2, std::string(r.container)};
    }
  }
  for (const WaypointKeyReading& r : readings) {
    if (r.form == KeyForm::kPrefix) {
      return ShapeReason{": " + Quoted(r.word) + " is not a cache-type word", 3,
                         std::string(r.word)};
    }
  }
  if (const std::size_t length = LeadingWordLength(key, words); length > 0) {
    if (StartsWithFolded(key, kWaypointWordStart)) {
      return ShapeReason{
          ": a key that starts with a `Waypoint_` word is the word alone or ends in "
          "`_Prefix`, `_Found` or `_Not_Found`",
          4,
          {}};
    }
    if (length == key.size()) {
      return ShapeReason{
          ": a cache-type word alone is a key only when it starts with `Waypoint_`", 5, {}};
    }
    return ShapeReason{
        ": a key that starts with a cache-type word ends in `_Prefix`, `_Found`, "
        "`_Not_Found` or `_`",
        6,
        {}};
  }
  if (!readings.empty()) return ShapeReason{": it does not start with a cache-type word", 7, {}};
  return ShapeReason{};
}

// What the check suggests for a word or key it does not know: the one meant
// and how it came to it (kUnknownKey's `how`), "" for none.
struct Suggestion {
  std::string meant;
  int how = 0;
};

// "; did you mean `MEANT`?", with why the word ends where it does.
std::string SuggestionText(const Suggestion& suggestion) {
  if (suggestion.meant.empty()) return {};
  constexpr std::string_view kEnds[] = {"", "the word ends at the first space of the type: ",
                                        "the word ends at the first space or `-` of the type: "};
  return "; " + std::string(kEnds[suggestion.how]) + "did you mean " + Quoted(suggestion.meant) +
         "?";
}

// The findings of a check, in the order they are found.
struct CheckReport {
  std::vector<CheckFinding> findings;
  /// A finding on `line`: what the check prints, its code and its values.
  void Add(std::size_t line, std::string text, FactCode code,
           std::initializer_list<std::string_view> values = {});
};

void CheckReport::Add(std::size_t line, std::string text, FactCode code,
                      std::initializer_list<std::string_view> values) {
  findings.push_back(CheckFinding{line, std::move(text), FactsOf(code, values)});
}

// Reports what is wrong with `key`, on `line`, when the program never reads
// it.
void CheckUnreadKey(std::string_view key, const std::vector<std::string>& words,
                    const std::vector<std::string>& suggestable, std::size_t line,
                    CheckReport& report) {
  if (IsFixedKey(key)) return;
  if (!key.empty() && (key[0] == '#' || key[0] == ';' || key[0] == '[')) {
    report.Add(line,
               Quoted(key) +
                   " is never read: the line holds `=`, so it is a setting, not a comment; "
                   "keep `=` out of comment lines",
               FactCode::kCommentWithEquals, {key});
    return;
  }
  std::optional<ShapeReason> reason = ShapeProblem(key, words);
  const std::optional<std::string> nearest = Nearest(key, suggestable);
  // A near miss of a fixed key is a typo even when its shape would be read.
  if (nearest && IsFixedKey(*nearest)) reason = ShapeReason{};
  if (!reason) return;

  Suggestion suggestion;
  const std::size_t wordLength = LeadingWordLength(key, words);
  if (nearest) {
    suggestion = Suggestion{*nearest, 0};
  } else if (wordLength > 0 && wordLength < key.size() &&
             StartsWithFolded(key, kWaypointWordStart)) {
    // `Waypoint|Parking Area` gives `Waypoint_Parking`, whose symbol key is
    // the word alone.
    suggestion = Suggestion{std::string(key.substr(0, wordLength)), 1};
  } else if (const std::size_t cut = key.find_first_of(" -"); cut != std::string_view::npos) {
    // The word of a type ends at its first space or `-`: `Mega-Event Cache`
    // gives `Mega`.
    const std::size_t rest = key.find('_', cut);
    if (rest != std::string_view::npos && IsCacheTypeWord(key.substr(0, cut), words)) {
      suggestion = Suggestion{Joined(key.substr(0, cut), key.substr(rest)), 2};
    }
  }
  report.Add(line, Quoted(key) + " is never read" + reason->text + SuggestionText(suggestion),
             FactCode::kUnknownKey,
             {key, std::to_string(reason->why), reason->what, suggestion.meant,
              std::to_string(suggestion.how)});
}

// True when `key` names the setting `suffix` of a format, for either kind
// of waypoint.
bool IsFormatKey(std::string_view key, std::string_view suffix) {
  for (WaypointKind kind : kWaypointKinds) {
    for (FormatName name : kFormatNames) {
      if (EqualsFolded(key, FormatSettingKey(kind, name, suffix))) return true;
    }
  }
  return false;
}

// Reports the problems of one stored setting's value, on `line`.
void CheckValue(std::string_view key, std::string_view value, std::size_t line,
                CheckReport& report) {
  if (EqualsFolded(key, kUniqueNamesKey) && !IsUniqueNamesOn(value)) {
    report.Add(line,
               Quoted(key) + " is " + Quoted(value) + ", which is read as off: write " +
                   Quoted(kUniqueNamesOn),
               FactCode::kReadAsOff, {key, value, kUniqueNamesOn});
  }
  if (EqualsFolded(key, kGpxVersionKey) && !ReadGpxVersion(value)) {
    report.Add(line,
               Quoted(key) + " is " + Quoted(value) + ", which is read as " +
                   Quoted(kGpxVersionInput) + ": write " + Quoted(kGpxVersion10) + " or " +
                   Quoted(kGpxVersionInput),
               FactCode::kGpxVersionUnread, {key, value, kGpxVersionInput, kGpxVersion10});
  }
  if (IsFormatKey(key, kMaxLengthSuffix)) {
    std::size_t digits = 0;
    ReadMaxLength(value, digits);
    if (digits == 0) {
      report.Add(line,
                 Quoted(key) + " is " + Quoted(value) +
                     ", which is not a number, so no maximum length applies",
                 FactCode::kMaxLengthNotNumber, {key, value});
    } else if (digits < value.size()) {
      const std::string_view leading = value.substr(0, digits);
      report.Add(line,
                 Quoted(key) + " is " + Quoted(value) + ", which is read as " +
                     std::string(leading) + ": only the leading digits count",
                 FactCode::kMaxLengthDigits, {key, value, leading});
    }
  }
  if (IsFormatKey(key, kFormatSuffix)) {
    for (std::size_t pos = value.find('%'); pos != std::string_view::npos;
         pos = value.find('%', pos)) {
      if (pos + 1 == value.size()) {
        report.Add(line,
                   Quoted(key) +
                       " ends in a lone `%`, which is written as it stands; write `%%` for a "
                       "percent sign",
                   FactCode::kLonePercent, {key});
        break;
      }
      const std::size_t n = CharLength(value, pos + 1);
      const char c = value[pos + 1];
      if (!IsFormatCode(c) || n > 1) {
        const std::string code(value.substr(pos, n + 1));
        // A code letter in the wrong case is the likelier slip.
        const char other = static_cast<char>(c ^ 0x20);
        const bool otherCase = n == 1 && IsAsciiLetter(c) && IsFormatCode(other);
        const std::string meant = otherCase ? std::string{'%', other} : std::string();
        report.Add(
            line,
            Quoted(key) + " has " + Quoted(code) +
                ", which is not a format code and is written as text" +
                (code == "% " ? " without its space" : "") +
                (otherCase ? "; did you mean " + Quoted(meant) + "? For a percent sign write `%%`"
                           : std::string("; write `%%` for a percent sign")),
            FactCode::kUnknownFormatCode, {key, code, meant});
      } else if (IsAsciiDigit(c)) {
        // `%0N` writes the digit and the letter; the length suffix follows
        // the code letter.
        std::size_t end = pos + 1;
        while (end < value.size() && IsAsciiDigit(value[end])) ++end;
        if (end < value.size() && IsAsciiLetter(value[end]) && IsFormatCode(value[end])) {
          const std::string_view written = value.substr(pos, end - pos + 1);
          const std::string_view writes = value.substr(pos + 1, end - pos);
          const std::string meant =
              "%" + std::string(1, value[end]) + std::string(value.substr(pos + 1, end - pos - 1));
          report.Add(line,
                     Quoted(key) + " has " + Quoted(written) + ", which writes " + Quoted(writes) +
                         "; did you mean " + Quoted(meant) + "?",
                     FactCode::kDigitsBeforeCode, {key, written, writes, meant});
        }
      }
      pos += n + 1;
    }
  }
}

// Reports the problems of the value of a selection key, on `line`: a
// leave-out key neither on nor off, a type word no waypoint has, a Home or
// Keep_Nearest a run cannot follow.
void CheckSelectionValue(std::string_view key, std::string_view value,
                         const std::vector<std::string>& words, std::size_t line,
                         CheckReport& report) {
  for (const std::string_view leaveOut :
       {kLeaveOutFoundKey, kLeaveOutUnavailableKey, kLeaveOutArchivedKey}) {
    if (EqualsFolded(key, leaveOut) && !IsLeaveOutOn(value) && !EqualsFolded(value, kLeaveOutOff)) {
      report.Add(line,
                 Quoted(key) + " is " + Quoted(value) + ", which is read as off: write " +
                     Quoted(kLeaveOutOn) + " or " + Quoted(kLeaveOutOff),
                 FactCode::kLeaveOutValue, {key, value, kLeaveOutOn, kLeaveOutOff});
    }
  }
  if (EqualsFolded(key, kLeaveOutTypesKey)) {
    for (const std::string_view word : LeaveOutTypeWords(value)) {
      if (IsCacheTypeWord(word, words)) continue;
      Suggestion suggestion;
      const std::size_t cut = word.find_first_of(" -");
      if (const auto nearest = Nearest(word, words)) {
        suggestion = Suggestion{*nearest, 0};
      } else if (cut != std::string_view::npos && IsCacheTypeWord(word.substr(0, cut), words)) {
        suggestion = Suggestion{std::string(word.substr(0, cut)), 2};
      }
      report.Add(line,
                 Quoted(key) + " has " + Quoted(word) +
                     ", which is no cache-type word, so it leaves nothing out" +
                     SuggestionText(suggestion),
                 FactCode::kUnknownTypeWord,
                 {key, word, suggestion.meant, std::to_string(suggestion.how)});
    }
  }
  if (EqualsFolded(key, kHomeKey) && !ParseCoordinates(value)) {
    report.Add(line,
               Quoted(key) + " is " + Quoted(value) +
                   ", which is no point this program reads: write it as `N 47\xC2\xB0 22.500 E "
                   "008\xC2\xB0 32.400` or `47.375, 8.54`",
               FactCode::kHomeNoPoint, {key, value});
  }
  if (EqualsFolded(key, kKeepNearestKey) && !ReadKeepNearest(value)) {
    report.Add(line,
               Quoted(key) + " is " + Quoted(value) +
                   ", which is neither a number of caches nor `Receiver`, so a run ends with "
                   "status 18",
               FactCode::kKeepNearestValue, {key, value});
  }
}

// The bytes of `full` that are missing from `kept`, which is `full` with
// some bytes removed.
std::string RemovedBytes(std::string_view full, std::string_view kept) {
  std::string removed;
  std::size_t k = 0;
  for (char c : full) {
    if (k < kept.size() && kept[k] == c) {
      ++k;
    } else if (removed.find(c) == std::string::npos) {
      removed.push_back(c);
    }
  }
  return removed;
}

// Reports the text a format writes itself (`%%`, a `%` that starts no code)
// which the format's own `_Allowed_Chars` removes, as a run reads both
// settings from `store`; `lines` gives the line each key was last set on.
void CheckFilteredText(const SettingsList& store,
                       const std::unordered_map<std::string, std::size_t>& lines,
                       CheckReport& report) {
  FormatSettings limited = ReadFormatSettings(store);
  FormatSettings unfiltered = limited;
  for (WaypointKind kind : kWaypointKinds) {
    for (FormatName name : kFormatNames) {
      const auto k = static_cast<std::size_t>(kind);
      const auto n = static_cast<std::size_t>(name);
      limited.limits[k][n].maxLength = 0;
      unfiltered.limits[k][n] = FormatLimits{};
    }
  }
  const WaypointRecord none;
  const auto keyRead = [&](WaypointKind kind, FormatName name, std::string_view suffix) {
    std::string key = FormatSettingKey(kind, name, suffix);
    if (kind == WaypointKind::kAdditional && !GetSetting(store, key)) {
      key = FormatSettingKey(WaypointKind::kCache, name, suffix);
    }
    return key;
  };
  for (WaypointKind kind : kWaypointKinds) {
    for (FormatName name : kFormatNames) {
      const std::string formatKey = keyRead(kind, name, kFormatSuffix);
      const std::string allowedKey = keyRead(kind, name, kAllowedCharsSuffix);
      // Additional waypoints that read the caches' two keys were checked with them.
      if (kind == WaypointKind::kAdditional && !formatKey.starts_with(kAdditionalStart) &&
          !allowedKey.starts_with(kAdditionalStart)) {
        continue;
      }
      const auto format = GetSetting(store, formatKey);
      if (!format || !GetSetting(store, allowedKey)) continue;
      const FormatContext filteredContext{limited, std::nullopt, NEWLINE_LF, kind};
      const FormatContext fullContext{unfiltered, std::nullopt, NEWLINE_LF, kind};
      for (std::size_t pos = format->find('%'); pos != std::string_view::npos;
           pos = format->find('%', pos)) {
        std::size_t length = 1;
        if (pos + 1 < format->size()) {
          const char c = (*format)[pos + 1];
          length += c == '%' ? 1 : CharLength(*format, pos + 1);
          if (c != '%' && IsFormatCode(c) && length == 2) {
            pos += length;
            continue;
          }
        }
        const std::string_view piece = format->substr(pos, length);
        pos += length;
        const std::string kept = AssembleFormat(none, filteredContext, piece, name);
        const std::string full = AssembleFormat(none, fullContext, piece, name);
        if (kept == full) continue;
        const auto line = lines.find(Folded(formatKey));
        const std::string removed = RemovedBytes(full, kept);
        const bool additional = kind == WaypointKind::kAdditional;
        report.Add(line == lines.end() ? 0 : line->second,
                   Quoted(formatKey) + " has " + Quoted(piece) + ", but " + Quoted(allowedKey) +
                       " does not hold " + Quoted(removed) + ", so it is left out" +
                       (additional ? " of waypoints without cache data" : ""),
                   FactCode::kTextFiltered,
                   {formatKey, piece, allowedKey, removed, additional ? "1" : "0"});
      }
    }
  }
}

// The most of a settings file the check reads: real ones are a few
// kilobytes, and a device or a huge file given by mistake must not be read
// to its end.
constexpr std::size_t kMaxCheckedBytes = std::size_t{1} << 20;

// Reports what the run would ignore on the line `text`, a line it does not
// read as a setting.
void CheckIgnoredLine(std::string_view text, std::size_t number, CheckReport& report) {
  const std::size_t first = text.find_first_not_of(kLineBlanks);
  if (first == std::string_view::npos) return;
  const bool hasEquals = text.find('=') != std::string_view::npos;
  const char lead = text[first];
  if (!hasEquals && (lead == '#' || lead == ';' || lead == '[')) return;
  const std::size_t eq = text.find('=', first + 1);
  if (eq == std::string_view::npos) {
    report.Add(number, "the line is ignored: it holds no `=` after the key", FactCode::kNoEquals);
    return;
  }
  const std::string_view key = TrimLineBlanksEnd(text.substr(first, eq - first));
  const bool hasDefault =
      std::any_of(std::begin(kDefaultSettings), std::end(kDefaultSettings),
                  [&](const auto& setting) { return EqualsFolded(setting.first, key); });
  std::string what = " has an empty value";
  std::string_view follows = "3";
  if (hasDefault) {
    what += " (a built-in default cannot be removed)";
    follows = "1";
  } else if (IsFormatKey(key, kAllowedCharsSuffix)) {
    what +=
        ", so no allowed set applies and every sign is kept; `.` keeps only letters, "
        "digits, spaces and dots";
    follows = "2";
  } else {
    what += ", so the key stays unset";
  }
  report.Add(number, "the line is ignored: " + Quoted(key) + what, FactCode::kEmptyValue,
             {key, follows});
}

}  // namespace

SettingsCheck CheckSettingsInput(SettingsInput& input, std::string_view name) {
  const std::vector<std::string> words = CacheTypeWords();
  const std::vector<std::string> suggestable = SuggestableKeys(words);
  CheckReport report;
  std::unordered_map<std::string, std::size_t> firstLine;
  std::unordered_map<std::string, std::size_t> lastLine;
  SettingsList store;
  std::vector<CheckSetting> read;

  // Lines are read exactly as a run reads them; `number` is the physical
  // line a read starts on. A cut at the length limit continues the same
  // physical line, and the LF of a CR LF pair ends no line of its own.
  std::size_t number = 1;
  std::optional<LineEnd> previous;
  std::string line;
  std::size_t bytesRead = 0;
  SettingsFileHead head;
  while (!input.Ended()) {
    if (bytesRead >= kMaxCheckedBytes) {
      const std::string mebibytes = std::to_string(kMaxCheckedBytes >> 20);
      report.Add(number,
                 "the file is larger than " + mebibytes +
                     " MiB, which no settings file is; the check stops here",
                 FactCode::kSettingsTooLarge, {mebibytes});
      break;
    }
    const std::optional<LineEnd> end = ReadLine(line, input, !previous);
    if (!end) SettingsReadFailure(std::string(name).c_str());
    bytesRead += line.size() + (*end == LineEnd::kLf || *end == LineEnd::kCr ? 1 : 0);
    // A pocket query or a GPX file given in place of the settings file (the
    // arguments swapped), or any file that is no text, is told apart by its
    // first bytes as a run tells it, without reading the rest of it.
    head.Add(line, *end);
    if (head.IsOtherKind()) {
      return SettingsCheck{ExitStatus::kNotSettings,
                           {CheckFinding{head.FirstTextLine(), NotSettingsProblem(*head.Kind()),
                                         FactsOf(FactCode::kOtherKindOfFile,
                                                 {SettingsFileKindNumber(*head.Kind())})}},
                           {},
                           {},
                           head.Kind()};
    }
    const std::size_t lineNumber = number;
    const bool crLf = previous == LineEnd::kCr && *end == LineEnd::kLf && line.empty();
    previous = end;
    if (crLf) continue;
    if (*end == LineEnd::kLf || *end == LineEnd::kCr) ++number;

    if (*end == LineEnd::kLimit) {
      const int next = input.Peek();
      if (next != EOF && next != '\n' && next != '\r') {
        const std::string bytes = std::to_string(kMaxSettingsLine);
        report.Add(
            lineNumber,
            "the line is longer than " + bytes + " bytes; the rest is read as a line of its own",
            FactCode::kLongLine, {bytes});
      }
    }
    if (line.find('\0') != std::string::npos) {
      report.Add(lineNumber, "the line holds a NUL byte, which ends it; the rest is ignored",
                 FactCode::kNulByte);
    }

    const std::string_view text = std::string_view(line).substr(0, line.find('\0'));
    const auto entry = ParseSettingLine(text);
    if (!entry) {
      CheckIgnoredLine(text, lineNumber, report);
      continue;
    }
    const auto [key, value] = *entry;
    CheckUnreadKey(key, words, suggestable, lineNumber, report);
    CheckValue(key, value, lineNumber, report);
    CheckSelectionValue(key, value, words, lineNumber, report);
    WriteSetting(store, key, value);
    read.push_back(CheckSetting{lineNumber, std::string(key), std::string(value)});
    lastLine[Folded(key)] = lineNumber;
    const auto [it, inserted] = firstLine.try_emplace(Folded(key), lineNumber);
    if (!inserted) {
      const std::string first = std::to_string(it->second);
      report.Add(lineNumber,
                 Quoted(key) + " is set again (first on line " + first + "); this later line wins",
                 FactCode::kSetAgain, {key, first});
    }
  }

  CheckFilteredText(store, lastLine, report);
  // Keep_Nearest measures from Home, wherever in the file either stands.
  const SelectionSettings selection = ReadSelectionSettings(store);
  if (selection.keepNearest && !selection.home) {
    report.Add(lastLine[Folded(kKeepNearestKey)],
               Quoted(kKeepNearestKey) + " is set without " + Quoted(kHomeKey) +
                   ", the point the nearest caches are measured from, so a run ends "
                   "with status 18",
               FactCode::kNearestWithoutHome, {kKeepNearestKey, kHomeKey});
  }
  SettingsCheck check;
  check.findings = std::move(report.findings);
  check.settings = std::move(read);
  std::stable_sort(check.findings.begin(), check.findings.end(),
                   [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
  const std::size_t count = check.findings.size();
  check.status = count == 0 ? ExitStatus::kSuccess : ExitStatus::kCheckFindings;
  check.summary = count == 0
                      ? "no problems found"
                      : std::to_string(count) + (count == 1 ? " problem" : " problems") + " found";
  return check;
}

std::string CheckText(std::string_view path, const SettingsCheck& check) {
  std::string text;
  for (const CheckFinding& finding : check.findings) {
    text.append(path).append(":").append(std::to_string(finding.line)).append(": ");
    text.append(finding.text).append("\n");
  }
  if (check.status != ExitStatus::kNotSettings) {
    text.append(path).append(": ").append(check.summary).append("\n");
  }
  return text;
}

int CheckSettings(const char* path) {
  const FilePtr file = OpenSettingsFile(path);
  SettingsInput input(file.get());
  const SettingsCheck check = CheckSettingsInput(input, path);
  WriteStandardOutput(CheckText(path, check));
  return static_cast<int>(check.status);
}

}  // namespace trailmark
