// A waypoint of a pocket query built from its fields, and the rewriting of
// it in process: shared by the tests of the format language, the rewriting
// and the whole-character rules.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format.hpp"
#include "ini_settings.hpp"
#include "rewrite.hpp"
#include "test_util.hpp"
#include "waypoint.hpp"

namespace trailmark::fixture {

using Settings = std::vector<std::pair<std::string, std::string>>;

// One waypoint of a pocket query. Every text is written into the document as
// it stands, so it is given in escaped form; an absent field leaves its
// element out.
struct Wpt {
  std::optional<std::string> name = "GC12345";
  std::optional<std::string> desc = "Old Mill by Anna, Traditional Cache (1.5/4.5)";
  std::optional<std::string> urlName = "Old Mill";
  std::optional<std::string> sym = "Geocache";
  std::optional<std::string> type = "Geocache|Traditional Cache";
  bool hasCache = true;
  std::string available = "True";
  std::optional<std::string> cacheName = "Old Mill &amp; Pond";
  std::optional<std::string> placedBy = "Anna &amp; Ben";
  std::optional<std::string> owner = "Anna";
  std::optional<std::string> cacheType = "Traditional Cache";
  std::optional<std::string> container = "Micro";
  std::optional<std::string> difficulty = "1.5";
  std::optional<std::string> terrain = "4.5";
  std::optional<std::string> hints = "\n  Under the &lt;big&gt; stone  \n";
  std::vector<std::string> logTypes = {"Found it", "Didn't find it", "Write note"};
  int travelBugs = 1;
};

inline void Element(std::string& out, const char* tag, const std::optional<std::string>& text) {
  if (text)
    out.append("<").append(tag).append(">").append(*text).append("</").append(tag).append(">\n");
}

inline std::string ToGpx(const Wpt& w) {
  std::string out = "<gpx>\n<wpt lat=\"47.3\" lon=\"8.5\">\n<time>2019-04-12T00:00:00</time>\n";
  Element(out, "name", w.name);
  Element(out, "desc", w.desc);
  Element(out, "urlname", w.urlName);
  Element(out, "sym", w.sym);
  Element(out, "type", w.type);
  if (w.hasCache) {
    out.append("<groundspeak:cache id=\"7\" available=\"" + w.available +
               "\" archived=\"False\">\n");
    Element(out, "groundspeak:name", w.cacheName);
    Element(out, "groundspeak:placed_by", w.placedBy);
    Element(out, "groundspeak:owner", w.owner);
    Element(out, "groundspeak:type", w.cacheType);
    Element(out, "groundspeak:container", w.container);
    Element(out, "groundspeak:difficulty", w.difficulty);
    Element(out, "groundspeak:terrain", w.terrain);
    Element(out, "groundspeak:encoded_hints", w.hints);
    out.append("<groundspeak:logs>\n");
    for (const auto& log : w.logTypes) {
      out.append("<groundspeak:log id=\"1\"><groundspeak:type>" + log +
                 "</groundspeak:type><groundspeak:text>ok</groundspeak:text></groundspeak:log>\n");
    }
    out.append("</groundspeak:logs>\n<groundspeak:travelbugs>\n");
    for (int i = 0; i < w.travelBugs; ++i) {
      out.append(
          "<groundspeak:travelbug ref=\"TB1\"><groundspeak:name>Bug</groundspeak:name>"
          "</groundspeak:travelbug>\n");
    }
    out.append("</groundspeak:travelbugs>\n</groundspeak:cache>\n");
  }
  out.append("</wpt>\n</gpx>\n");
  return out;
}

// Reads `gpx` as the program does and returns copies of its waypoints;
// `newline`, when given, receives the line-end kind of the document.
inline std::vector<WaypointRecord> ParseWaypoints(const std::string& gpx,
                                                  NewlineKind* newline = nullptr) {
  std::vector<WaypointRecord> records;
  const FilePtr in = test::InputStream(gpx);
  const ParseResult result = TryParseXML(
      FileByteSource(in.get()),
      [](WaypointRecord& record, NewlineKind, void* userData) {
        static_cast<std::vector<WaypointRecord>*>(userData)->push_back(record);
      },
      nullptr, &records);
  EXPECT_FALSE(result.failure) << result.failure->message;
  if (newline) *newline = result.newline;
  return records;
}

inline WaypointRecord Parse(const Wpt& w) {
  auto records = ParseWaypoints(ToGpx(w));
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? WaypointRecord{} : records.front();
}

// A run's context with the defaults and `settings`. ToGpx ends its lines
// with LF, so the line end is LF, as the reader of a run would have found.
inline SettingsList List(const Settings& settings) {
  SettingsList list;
  WriteDefaultSettings(list);
  for (const auto& [key, value] : settings) WriteSetting(list, key, value);
  return list;
}
inline RewriteContext Context(const Settings& settings) {
  return RewriteContext(List(settings), NEWLINE_LF);
}

// Expands `format` for `record` as the rewriting of a run in `context` does.
inline std::string Assemble(const WaypointRecord& record, RewriteContext& context,
                            std::string_view format, FormatName formatName) {
  std::string word;
  GetFormattedCacheType(record, word);
  return AssembleFormat(record, FormatContextFor(record, word, context), format, formatName);
}
inline std::string Assemble(const WaypointRecord& record, RewriteContext&& context,
                            std::string_view format, FormatName formatName) {
  return Assemble(record, context, format, formatName);
}

// The rewriting's functions on a context made for the one call.
inline std::optional<std::string_view> BuildSymTag(const WaypointRecord& record,
                                                   RewriteContext&& context) {
  std::string word;
  GetFormattedCacheType(record, word);
  return trailmark::BuildSymTag(record, word, context);
}
inline void WriteFormattedTags(WaypointRecord& record, RewriteContext&& context) {
  trailmark::WriteFormattedTags(record, context);
}

inline std::string Expand(const Wpt& w, const Settings& settings, std::string_view format,
                          FormatName formatName = FormatName::kWaypoint) {
  return Assemble(Parse(w), Context(settings), format, formatName);
}

inline std::string Visible(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == AutoSizeMarker) {
      out += "<M>";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Strict structure check: every lead byte is followed by exactly its
// continuation bytes, no stray continuation byte, no 0xF8..0xFF, no overlong
// two-byte form.
inline bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (u < 0x80) {
      n = 1;
    } else if (u >= 0xC2 && u <= 0xDF) {
      n = 2;
    } else if (u >= 0xE0 && u <= 0xEF) {
      n = 3;
    } else if (u >= 0xF0 && u <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Whether expat accepts `xml` as a whole document.
inline bool IsWellFormed(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  XML_ParserFree(parser);
  return ok;
}

// The waypoint element of a document as the rewriting leaves it.
inline std::string Rewritten(const Wpt& w, const Settings& settings) {
  WaypointRecord record = Parse(w);
  WriteFormattedTags(record, Context(settings));
  return record.rawText;
}

// One expansion per case, each of the default waypoint changed by `change`.
struct FormatCase {
  const char* label;
  void (*change)(Wpt&);
  Settings settings;
  std::string format;
  std::string expected;
};

inline void RunFormatCases(const std::vector<FormatCase>& cases,
                           FormatName formatName = FormatName::kWaypoint) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpt w;
    if (c.change) c.change(w);
    EXPECT_EQ(Visible(Expand(w, c.settings, c.format, formatName)), Visible(c.expected));
  }
}

}  // namespace trailmark::fixture
