#include "format.hpp"

#include <algorithm>
#include <limits>

#include "ascii.hpp"
#include "mem_str.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

// Reads the run of digits at `pos`, saturating at the largest 32-bit count
// (which means "no cut" for any real text).
std::int32_t ReadNumber(std::string_view s, std::size_t& pos) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; pos < s.size() && IsAsciiDigit(s[pos]); ++pos) {
    value = std::min(kMax, value * 10 + (s[pos] - '0'));
  }
  return static_cast<std::int32_t>(value);
}

// ---- code values -------------------------------------------------------------
// Each code appends its value to the end of the expansion and tells whether
// it has one; a code without a value appends nothing.

using CodeAppender = bool (*)(std::string& out, const WaypointRecord& record,
                              const FormatContext& context);

bool AppendSetting(std::string& out, std::optional<std::string_view> value) {
  if (!value) return false;
  out.append(*value);
  return true;
}

bool AppendWord(std::string& out, const FormatContext& context, CodeWord word) {
  return AppendSetting(out, context.settings.codeWords[static_cast<std::size_t>(word)]);
}

template <TextSpan WaypointRecord::*span>
bool AppendField(std::string& out, const WaypointRecord& record, const FormatContext&) {
  AppendUnescaped(out, SpanText(record, span));
  return true;
}

template <TextSpan WaypointRecord::*span>
bool AppendRatingDigit(std::string& out, const WaypointRecord& record, const FormatContext&) {
  const std::size_t from = out.size();
  AppendUnescaped(out, SpanText(record, span));
  const int digit = ChangeToSingleNumber(std::string_view(out).substr(from));
  out.resize(from);
  out.push_back(static_cast<char>('0' + digit));
  return true;
}

// The name with the bytes [blankFrom, blankTo) turned into spaces, widened
// to whole characters, when it is longer than `minLength` bytes.
void AppendBlankedName(std::string& out, const WaypointRecord& record, std::size_t minLength,
                       std::size_t blankFrom, std::size_t blankTo) {
  const std::size_t from = out.size();
  AppendUnescaped(out, SpanText(record, &WaypointRecord::nameSpan));
  const std::string_view name = std::string_view(out).substr(from);
  if (name.size() <= minLength) return;
  const auto [start, end] = WholeRange(name, blankFrom, blankTo);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(from + start),
            out.begin() + static_cast<std::ptrdiff_t>(from + end), ' ');
}

struct Code {
  char code;
  bool trim;  // whether blanks around the value are trimmed
  CodeAppender append;
};

// Every code that inserts a value. `%` and the digits insert themselves.
constexpr Code kCodes[] = {
    {'a', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext& c) {
       return AppendWord(out, c, r.available ? CodeWord::kActiveYes : CodeWord::kActiveNo);
     }},
    {'b', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext& c) {
       return AppendWord(out, c, r.travelBugCount != 0 ? CodeWord::kBugYes : CodeWord::kBugNo);
     }},
    {'C', true,
     [](std::string& out, const WaypointRecord&, const FormatContext& c) {
       return AppendSetting(out, c.prefix);
     }},
    {'y', true,
     [](std::string& out, const WaypointRecord&, const FormatContext& c) {
       return AppendSetting(out, c.prefix);
     }},
    {'D', true, AppendField<&WaypointRecord::difficultySpan>},
    {'d', true, AppendRatingDigit<&WaypointRecord::difficultySpan>},
    // Code f reads the available flag, like code a; settings files rely on it.
    {'f', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext& c) {
       return AppendWord(out, c, r.available ? CodeWord::kFoundYes : CodeWord::kFoundNo);
     }},
    {'H', true, AppendField<&WaypointRecord::hintsSpan>},
    {'h', true, AppendField<&WaypointRecord::hintsSpan>},
    {'I', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext&) {
       const std::size_t from = out.size();
       AppendUnescaped(out, SpanText(r, &WaypointRecord::nameSpan));
       if (out.size() - from > 2 && std::string_view(out).substr(from).starts_with("GC")) {
         out[from] = out[from + 1] = ' ';
       }
       return true;
     }},
    {'i', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext&) {
       AppendBlankedName(out, r, 2, 0, 2);
       return true;
     }},
    {'L', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext&) {
       // An initial is the first byte of a log type; when that byte starts a
       // multi-byte character it is half of one and is left out.
       if (!r.logTypeInitials) return false;
       const std::string& all = *r.logTypeInitials;
       for (std::size_t i = 0; i < all.size();) {
         const std::size_t n = CharLength(all, i);
         if (n > 1 || static_cast<unsigned char>(all[i]) < 0x80) out.append(all, i, n);
         i += n;
       }
       return true;
     }},
    {'n', false,
     [](std::string& out, const WaypointRecord&, const FormatContext& c) {
       out.append(GetXMLNewline(c.newline));
       return true;
     }},
    {'N', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext&) {
       AppendUnescaped(out, UrlNameText(r));
       return true;
     }},
    {'O', true, AppendField<&WaypointRecord::ownerSpan>},
    {'P', true, AppendField<&WaypointRecord::placedBySpan>},
    {'p', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext&) {
       AppendBlankedName(out, r, 3, 3, 4);
       return true;
     }},
    {'S', true, AppendField<&WaypointRecord::containerSpan>},
    {'s', true,
     [](std::string& out, const WaypointRecord& r, const FormatContext& c) {
       const std::size_t from = out.size();
       AppendUnescaped(out, SpanText(r, &WaypointRecord::containerSpan));
       if (out.size() == from) return AppendWord(out, c, CodeWord::kNoSize);
       out.resize(from + CharLength(std::string_view(out).substr(from), 0));
       return true;
     }},
    {'T', true, AppendField<&WaypointRecord::terrainSpan>},
    {'t', true, AppendRatingDigit<&WaypointRecord::terrainSpan>},
    {'Y', true, AppendField<&WaypointRecord::cacheTypeSpan>},
};

