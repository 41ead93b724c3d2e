#include "rewrite.hpp"

#include <array>
#include <functional>
#include <limits>

#include "mem_str.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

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
  return EqualsFolded(value, kUniqueNamesOn);
}

std::optional<GpxLayout> ReadGpxVersion(std::string_view value) {
  if (value == kGpxVersion10) return GpxLayout::kGpx10;
  if (FoldedKeyEqual{}(value, kGpxVersionInput)) return GpxLayout::kInput;
  return std::nullopt;
}

void WriteDefaultSettings(SettingsList& list) {
  for (const auto& [key, value] : kDefaultSettings) WriteSetting(list, key, value);
}

SettingsList LoadRunSettings(const char* path) {
  SettingsList list;
  WriteDefaultSettings(list);
  ReadSettings(list, path);
  return list;
}

SettingsList LoadRunSettingsText(std::string_view text, std::string_view name) {
  SettingsList list;
  WriteDefaultSettings(list);
  ReadSettingsText(list, text, name);
  return list;
}

FoundState FoundStateOf(std::string_view symbol) {
  if (symbol == "Geocache Found") return FoundState::kFound;
  if (symbol == "Geocache") return FoundState::kNotFound;
  return FoundState::kNone;
}

std::string_view FoundStateText(FoundState state) {
  switch (state) {
    case FoundState::kFound:
      return kFoundState;
    case FoundState::kNotFound:
      return kNotFoundState;
    case FoundState::kNone:
      break;
  }
  return {};
}

RewriteContext::RewriteContext(SettingsList runSettings, NewlineKind firstNewline)
    : settings(std::move(runSettings)),
      resolved(ReadRewriteSettings(settings)),
      newline(firstNewline) {}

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

// Folded to 32 bits, as wide on every system.
std::uint32_t Hash32(std::string_view bytes) {
  const std::uint64_t hash = std::hash<std::string_view>{}(bytes);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

namespace {

// Appends `length` in 7-bit groups, the lowest first, each but the last with
// its top bit set: one byte for a length below 128.
void AppendLength(std::string& out, std::size_t length) {
  for (; length >= 0x80; length >>= 7) out.push_back(static_cast<char>((length & 0x7F) | 0x80));
  out.push_back(static_cast<char>(length));
}

// Reads a length AppendLength wrote at `at` and moves `at` past it.
std::size_t ReadLength(std::string_view records, std::size_t& at) {
  std::size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(records[at++]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return length;
  }
}

// Reads a length and the bytes after it at `at`, and moves `at` past them.
std::string_view ReadField(std::string_view records, std::size_t& at) {
  const std::size_t length = ReadLength(records, at);
  const std::string_view field = records.substr(at, length);
  at += length;
  return field;
}

}  // namespace

std::size_t HashedPlaces::Home(std::uint32_t hash, unsigned bits) {
  // Multiplied by 2^32 over the golden ratio, every bit of the hash moves
  // the top bits, so that hashes which differ only in their low bits spread.
  return static_cast<std::uint32_t>(hash * 2654435769U) >> (32 - bits);
}

void HashedPlaces::Insert(std::uint32_t hash, std::uint32_t place) {
  // At most three slots in four are used, so that a search soon meets a
  // free one.
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    const unsigned bits = bits_ == 0 ? 4 : bits_ + 1;
    // A table of 2^31 slots would hold more names than places can name.
    if (bits > 30) Fatal(ExitStatus::kOutOfMemory, kOutOfMemoryMessage);
    std::vector<Slot> old(std::size_t{1} << bits);
    old.swap(slots_);
    bits_ = bits;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.place != 0) Insert(slot.hash, slot.place - 1);
    }
  }
  std::size_t i = Home(hash, bits_);
  while (slots_[i].place != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Slot{hash, place + 1};
  ++count_;
}

bool UniqueNames::Taken(std::string_view folded, std::uint32_t hash) {
  return taken_
      .Find(hash,
            [&](std::uint32_t place) {
              std::size_t at = place;
              FoldName(ReadField(records_, at), stored_);
              return stored_ == folded;
            })
      .has_value();
}

