// Fuzz target for the format language: a settings text and a format string,
// cut from one input at NUL bytes, expanded for the name and for the
// description of one fixed, realistic waypoint.
//
// Invariants checked on every expansion:
// - never longer than `<name>_Max_Length` when that setting holds a number;
// - never holds the marker byte;
// - valid UTF-8 whenever the settings text and the format are.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "format.hpp"
#include "fuzz_common.hpp"
#include "rewrite.hpp"
#include "waypoint.hpp"

namespace {

using trailmark::fuzz::Fail;

// One cache with every element the format codes read, escaped text, a few
// multi-byte characters, logs and a travel bug.
constexpr std::string_view kWaypointDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.0" xmlns="http://www.topografix.com/GPX/1/0">
  <wpt lat="47.371767" lon="8.542883">
    <time>2019-04-12T00:00:00</time>
    <name>GC1A2B3</name>
    <desc>Café &amp; Crème by Zoë, Traditional Cache (1.5/2)</desc>
    <urlname>Café &amp; Crème «Brûlée»</urlname>
    <sym>Geocache</sym>
    <type>Geocache|Traditional Cache</type>
    <groundspeak:cache id="1001" available="True" archived="False" xmlns:groundspeak="http://www.groundspeak.com/cache/1/0/1">
      <groundspeak:name>Café &amp; Crème «Brûlée»</groundspeak:name>
      <groundspeak:placed_by>Zoë &lt;3</groundspeak:placed_by>
      <groundspeak:owner id="42">Zoë</groundspeak:owner>
      <groundspeak:type>Traditional Cache</groundspeak:type>
      <groundspeak:container>Micro</groundspeak:container>
      <groundspeak:difficulty>1.5</groundspeak:difficulty>
      <groundspeak:terrain>2</groundspeak:terrain>
      <groundspeak:encoded_hints>Unter dem Stein, 1 m → Nord 🌲</groundspeak:encoded_hints>
      <groundspeak:logs>
        <groundspeak:log id="1"><groundspeak:type>Found it</groundspeak:type></groundspeak:log>
        <groundspeak:log id="2"><groundspeak:type>
          Didn't find it</groundspeak:type></groundspeak:log>
        <groundspeak:log id="3"><groundspeak:type>Write note</groundspeak:type></groundspeak:log>
      </groundspeak:logs>
      <groundspeak:travelbugs>
        <groundspeak:travelbug id="7" ref="TB1"><groundspeak:name>Bär</groundspeak:name></groundspeak:travelbug>
      </groundspeak:travelbugs>
    </groundspeak:cache>
  </wpt>
</gpx>
)";

const trailmark::WaypointRecord& FixedWaypoint() {
  static const trailmark::WaypointRecord record = [] {
    trailmark::WaypointRecord captured;
    std::FILE* in = trailmark::fuzz::OpenMemory(kWaypointDocument);
    const auto failure = trailmark::TryParseXML(
        trailmark::FileByteSource(in),
        [](trailmark::WaypointRecord& r, trailmark::NewlineKind, void* user) {
          *static_cast<trailmark::WaypointRecord*>(user) = r;
        },
        nullptr, &captured);
    std::fclose(in);
    if (failure.failure || captured.nameSpan.offset == 0) Fail("the fixed waypoint does not parse");
    return captured;
  }();
  return record;
}

// The maximum length as the setting states it: its leading digits, with
// numbers beyond the 32-bit range saturating; 0 means none.
std::int64_t MaxLength(const trailmark::RewriteContext& context, const std::string& key) {
  const auto value = trailmark::GetSetting(context.settings, key);
  if (!value) return 0;
  std::int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') break;
    n = std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), n * 10 + (c - '0'));
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trailmark::WaypointRecord& record = FixedWaypoint();
  auto [settings, format] =
      trailmark::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  format = format.substr(0, format.find('\0'));

  trailmark::SettingsList list = trailmark::fuzz::SettingsOf(settings);
  trailmark::RewriteContext context(std::move(list));

  // 0xFF is never valid UTF-8, so valid inputs also carry no marker byte.
  const bool utf8In =
      trailmark::fuzz::IsValidUtf8(settings) && trailmark::fuzz::IsValidUtf8(format);
  std::string word;
  trailmark::GetFormattedCacheType(record, word);
  const trailmark::FormatContext formatContext = trailmark::FormatContextFor(record, word, context);
  for (const trailmark::FormatName name : trailmark::kFormatNames) {
    const std::string expansion = trailmark::AssembleFormat(record, formatContext, format, name);
    const std::int64_t max =
        MaxLength(context, std::string(trailmark::FormatKeyWord(name)) + "_Max_Length");
    if (max > 0 && static_cast<std::int64_t>(expansion.size()) > max) {
      Fail("expansion longer than the maximum length");
    }
    if (expansion.find(trailmark::AutoSizeMarker) != std::string::npos) {
      Fail("expansion holds the marker byte");
    }
    if (utf8In && !trailmark::fuzz::IsValidUtf8(expansion)) {
      Fail("expansion of valid UTF-8 is not valid UTF-8");
    }
  }
  return 0;
}
