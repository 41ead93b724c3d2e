#include "mem_str.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trailmark {

namespace {

// The entity table in its fixed order. Escaping replaces the characters in
// this order and unescaping the entities in the reverse order; since every
// entity starts with the only special character that occurs in an entity,
// one pass over the text gives the same result as the five replacements.
// The sixth row is the reference character data holds for a CR; it, too,
// starts with the only `&` it holds.
constexpr std::string_view kEntityFor[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#13;"};
constexpr char kCharOf[] = {'&', '<', '>', '"', '\'', '\r'};

constexpr int EntityIndex(char c) {
  switch (c) {
    case '&':
      return 0;
    case '<':
      return 1;
    case '>':
      return 2;
    case '"':
      return 3;
    case '\'':
      return 4;
    default:
      return -1;
  }
}

// What a byte is to the escaping: one of the five special characters, a CR,
// or neither (0).
constexpr unsigned char kEntityByte = 1;
constexpr unsigned char kCrByte = 2;
constexpr auto kSpecialByte = [] {
  std::array<unsigned char, 256> table{};
  for (const char c : kCharOf) table[static_cast<unsigned char>(c)] = kEntityByte;
  table['\r'] = kCrByte;
  return table;
}();

// The position of the first special character in `text` at or after `from`,
// a CR too with `kCr`, or the size of `text`. Most text holds long runs
// without one, so sixteen bytes are tested at a time where the processor
// allows it.
template <bool kCr>
std::size_t FindSpecial(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  // `<` and `>` differ only in bit 1, `&` and `'` only in bit 0, so two
  // comparisons after setting those bits find all four.
  const __m128i bit1 = _mm_set1_epi8(0x02);
  const __m128i bit0 = _mm_set1_epi8(0x01);
  const __m128i angle = _mm_set1_epi8('>');
  const __m128i ampApos = _mm_set1_epi8('\'');
  const __m128i quot = _mm_set1_epi8('"');
  [[maybe_unused]] const __m128i cr = _mm_set1_epi8('\r');
  for (; from + 16 <= text.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit1), angle),
                               _mm_cmpeq_epi8(_mm_or_si128(v, bit0), ampApos));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quot));
    if constexpr (kCr) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, cr));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  while (from < text.size() && (kSpecialByte[static_cast<unsigned char>(text[from])] &
                                (kCr ? kEntityByte | kCrByte : kEntityByte)) == 0) {
    ++from;
  }
  return from;
}

// The one-pass escaping of AppendEscaped and AppendEscapedText.
template <bool kCr>
void AppendEscapedRuns(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the stretch not yet copied
  for (std::size_t i = FindSpecial<kCr>(text, 0); i < text.size();
       i = FindSpecial<kCr>(text, run)) {
    out.append(text.data() + run, i - run);
    out.append(kEntityFor[text[i] == '\r' ? 5 : EntityIndex(text[i])]);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void AppendStringN(std::optional<std::string>& p, const char* src, std::int32_t n) {
  if (src == nullptr) return;
  const std::size_t limit = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Counted by hand: the program appends a byte or two at a time, where a
  // call of memchr costs more than the loop.
  std::size_t count = 0;
  while (count < limit && src[count] != '\0') ++count;
  if (!p) p.emplace();
  p->append(src, count);
}

void LowercaseString(std::string& s) {
  for (char& c : s) c = ToLowerAscii(c);
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  LowercaseString(folded);
  return folded;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLowerAscii(x) == ToLowerAscii(y);
         });
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsFolded(text.substr(text.size() - suffix.size()), suffix);
}

void AppendEscaped(std::string& out, std::string_view text) {
  AppendEscapedRuns<false>(out, text);
}

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendEscapedRuns<true>(out, text);
}

void AppendEscapedAttribute(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the stretch not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string_view reference;
    if (c == '\t') {
      reference = "&#9;";
    } else if (c == '\n') {
      reference = "&#10;";
    } else if (c == '\r') {
      reference = "&#13;";
    } else if (const int e = EntityIndex(c); e >= 0) {
      reference = kEntityFor[e];
    } else {
      continue;
    }
    out.append(text.data() + run, i - run).append(reference);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendUnescaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  std::size_t amp = text.find('&');
  while (amp != std::string_view::npos) {
    const std::string_view rest = text.substr(amp);
    std::size_t skip = 0;
    for (std::size_t e = 0; e < std::size(kEntityFor); ++e) {
      if (rest.starts_with(kEntityFor[e])) {
        out.append(text.data() + run, amp - run);
        out.push_back(kCharOf[e]);
        skip = kEntityFor[e].size();
        break;
      }
    }
    if (skip != 0) run = amp + skip;
    amp = text.find('&', skip != 0 ? run : amp + 1);
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace trailmark
