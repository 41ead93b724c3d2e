#include "rewrite.hpp"

#include "mem_str.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

// The symbol of `record`, whose cache-type word is `word`, built as
// BuildSymTag says; `key` is a buffer for the keys tried.
std::optional<std::string_view> SymbolFor(const WaypointRecord& record, std::string_view word,
                                          const RewriteSettings& resolved,
                                          const SettingsList& settings, std::string& key) {
  const std::string_view sym = SpanText(record, &WaypointRecord::symSpan);
  if (sym.empty()) return std::nullopt;
  std::string_view state;
  if (sym == "Geocache Found") {
    state = kFoundState;
  } else if (sym == "Geocache") {
    state = kNotFoundState;
  } else if (word.starts_with("Waypoint_")) {
    return GetSetting(settings, word);
  }
  const std::string_view container = SpanText(record, &WaypointRecord::containerSpan);
  key.assign(word).append("_").append(container).append("_").append(state);
  if (auto value = GetSetting(settings, key)) return value;
  key.assign(word).append("_").append(state);
  if (auto value = GetSetting(settings, key)) return value;
  if (state.empty()) return std::nullopt;
  return state == kFoundState ? resolved.foundSymbol : resolved.notFoundSymbol;
}

std::optional<std::string_view> PrefixOf(std::string_view word, const SettingsList& settings,
                                         std::string& key) {
  key.assign(word).append(kPrefixSuffix);
  return GetSetting(settings, key);
}

// Replaces `span` by `text` escaped, through `escaped`, a buffer of its own.
void SwapEscaped(WaypointRecord& record, TextSpan WaypointRecord::*span, std::string_view text,
                 std::string& escaped) {
  escaped.clear();
  AppendEscaped(escaped, text);
  SwapWaypointString(record, span, escaped);
}

// The bytes of `name` kept before a counter of `digits` digits.
std::size_t StemLength(std::string_view name, std::size_t digits, std::int32_t maxLength) {
  if (maxLength <= 0) return name.size();
  const auto max = static_cast<std::size_t>(maxLength);
  if (name.size() + digits <= max) return name.size();
  return max > digits ? WholeCut(name, max - digits) : 0;
}

}  // namespace

bool IsUniqueNamesOn(std::string_view value) {
  return FoldedKeyEqual{}(value, kUniqueNamesOn);
}

void WriteDefaultSettings(SettingsList& list) {
  for (const auto& [key, value] : kDefaultSettings) WriteSetting(list, key, value);
}

void LoadRunSettings(SettingsList& list, const char* path) {
  WriteDefaultSettings(list);
  ReadSettings(list, path);
}

void FoldName(std::string_view name, std::string& folded) {
  folded.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\r') {
      folded.push_back('\n');
      if (i + 1 < name.size() && name[i + 1] == '\n') ++i;
    } else {
      folded.push_back(ToLowerAscii(name[i]));
    }
  }
}

bool MakeNameUnique(UniqueNames& names, std::string& name, std::int32_t maxLength) {
  FoldName(name, names.key);
  if (names.taken.insert(names.key).second) return false;
  // Every name with a counter of one digit count after one stem is the same
  // whichever name it was made from, and a name once taken stays taken: so
  // the counters below the one kept for the stem need not be tried again,
  // and a name repeated many times costs one try per repeat. A run has far
  // fewer names than there are counters of 19 digits.
  std::uint64_t high = 10;
  for (std::size_t digits = 1; digits <= 19; ++digits, high *= 10) {
    const std::size_t stem = StemLength(name, digits, maxLength);
    FoldName(std::string_view(name).substr(0, stem), names.key);
    names.key.insert(names.key.begin(), static_cast<char>(digits));
    const auto next = names.next.try_emplace(names.key, digits == 1 ? 2 : high / 10).first;
    for (std::uint64_t counter = next->second; counter < high; ++counter) {
      const std::string text = std::to_string(counter);
      names.candidate.assign(names.key, 1).append(text);
      if (!names.taken.insert(names.candidate).second) continue;
      next->second = counter + 1;
      name.resize(stem);
      name.append(text);
      return true;
    }
    next->second = high;
  }
  return false;
}

std::vector<std::string> FixedSettingKeys() {
  std::vector<std::string> keys;
  for (std::string_view suffix : {kFormatSuffix, kAllowedCharsSuffix, kMaxLengthSuffix}) {
    for (std::string_view name : kFormatNames) keys.emplace_back(name).append(suffix);
  }
  keys.insert(keys.end(), std::begin(kCodeWordKeys), std::end(kCodeWordKeys));
  keys.emplace_back(kFoundState);
  keys.emplace_back(kNotFoundState);
  keys.emplace_back(kUniqueNamesKey);
  return keys;
}

RewriteSettings ReadRewriteSettings(const SettingsList& settings) {
  RewriteSettings resolved;
  std::string key(kFormatNames[0]);
  resolved.waypointFormat = GetSetting(settings, key.append(kFormatSuffix));
  key.assign(kFormatNames[1]);
  resolved.descFormat = GetSetting(settings, key.append(kFormatSuffix));
  resolved.format = ReadFormatSettings(settings);
  resolved.foundSymbol = GetSetting(settings, kFoundState);
  resolved.notFoundSymbol = GetSetting(settings, kNotFoundState);
  const auto unique = GetSetting(settings, kUniqueNamesKey);
  resolved.uniqueNames = unique && IsUniqueNamesOn(*unique);
  return resolved;
}