const Code* FindCode(char c) {
  const auto it = std::find_if(std::begin(kCodes), std::end(kCodes),
                               [c](const Code& code) { return code.code == c; });
  return it == std::end(kCodes) ? nullptr : it;
}

// What a format holds at one place, as the language reads it.
struct FormatPiece {
  enum class Kind {
    kText,     // text up to the next `%`, written as it stands
    kCode,     // a code that inserts a value, with the number after it
    kItself,   // `%%` or `%` and a digit: that byte, as a value
    kUnknown,  // `%` and any other character, or a `%` that ends the format:
               // a value written as it stands, the character whole
  };
  Kind kind;
  std::string_view text;  // for every kind but kCode
  const Code* code = nullptr;
  std::optional<std::int32_t> suffix;  // for kCode: the digits after it
};

// Reads the piece of `format` at `pos` (before its end) and moves `pos` past
// it.
FormatPiece ReadFormatPiece(std::string_view format, std::size_t& pos) {
  const std::size_t start = pos;
  if (format[pos] != '%') {
    pos = std::min(format.find('%', pos), format.size());
    return {FormatPiece::Kind::kText, format.substr(start, pos - start), nullptr, std::nullopt};
  }
  if (++pos == format.size())
    return {FormatPiece::Kind::kUnknown, format.substr(start), nullptr, std::nullopt};
  if (const Code* code = FindCode(format[pos])) {
    ++pos;
    std::optional<std::int32_t> suffix;
    if (pos < format.size() && IsAsciiDigit(format[pos])) suffix = ReadNumber(format, pos);
    return {FormatPiece::Kind::kCode, {}, code, suffix};
  }
  if (format[pos] == '%' || IsAsciiDigit(format[pos])) {
    return {FormatPiece::Kind::kItself, format.substr(pos++, 1), nullptr, std::nullopt};
  }
  pos += CharLength(format, pos);
  return {FormatPiece::Kind::kUnknown, format.substr(start, pos - start), nullptr, std::nullopt};
}

// Trims and filters the value at the end of `out`, from byte `from` on, in
// place. Leading blanks go before the filter and trailing ones after it, so
// blanks that a filtered byte hid at the start stay while those at the end
// go.
void PostProcess(std::string& out, std::size_t from, bool trim,
                 std::optional<std::string_view> allowed) {
  std::size_t start = from;
  if (trim) {
    while (start < out.size() && IsXmlBlank(out[start])) ++start;
  }
  std::size_t kept = from;
  for (std::size_t i = start; i < out.size();) {
    const char c = out[i];
    const std::size_t n = CharLength(out, i);
    bool keep;
    if (n == 1 && (IsAsciiAlnum(c) || c == ' ' || c == '.' || c == '\r' || c == '\n')) {
      keep = true;
    } else {
      keep =
          !allowed || allowed->find(std::string_view(out).substr(i, n)) != std::string_view::npos;
    }
    if (keep) {
      std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(i), n,
                  out.begin() + static_cast<std::ptrdiff_t>(kept));
      kept += n;
    }
    i += n;
  }
  out.resize(kept);
  if (trim) {
    while (out.size() > from && IsXmlBlank(out.back())) out.pop_back();
  }
}

FormatLimits ReadFormatLimits(const SettingsList& settings, WaypointKind kind,
                              FormatName formatName) {
  FormatLimits limits;
  limits.allowedChars = GetFormatSetting(settings, kind, formatName, kAllowedCharsSuffix);
  if (const auto max = GetFormatSetting(settings, kind, formatName, kMaxLengthSuffix)) {
    std::size_t digits = 0;
    limits.maxLength = ReadMaxLength(*max, digits);
  }
  return limits;
}

}  // namespace

