#include "device_serials.hpp"

namespace trailmark {

namespace {

constexpr std::string_view kMtpHost = "mtp:host=";
constexpr std::string_view kHidden = "\xE2\x80\xA6";  // U+2026, the ellipsis

// The characters that end the host part of an MTP mount folder's name
// where it stands in a text: the next path separator, a blank or a line
// end of the message.
constexpr bool EndsHostName(char c) {
  return c == '/' || c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

// Hands `text` to `write` in pieces, the host part of each MTP mount
// folder's name replaced. GNOME names the folder after the device's USB
// serial string (vendor, model and serial number joined by `_`), so the
// whole host part goes: which of it is the serial number cannot be told.
// Allocates nothing, so that Fatal may run it when memory has run out.
template <typename Write>
void WriteWithoutSerials(std::string_view text, Write&& write) {
  for (std::size_t at; (at = text.find(kMtpHost)) != std::string_view::npos;) {
    const std::size_t start = at + kMtpHost.size();
    std::size_t end = start;
    while (end < text.size() && !EndsHostName(text[end])) ++end;
    // A path that ends a clause of the message: `ROOT: model`, `PATH, member`.
    while (end > start && (text[end - 1] == ':' || text[end - 1] == ',' || text[end - 1] == ';')) {
      --end;
    }
    write(text.substr(0, start));
    if (end > start) write(kHidden);
    text.remove_prefix(end);
  }
  write(text);
}

}  // namespace

std::string WithoutDeviceSerials(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  WriteWithoutSerials(text, [&](std::string_view piece) { shown.append(piece); });
  return shown;
}

bool WriteWithoutDeviceSerials(std::FILE* stream, std::string_view text) {
  bool written = true;
  WriteWithoutSerials(text, [&](std::string_view piece) {
    written = std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size() && written;
  });
  return written;
}

}  // namespace trailmark