const RewriteSettings& ResolvedSettings(RewriteContext& context) {
  if (!context.resolved) context.resolved = ReadRewriteSettings(context.settings);
  return *context.resolved;
}

void GetFormattedCacheType(const WaypointRecord& record, std::string& word) {
  std::string_view type = SpanText(record, &WaypointRecord::cacheTypeSpan);
  if (type.empty()) type = SpanText(record, &WaypointRecord::wptTypeSpan);
  if (type.empty()) {
    word.assign("No_Type");
    return;
  }
  word.assign(type);
  std::size_t cut = 0;
  for (; cut < word.size() && word[cut] != ' ' && word[cut] != '-'; ++cut) {
    if (word[cut] == '|') word[cut] = '_';
  }
  const std::string_view head(word.data(), cut);
  if (head == "Cache") {
    word.assign("CITO_Event");
    return;
  }
  if (head == "Letterbox" || head == "Project") {
    // The rest of the type text is joined back on: `Letterbox Hybrid`
    // gives `Letterbox_Hybrid`, `Project APE Cache` gives `Project_APE Cache`.
    if (cut < word.size()) {
      word[cut] = '_';
    } else {
      word.push_back('_');
    }
    return;
  }
  word.resize(cut);
}

std::string GetFormattedCacheType(const WaypointRecord& record) {
  std::string word;
  GetFormattedCacheType(record, word);
  return word;
}

std::optional<std::string_view> CachePrefix(const WaypointRecord& record, RewriteContext& context) {
  GetFormattedCacheType(record, context.scratch.word);
  return PrefixOf(context.scratch.word, context.settings, context.scratch.key);
}

FormatContext FormatContextFor(const WaypointRecord& record, RewriteContext& context) {
  const RewriteSettings& resolved = ResolvedSettings(context);
  return FormatContext{resolved.format, CachePrefix(record, context), context.newline};
}

std::optional<std::string_view> BuildSymTag(const WaypointRecord& record, RewriteContext& context) {
  const RewriteSettings& resolved = ResolvedSettings(context);
  GetFormattedCacheType(record, context.scratch.word);
  return SymbolFor(record, context.scratch.word, resolved, context.settings, context.scratch.key);
}

void WriteFormattedTags(WaypointRecord& record, RewriteContext& context) {
  const RewriteSettings& resolved = ResolvedSettings(context);
  RewriteContext::Scratch& scratch = context.scratch;
  // The type texts are not rewritten, so one word serves the prefix codes of
  // both formats and the symbol.
  GetFormattedCacheType(record, scratch.word);
  std::optional<std::string_view> prefix;
  if (resolved.waypointFormat || resolved.descFormat) {
    prefix = PrefixOf(scratch.word, context.settings, scratch.key);
  }
  const FormatContext format{resolved.format, prefix, context.newline};

  // Without a format the name stays as it is unless it is made unique: its
  // text, unescaped and escaped again, gives back the same bytes. A unique
  // name is made from the final text, after the maximum length was applied.
  if (record.nameSpan.offset != 0 && (resolved.waypointFormat || resolved.uniqueNames)) {
    if (resolved.waypointFormat) {
      AssembleFormat(record, format, *resolved.waypointFormat, kFormatNames[0], scratch.name);
    } else {
      scratch.name.clear();
      AppendUnescaped(scratch.name, SpanText(record, &WaypointRecord::nameSpan));
    }
    const bool numbered =
        resolved.uniqueNames &&
        MakeNameUnique(context.uniqueNames, scratch.name, resolved.format.waypoint.maxLength);
    if (resolved.waypointFormat || numbered) {
      SwapEscaped(record, &WaypointRecord::nameSpan, scratch.name, scratch.key);
    }
  }

  // The description is expanded after the name was replaced, so its name
  // codes see the new name. Without a format it is the cache name, which
  // then stays as it was.
  if (resolved.descFormat) {
    AssembleFormat(record, format, *resolved.descFormat, kFormatNames[1], scratch.desc);
    std::string& escaped = scratch.name;
    escaped.clear();
    AppendEscaped(escaped, scratch.desc);
    if (record.cacheNameSpan.offset != 0) {
      SwapWaypointString(record, &WaypointRecord::cacheNameSpan, escaped);
    }
    if (record.descSpan.offset != 0) SwapWaypointString(record, &WaypointRecord::descSpan, escaped);
  } else if (record.descSpan.offset != 0) {
    scratch.desc.assign(SpanText(record, &WaypointRecord::cacheNameSpan));
    SwapWaypointString(record, &WaypointRecord::descSpan, scratch.desc);
  }

  // The symbol comes from the settings file and is escaped like every other
  // text written into the document.
  if (const auto sym = SymbolFor(record, scratch.word, resolved, context.settings, scratch.key)) {
    SwapEscaped(record, &WaypointRecord::symSpan, *sym, scratch.name);
  }
}

}  // namespace trailmark
