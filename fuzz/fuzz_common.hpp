// Helpers shared by the fuzz targets.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "archive.hpp"
#include "ini_settings.hpp"
#include "rewrite.hpp"

namespace trailmark::fuzz {

/// Splits `data` at its first NUL byte: the bytes before it and the bytes
/// after it. Without a NUL byte the first part is empty and the second part
/// is the whole input, so plain documents and formats work as seeds.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view data) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return {{}, data};
  return {data.substr(0, nul), data.substr(nul + 1)};
}

/// A read-only stream over `text`, which must outlive the stream.
inline std::FILE* OpenMemory(std::string_view text) {
  static char empty[1];
  void* buffer = text.empty() ? empty : const_cast<char*>(text.data());
  std::FILE* f = ::fmemopen(buffer, text.size(), "r");
  if (f == nullptr) std::abort();
  return f;
}

/// A ByteSink into `stream`, which stays the caller's, who flushes it.
inline ByteSink StreamByteSink(std::FILE* stream) {
  const auto write = [](void* state, const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(state)) == size;
  };
  return ByteSink{write, stream};
}

/// The settings of a fuzz input: the built-in defaults, then the lines of
/// `text` as a settings file gives them, whatever kind of bytes they are
/// (a run would refuse an archive, XML or binary data as settings).
inline SettingsList SettingsOf(std::string_view text) {
  SettingsList list;
  WriteDefaultSettings(list);
  SettingsInput input(text);
  // Text in memory has no read error to report.
  ReadSettingsStream(list, input);
  return list;
}

/// True when `s` is well-formed UTF-8: no stray or missing continuation
/// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

/// True when every byte of a settings text may stand in an XML document:
/// settings values reach the output unfiltered (symbols, formats without
/// an allowed set), so only then is the output expected to be XML.
inline bool SettingsFitXml(std::string_view settings) {
  if (!IsValidUtf8(settings)) return false;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto c = static_cast<unsigned char>(settings[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are not XML characters.
    if (c == 0xEF && settings.substr(i + 1, 1) == "\xBF" && i + 2 < settings.size() &&
        (static_cast<unsigned char>(settings[i + 2]) & 0xFEu) == 0xBEu) {
      return false;
    }
  }
  return true;
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

/// True when expat reads `text` as a well-formed document; `encoding`
/// overrides what the text declares, null keeps the declaration.
inline bool IsWellFormed(std::string_view text, const char* encoding = nullptr) {
  const ParserPtr parser(XML_ParserCreate(encoding));
  if (!parser) std::abort();
  return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
}

/// Reports a broken invariant and stops, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace trailmark::fuzz
