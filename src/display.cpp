#include "display.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <optional>

namespace trailmark {

namespace {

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

Character CharacterAt(std::string_view text, std::size_t pos,
                      const platform::CharacterWidths& widths) {
  // ASCII takes a column a byte, but for the controls, on every system and
  // under every locale; the many ASCII characters are told here, without
  // asking the system for each.
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {1, byte >= 0x20 && byte < 0x7F ? 1 : -1};
  const std::optional<platform::DisplayCharacter> c = widths.At(text, pos);
  if (!c) return {1, -1};
  if (IsInvisible(c->codePoint)) return {c->length, -1};
  return {c->length, c->width};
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

DisplayColumns::DisplayColumns(const char* localeName) : widths_(localeName) {}

DisplayColumns::~DisplayColumns() = default;

std::string DisplayColumns::Printable(std::string_view text) const {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Character c = CharacterAt(text, pos, widths_);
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
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < printable.size();) {
    const Character c = CharacterAt(printable, pos, widths_);
    if (c.width > 0) width += static_cast<std::size_t>(c.width);
    pos += c.length;
  }
  return width;
}

std::size_t DisplayColumns::Cut(std::string_view printable, std::size_t columns) const {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < printable.size()) {
    const Character c = CharacterAt(printable, pos, widths_);
    const std::size_t w = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
    if (width + w > columns) break;
    width += w;
    pos += c.length;
  }
  return pos;
}

void FatalPrintable(ExitStatus status, std::string_view message) {
  Fatal(status, DisplayColumns().PrintableLines(message));
}

void FatalPrintable(ExitStatus status, std::string_view message, const Facts& facts) {
  Fatal(status, DisplayColumns().PrintableLines(message), facts);
}

}  // namespace trailmark
