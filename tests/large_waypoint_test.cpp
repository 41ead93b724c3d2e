// A waypoint of megabytes: its raw text moves into a larger buffer while it
// is read, and must come out byte for byte as a small one would, with every
// span in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "waypoint.hpp"

namespace trailmark {
namespace {

struct Seen {
  int waypoints = 0;
  std::string rawText;
  std::string name;
  std::string cacheType;
  std::string hints;
  std::string logTypes;
  std::string passedOn;
};

// The text of one log, in the form the reader writes back (no empty-element
// tags, double quotes), so that the raw text equals the input.
std::string Log(int i) {
  std::string type = i % 3 == 0 ? "Found it" : (i % 3 == 1 ? "Didn&apos;t find it" : "Write note");
  return "<groundspeak:log id=\"" + std::to_string(i) + "\"><groundspeak:type>" + type +
         "</groundspeak:type><groundspeak:text encoded=\"False\">Log " + std::to_string(i) +
         ": Fish &amp; Chips &lt;3 by the old mill, thanks for the cache!</groundspeak:text>"
         "</groundspeak:log>\n";
}

TEST(LargeWaypoint, RawTextAndSpansSurviveTheBlocks) {
  const int logs = 12000;  // about 1.7 MB of logs
  std::string wpt =
      "<wpt lat=\"1\" lon=\"2\"><name>GC1</name><groundspeak:cache available=\"True\">"
      "<groundspeak:type>Traditional Cache</groundspeak:type><groundspeak:logs>\n";
  std::string types;
  for (int i = 0; i < logs; ++i) {
    wpt += Log(i);
    types += "FDW"[i % 3];
  }
  // Spans far behind the start: a second name wins, the hints come last.
  wpt +=
      "</groundspeak:logs><groundspeak:encoded_hints>Under the &quot;bridge&quot;"
      "</groundspeak:encoded_hints></groundspeak:cache><name>GC2B</name></wpt>";
  const std::string input = "<gpx>\n" + wpt + "\n<wpt><name>GC3</name></wpt></gpx>";
  ASSERT_GT(wpt.size(), 1'500'000u);

  for (std::size_t chunkSize : {std::size_t{4096}, std::size_t{5}, std::size_t{70000}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunkSize));
    const FilePtr file = test::InputStream(input);
    Seen seen;
    const auto onWaypoint = [](WaypointRecord& record, NewlineKind, void* userData) {
      auto& s = *static_cast<Seen*>(userData);
      if (++s.waypoints != 1) return;
      s.rawText = record.rawText;
      s.name = SpanText(record, &WaypointRecord::nameSpan);
      s.cacheType = SpanText(record, &WaypointRecord::cacheTypeSpan);
      s.hints = SpanText(record, &WaypointRecord::hintsSpan);
      s.logTypes = record.logTypeInitials.value_or("<none>");
      // Spans stay right after an edit of a text before them.
      SwapWaypointString(record, &WaypointRecord::cacheTypeSpan, "Multi-cache");
      s.hints += "|" + std::string(SpanText(record, &WaypointRecord::hintsSpan));
      s.name += "|" + std::string(SpanText(record, &WaypointRecord::nameSpan));
    };
    const auto onText = [](const char* text, std::size_t length, NewlineKind, void* userData) {
      static_cast<Seen*>(userData)->passedOn.append(text, length);
    };
    EXPECT_FALSE(TryParseXML(FileByteSource(file.get()), onWaypoint, onText, &seen, chunkSize)
                     .failure.has_value());
    EXPECT_EQ(seen.waypoints, 2);
    EXPECT_TRUE(seen.rawText == wpt) << "raw text differs from the input waypoint";
    EXPECT_EQ(seen.name, "GC2B|GC2B");
    EXPECT_EQ(seen.cacheType, "Traditional Cache");
    EXPECT_EQ(seen.hints, "Under the &quot;bridge&quot;|Under the &quot;bridge&quot;");
    EXPECT_TRUE(seen.logTypes == types) << "log-type initials differ";
    EXPECT_EQ(seen.passedOn, "<gpx>\n\n</gpx>");
  }
}

TEST(LargeWaypoint, BufferOfAFarLargerWaypointIsGivenBack) {
  // After a waypoint of 5 MB the next, small waypoint must not keep
  // megabytes of buffer for the rest of the run, also when the big element
  // was rewritten away and the text is short again.
  std::string input = "<gpx><wpt><name>GC1</name><desc>\n";
  for (int i = 0; input.size() < 5'000'000; ++i) input += Log(i);
  input += "</desc></wpt><wpt><name>GC2</name></wpt><wpt><name>GC3</name></wpt></gpx>";
  struct Capacities {
    bool rewrite;
    std::vector<std::size_t> capacities;
  };
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "big element rewritten away" : "as read");
    const FilePtr file = test::InputStream(input);
    Capacities seen{rewrite, {}};
    const auto onWaypoint = [](WaypointRecord& record, NewlineKind, void* userData) {
      auto& s = *static_cast<Capacities*>(userData);
      if (s.rewrite) SwapWaypointString(record, &WaypointRecord::descSpan, "short");
      s.capacities.push_back(record.rawText.capacity());
    };
    EXPECT_FALSE(
        TryParseXML(FileByteSource(file.get()), onWaypoint, nullptr, &seen).failure.has_value());
    ASSERT_EQ(seen.capacities.size(), 3u);
    EXPECT_GE(seen.capacities[0], 5'000'000u);
    EXPECT_LT(seen.capacities[1], std::size_t{1} << 20);
    EXPECT_LT(seen.capacities[2], std::size_t{1} << 20);
  }
}

}  // namespace
}  // namespace trailmark