bool UniqueNames::Number(std::string& name, std::int32_t maxLength,
                         std::optional<std::uint32_t>& takenHash) {
  const std::uint32_t hash = Hash32(folded_);
  if (!Taken(folded_, hash)) {
    takenHash = hash;
    return false;
  }
  // Every name with a counter of one digit count after one stem is the same
  // whichever name it was made from, and a name once taken stays taken: so
  // the counters below the one kept for the stem need not be tried again,
  // and a name repeated many times costs one try per repeat. A run has far
  // fewer names than there are counters of 19 digits.
  std::uint64_t high = 10;
  for (std::size_t digits = 1; digits <= 19; ++digits, high *= 10) {
    const std::size_t stem = StemLength(name, digits, maxLength);
    FoldName(std::string_view(name).substr(0, stem), key_);
    key_.insert(key_.begin(), static_cast<char>(digits));
    const auto next = next_.try_emplace(key_, digits == 1 ? 2 : high / 10).first;
    for (std::uint64_t counter = next->second; counter < high; ++counter) {
      const std::string text = std::to_string(counter);
      candidate_.assign(key_, 1).append(text);
      const std::uint32_t candidateHash = Hash32(candidate_);
      if (Taken(candidate_, candidateHash)) continue;
      next->second = counter + 1;
      name.resize(stem);
      name.append(text);
      takenHash = candidateHash;
      return true;
    }
    next->second = high;
  }
  return false;
}

std::optional<std::uint32_t> UniqueNames::FindSame(std::string_view original,
                                                   std::uint32_t& sameHash) {
  // The length first, so that no original name and folded name run into
  // another pair that spells the same bytes.
  key_.clear();
  AppendLength(key_, original.size());
  key_.append(original).append(folded_);
  sameHash = Hash32(key_);
  return given_.Find(sameHash, [&](std::uint32_t place) {
    std::size_t at = place;
    const std::string_view given = ReadField(records_, at);
    if (ReadField(records_, at) != original) return false;
    const std::size_t foldedLength = ReadLength(records_, at);
    if (foldedLength == 0) {
      FoldName(given, stored_);
      return stored_ == folded_;
    }
    return std::string_view(records_).substr(at, foldedLength - 1) == folded_;
  });
}

bool UniqueNames::IsSameWaypointAgain(std::string_view name, std::string_view original) {
  if (original.empty()) return false;
  FoldName(name, folded_);
  std::uint32_t sameHash = 0;
  return FindSame(original, sameHash).has_value();
}

bool UniqueNames::Give(std::string& name, std::int32_t maxLength, std::string_view original) {
  FoldName(name, folded_);
  std::uint32_t sameHash = 0;
  if (!original.empty()) {
    if (const auto earlier = FindSame(original, sameHash)) {
      std::size_t at = *earlier;
      const std::string_view given = ReadField(records_, at);
      const bool changed = given != name;
      name.assign(given);
      return changed;
    }
  }
  std::optional<std::uint32_t> takenHash;
  const bool changed = Number(name, maxLength, takenHash);
  // Only a name that could not be numbered is neither taken nor kept.
  if (!takenHash && original.empty()) return changed;
  if (records_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    Fatal(ExitStatus::kOutOfMemory, kOutOfMemoryMessage);
  }
  const auto place = static_cast<std::uint32_t>(records_.size());
  AppendLength(records_, name.size());
  records_.append(name);
  if (!original.empty()) {
    AppendLength(records_, original.size());
    records_.append(original);
    // The folded new name is the folded name given unless a counter was
    // added.
    if (changed) {
      AppendLength(records_, folded_.size() + 1);
      records_.append(folded_);
    } else {
      AppendLength(records_, 0);
    }
    given_.Insert(sameHash, place);
  }
  if (takenHash) taken_.Insert(*takenHash, place);
  return changed;
}

bool MakeNameUnique(UniqueNames& names, std::string& name, std::int32_t maxLength,
                    std::string_view original) {
  return names.Give(name, maxLength, original);
}

