#include "display.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cwchar>

namespace trailmark {

namespace {

// Makes `locale` the calling thread's locale for the scope, so that mbrtowc
// and wcwidth decode UTF-8 whatever locale the program runs under.
class ScopedLocale {
 public:
  explicit ScopedLocale(locale_t locale) : previous_(locale ? ::uselocale(locale) : nullptr) {}
  ~ScopedLocale() {
    if (previous_) ::uselocale(previous_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  locale_t previous_;
};

// One character of a text: its length in bytes and its columns, -1 when it
// must not be written as it stands.
struct Character {
  std::size_t length;
  int width;
};

// Control and format characters act on the terminal or print nothing, and
// wcwidth gives some of the latter a column (the soft hyphen), so both are
// told by their category.
bool IsInvisible(std::int32_t codePoint) {
  const utf8proc_category_t category = utf8proc_category(codePoint);
  return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

Character CharacterAt(std::string_view text, std::size_t pos, bool utf8) {
  const std::size_t rest = text.size() - pos;
  if (!utf8) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                         static_cast<utf8proc_ssize_t>(rest), &codePoint);
    if (n <= 0) return {1, -1};
    const auto length = static_cast<std::size_t>(n);
    return {length, IsInvisible(codePoint) ? -1 : 1};
  }
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, text.data() + pos, rest, &state);
  // 0 is a NUL byte; (size_t)-1 and -2 are bytes that are no whole character.
  if (n == 0 || n > rest) return {1, -1};
  if (IsInvisible(static_cast<std::int32_t>(wide))) return {n, -1};
  return {n, ::wcwidth(wide)};
}

void AppendEscapedByte(std::string& out, char byte) {
  switch (byte) {
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(byte);
  out.append("\\x").push_back(kHex[u >> 4]);
  out.push_back(kHex[u & 0xF]);
}

}  // namespace

DisplayColumns::DisplayColumns(const char* localeName)
    : utf8_(::newlocale(LC_CTYPE_MASK, localeName, nullptr)) {}

DisplayColumns::~DisplayColumns() {
  if (utf8_) ::freelocale(utf8_);
}

std::string DisplayColumns::Printable(std::string_view text) const {
  const ScopedLocale scope(utf8_);
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Character c = CharacterAt(text, pos, utf8_ != nullptr);
    if (c.width >= 0) {
      out.append(text.substr(pos, c.length));
    } else {
      for (char byte : text.substr(pos, c.length)) AppendEscapedByte(out, byte);
    }
    pos += c.length;
  }
  return out;
}

std::string DisplayColumns::PrintableLines(std::string_view text) const {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += Printable(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

std::size_t DisplayColumns::Width(std::string_view printable) const {
  const ScopedLocale scope(utf8_);
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < printable.size();) {
    const Character c = CharacterAt(printable, pos, utf8_ != nullptr);
    if (c.width > 0) width += static_cast<std::size_t>(c.width);
    pos += c.length;
  }
  return width;
}

std::size_t DisplayColumns::Cut(std::string_view printable, std::size_t columns) const {
  const ScopedLocale scope(utf8_);
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < printable.size()) {
    const Character c = CharacterAt(printable, pos, utf8_ != nullptr);
    const std::size_t w = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
    if (width + w > columns) break;
    width += w;
    pos += c.length;
  }
  return pos;
}

}  // namespace trailmark