bool IsFormatCode(char code) {
  return FindCode(code) != nullptr || code == '%' || IsAsciiDigit(code);
}

bool FormatInserts(std::string_view format, std::string_view codes) {
  for (std::size_t pos = 0; pos < format.size();) {
    const FormatPiece piece = ReadFormatPiece(format, pos);
    if (piece.kind == FormatPiece::Kind::kCode &&
        codes.find(piece.code->code) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string FormatSettingKey(WaypointKind kind, FormatName name, std::string_view suffix) {
  std::string key(kind == WaypointKind::kAdditional ? kAdditionalStart : "");
  key.append(FormatKeyWord(name)).append(suffix);
  return key;
}

std::optional<std::string_view> GetFormatSetting(const SettingsList& settings, WaypointKind kind,
                                                 FormatName name, std::string_view suffix) {
  if (kind == WaypointKind::kAdditional) {
    if (auto value = GetSetting(settings, FormatSettingKey(kind, name, suffix))) return value;
  }
  return GetSetting(settings, FormatSettingKey(WaypointKind::kCache, name, suffix));
}

std::int32_t ReadMaxLength(std::string_view value, std::size_t& digits) {
  digits = 0;
  return ReadNumber(value, digits);
}

FormatSettings ReadFormatSettings(const SettingsList& settings) {
  FormatSettings resolved;
  for (WaypointKind kind : kWaypointKinds) {
    for (FormatName name : kFormatNames) {
      resolved.limits[static_cast<std::size_t>(kind)][static_cast<std::size_t>(name)] =
          ReadFormatLimits(settings, kind, name);
    }
  }
  for (const auto& [word, key] : kCodeWordKeys) {
    resolved.codeWords[static_cast<std::size_t>(word)] = GetSetting(settings, key);
  }
  return resolved;
}

void AssembleFormat(const WaypointRecord& record, const FormatContext& context,
                    std::string_view format, FormatName formatName, std::string& expansion) {
  const FormatLimits& limits = context.settings.Limits(context.kind, formatName);
  expansion.clear();
  for (std::size_t pos = 0; pos < format.size();) {
    const FormatPiece piece = ReadFormatPiece(format, pos);
    if (piece.kind == FormatPiece::Kind::kText) {
      expansion.append(piece.text);
      continue;
    }
    const std::size_t from = expansion.size();
    if (piece.kind != FormatPiece::Kind::kCode) {
      expansion.append(piece.text);
      PostProcess(expansion, from, true, limits.allowedChars);
      continue;
    }
    if (!piece.code->append(expansion, record, context)) continue;
    PostProcess(expansion, from, piece.code->trim, limits.allowedChars);
    if (!piece.suffix) continue;
    if (*piece.suffix == 0) {
      expansion.insert(from, 1, AutoSizeMarker);
      expansion.push_back(AutoSizeMarker);
    } else {
      const auto limit = static_cast<std::size_t>(*piece.suffix);
      expansion.resize(from + WholeCut(std::string_view(expansion).substr(from), limit));
    }
  }

  if (limits.maxLength > 0) {
    AutoSizeString(expansion, limits.maxLength);
    CutWhole(expansion, static_cast<std::size_t>(limits.maxLength));
  } else {
    std::erase(expansion, AutoSizeMarker);
  }
}

std::string AssembleFormat(const WaypointRecord& record, const FormatContext& context,
                           std::string_view format, FormatName formatName) {
  std::string expansion;
  AssembleFormat(record, context, format, formatName, expansion);
  return expansion;
}

void AutoSizeString(std::string& text, std::int32_t limit) {
  if (text.find(AutoSizeMarker) == std::string::npos) return;
  const std::size_t target = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::size_t visible =
      text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), AutoSizeMarker));
  bool inside = false;
  for (std::size_t pos = text.size(); pos-- > 0 && visible > target;) {
    if (text[pos] == AutoSizeMarker) {
      inside = !inside;  // a right-hand marker opens a piece, a left-hand one closes it
      continue;
    }
    if (!inside) continue;
    const std::size_t start = CharStart(text, pos);
    // The first character of a piece is kept, so every piece keeps a trace.
    if (start > 0 && text[start - 1] != AutoSizeMarker) {
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(start),
                text.begin() + static_cast<std::ptrdiff_t>(pos) + 1, AutoSizeMarker);
      visible -= pos - start + 1;
    }
    pos = start;
  }
  std::erase(text, AutoSizeMarker);
}

int ChangeToSingleNumber(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '5') return 0;
  const int d = text[0] - '0';
  if (text.size() == 3 && text[1] == '.' && text[2] == '5' && d != 5) return 2 * d;
  return 2 * d - 1;
}

}  // namespace trailmark