std::vector<WaypointKeyReading> ReadWaypointKey(std::string_view key) {
  std::vector<WaypointKeyReading> readings;
  std::string built;
  // Keys are compared folded, words as the type text gives them: a word that
  // starts with `Waypoint_` in another case is tried with that start.
  std::string word;
  std::size_t underscores = 0;
  for (std::size_t end = 0; end <= key.size() && underscores < 3; ++end) {
    if (end < key.size() && key[end] != '_') continue;
    ++underscores;
    word.assign(key, 0, end);
    if (StartsWithFolded(word, kWaypointWordStart)) {
      word.replace(0, kWaypointWordStart.size(), kWaypointWordStart);
    }
    for (FoundState state : {FoundState::kFound, FoundState::kNotFound, FoundState::kNone}) {
      const std::size_t tail = FoundStateText(state).size() + 1;
      const std::string_view container =
          key.size() > end + tail ? key.substr(end + 1, key.size() - end - 1 - tail) : "";
      VisitWaypointKeys(word, container, state, built, [&](KeyForm form, std::string_view k) {
        if (form != KeyForm::kState && EqualsFolded(k, key)) {
          readings.push_back(
              {form, key.substr(0, end), form == KeyForm::kWordContainerState ? container : ""});
        }
        return false;
      });
    }
  }
  return readings;
}

std::vector<std::string> FixedSettingKeys() {
  std::vector<std::string> keys;
  for (WaypointKind kind : kWaypointKinds) {
    for (std::string_view suffix : kFormatSettingSuffixes) {
      for (FormatName name : kFormatNames) keys.push_back(FormatSettingKey(kind, name, suffix));
    }
  }
  for (const auto& [word, key] : kCodeWordKeys) keys.emplace_back(key);
  keys.emplace_back(kFoundState);
  keys.emplace_back(kNotFoundState);
  keys.emplace_back(kUniqueNamesKey);
  keys.emplace_back(kGpxVersionKey);
  return keys;
}

RewriteSettings ReadRewriteSettings(const SettingsList& settings) {
  RewriteSettings resolved;
  for (WaypointKind kind : kWaypointKinds) {
    for (FormatName name : kFormatNames) {
      resolved.formats[static_cast<std::size_t>(kind)][static_cast<std::size_t>(name)] =
          GetFormatSetting(settings, kind, name, kFormatSuffix);
    }
  }
  resolved.format = ReadFormatSettings(settings);
  resolved.foundSymbol = GetSetting(settings, kFoundState);
  resolved.notFoundSymbol = GetSetting(settings, kNotFoundState);
  const auto unique = GetSetting(settings, kUniqueNamesKey);
  resolved.uniqueNames = unique && IsUniqueNamesOn(*unique);
  if (const auto version = GetSetting(settings, kGpxVersionKey)) {
    resolved.layout = ReadGpxVersion(*version).value_or(GpxLayout::kInput);
  }
  return resolved;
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

WaypointKind KindOf(const WaypointRecord& record) {
  return record.hasCacheData ? WaypointKind::kCache : WaypointKind::kAdditional;
}

FormatContext FormatContextFor(const WaypointRecord& record, std::string_view word,
                               RewriteContext& context) {
  std::optional<std::string_view> prefix;
  VisitWaypointKeys(word, {}, FoundState::kNone, context.scratch.key,
                    [&](KeyForm, std::string_view key) {
                      prefix = GetSetting(context.settings, key);
                      return true;
                    });
  return FormatContext{context.resolved.format, prefix, context.newline, KindOf(record)};
}

std::optional<std::string_view> BuildSymTag(const WaypointRecord& record, std::string_view word,
                                            RewriteContext& context, bool loggedFound) {
  const std::string_view sym = SpanText(record, &WaypointRecord::symSpan);
  if (sym.empty()) return std::nullopt;
  const FoundState state = loggedFound ? FoundState::kFound : FoundStateOf(sym);
  const RewriteSettings& resolved = context.resolved;
  std::optional<std::string_view> symbol;
  VisitWaypointKeys(word, SpanText(record, &WaypointRecord::containerSpan), state,
                    context.scratch.key, [&](KeyForm form, std::string_view key) {
                      switch (form) {
                        case KeyForm::kPrefix:
                          return false;
                        case KeyForm::kState:
                          // Looked up once per run.
                          symbol = state == FoundState::kFound ? resolved.foundSymbol
                                                               : resolved.notFoundSymbol;
                          break;
                        default:
                          symbol = GetSetting(context.settings, key);
                          break;
                      }
                      return symbol.has_value();
                    });
  // A find the unit logged after the query was made: the symbol the query
  // gave says not found, which the unit would show.
  if (!symbol && loggedFound && sym != kFoundSymbol) symbol = kFoundSymbol;
  return symbol;
}

void WriteFormattedTags(WaypointRecord& record, RewriteContext& context, bool loggedFound) {
  const RewriteSettings& resolved = context.resolved;
  RewriteContext::Scratch& scratch = context.scratch;
  // The type texts are not rewritten, so one word serves the prefix codes of
  // both formats and the symbol.
  GetFormattedCacheType(record, scratch.word);
  // A waypoint without cache data has formats of its own, which fall back
  // key by key on those of the caches.
  const WaypointKind kind = KindOf(record);
  const auto& formats = resolved.formats[static_cast<std::size_t>(kind)];
  const std::optional<std::string_view> waypointFormat =
      formats[static_cast<std::size_t>(FormatName::kWaypoint)];
  const std::optional<std::string_view> descFormat =
      formats[static_cast<std::size_t>(FormatName::kDesc)];
  std::optional<FormatContext> format;
  if (waypointFormat || descFormat) format.emplace(FormatContextFor(record, scratch.word, context));

  // Without a format the name stays as it is unless it is made unique: its
  // text, unescaped and escaped again, gives back the same bytes. A unique
  // name is made from the final text, after the maximum length was applied.
  if (record.nameSpan.offset != 0 && (waypointFormat || resolved.uniqueNames)) {
    if (waypointFormat) {
      AssembleFormat(record, *format, *waypointFormat, FormatName::kWaypoint, scratch.name);
    } else {
      scratch.name.clear();
      AppendUnescaped(scratch.name, SpanText(record, &WaypointRecord::nameSpan));
    }
    const bool numbered =
        resolved.uniqueNames &&
        MakeNameUnique(context.uniqueNames, scratch.name,
                       resolved.format.Limits(kind, FormatName::kWaypoint).maxLength,
                       SpanText(record, &WaypointRecord::nameSpan));
    if (waypointFormat || numbered) {
      SwapEscaped(record, &WaypointRecord::nameSpan, scratch.name, scratch.desc);
    }
  }

  // The description is expanded after the name was replaced, so its name
  // codes see the new name. Without a format it is the cache name, which
  // then stays as it was. The description, the cache name and the symbol
  // are put into the text together, which is then copied once instead of
  // moved behind each of them.
  std::array<SpanEdit, 3> edits;
  std::size_t count = 0;
  if (descFormat) {
    AssembleFormat(record, *format, *descFormat, FormatName::kDesc, scratch.desc);
    std::string& escaped = scratch.name;
    escaped.clear();
    AppendEscaped(escaped, scratch.desc);
    if (record.cacheNameSpan.offset != 0) {
      edits[count++] = SpanEdit{&WaypointRecord::cacheNameSpan, escaped};
    }
    if (record.descSpan.offset != 0) edits[count++] = SpanEdit{&WaypointRecord::descSpan, escaped};
  } else if (record.descSpan.offset != 0) {
    scratch.desc.assign(SpanText(record, &WaypointRecord::cacheNameSpan));
    edits[count++] = SpanEdit{&WaypointRecord::descSpan, scratch.desc};
  }

  // The symbol comes from the settings file and is escaped like every other
  // text written into the document.
  if (const auto sym = BuildSymTag(record, scratch.word, context, loggedFound)) {
    scratch.sym.clear();
    AppendEscaped(scratch.sym, *sym);
    edits[count++] = SpanEdit{&WaypointRecord::symSpan, scratch.sym};
  }
  if (count > 0) SwapWaypointStrings(record, std::span(edits).first(count), scratch.text);
}

}  // namespace trailmark
