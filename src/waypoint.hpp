// The streaming GPX reader: everything outside waypoints is re-serialized and
// passed on at once; each `wpt` element is captured whole as a WaypointRecord
// with the spans of the elements the rewriting reads and replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "layout.hpp"
#include "status.hpp"
#include "xml_parser.hpp"

namespace trailmark {

/// Where one element's text lies in a waypoint's raw text. `offset` 0 means
/// the element did not occur (the raw text always starts with the `wpt` start
/// tag, so no element text starts at 0). `length` counts escaped bytes.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

/// One waypoint, from its `wpt` start tag to its end tag, re-serialized.
struct WaypointRecord {
  std::string rawText;
  /// The first non-blank byte of each log's type text, in document order;
  /// missing when the waypoint has no log type at all.
  std::optional<std::string> logTypeInitials;
  /// Whether a `groundspeak:cache` element of the waypoint was read: false
  /// for the additional waypoints of a pocket query and a receiver's own.
  /// Only the first one is read; a later one passes through unread.
  bool hasCacheData = false;
  bool available = false;
  /// Whether that cache element says `archived="True"` (any case of the
  /// first letter).
  bool archived = false;
  std::int32_t travelBugCount = 0;
  /// The `link` children of the waypoint met so far; only the first one's
  /// text is read.
  std::int32_t linkCount = 0;
  bool captureLogType = false;
  /// The span that grows with incoming character data, if any.
  TextSpan WaypointRecord::*openSpan = nullptr;
  TextSpan nameSpan;
  TextSpan descSpan;
  TextSpan cacheNameSpan;
  TextSpan urlNameSpan;
  TextSpan symSpan;
  TextSpan wptTypeSpan;
  TextSpan placedBySpan;
  TextSpan ownerSpan;
  TextSpan cacheTypeSpan;
  TextSpan containerSpan;
  TextSpan difficultySpan;
  TextSpan terrainSpan;
  TextSpan hintsSpan;
  /// The `text` of the waypoint's first `link` (GPX 1.1 has links where
  /// GPX 1.0 has `url` and `urlname`).
  TextSpan linkTextSpan;
  /// The `gsak:Parent` of a GSAK export's additional waypoint: the code of
  /// its cache (in `gsak:wptExtension`, beside the waypoint's cache data).
  TextSpan parentSpan;
};

/// The fifteen spans of a record, in field order.
inline constexpr TextSpan WaypointRecord::*kWaypointSpans[] = {
    &WaypointRecord::nameSpan,      &WaypointRecord::descSpan,       &WaypointRecord::cacheNameSpan,
    &WaypointRecord::urlNameSpan,   &WaypointRecord::symSpan,        &WaypointRecord::wptTypeSpan,
    &WaypointRecord::placedBySpan,  &WaypointRecord::ownerSpan,      &WaypointRecord::cacheTypeSpan,
    &WaypointRecord::containerSpan, &WaypointRecord::difficultySpan, &WaypointRecord::terrainSpan,
    &WaypointRecord::hintsSpan,     &WaypointRecord::linkTextSpan,   &WaypointRecord::parentSpan};

/// The span's bytes in the raw text (escaped form); empty for an absent element.
std::string_view SpanText(const WaypointRecord& record, TextSpan WaypointRecord::*span);

/// The URL name of the cache (escaped form): the `urlname` text when the
/// waypoint has a `urlname` element, otherwise the text of its first link.
std::string_view UrlNameText(const WaypointRecord& record);

/// Replaces the text of `span` by `text` and moves every span that starts
/// after it by the change in length. Does nothing when `text` is none.
void SwapWaypointString(WaypointRecord& record, TextSpan WaypointRecord::*span,
                        std::optional<std::string_view> text);

/// One replacement of SwapWaypointStrings: a span and its new text.
struct SpanEdit {
  TextSpan WaypointRecord::*span = nullptr;
  std::string_view text;
};

/// What SwapWaypointString does for each of `edits` (set spans, each once,
/// their texts not in the record), in one pass over the record's text: the
/// new text is built in `scratch`, which is left with the old text's buffer,
/// so that a waypoint's text is copied once however many spans change.
void SwapWaypointStrings(WaypointRecord& record, std::span<const SpanEdit> edits,
                         std::string& scratch);

/// The line-end kind of the input, detected while reading: set once per
/// parse, by the first chunk that holds a line end, and never changed
/// afterwards.
enum NewlineKind : int { NEWLINE_UNKNOWN = 0, NEWLINE_CR = 1, NEWLINE_LF = 2, NEWLINE_CRLF = 3 };

/// The line end of `kind`; CR LF while the kind is still unknown.
std::string_view GetXMLNewline(NewlineKind kind);

/// Called with a finished waypoint; the record is lent for the call only.
/// `newline` is the line-end kind the parse has found so far.
using WaypointCallback = void (*)(WaypointRecord& record, NewlineKind newline, void* userData);
/// Called with a complete piece of pass-through XML.
using NonWaypointCallback = void (*)(const char* text, std::size_t length, NewlineKind newline,
                                     void* userData);

/// Takes the first piece off the front of `text`, text outside waypoints as
/// a run writes it (not empty), and returns it: a tag, from its `<` through
/// the next `>`, or the text up to the next `<` or the end. Such text holds
/// whole tags and escaped text, so every `<` starts a tag and the next `>`
/// ends it (attribute values hold theirs escaped); a tag cut off at the end
/// is the rest of `text`.
inline std::string_view TakeTextPiece(std::string_view& text) {
  const bool tag = text.front() == '<';
  std::size_t end = text.find(tag ? '>' : '<');
  if (end == std::string_view::npos) {
    end = text.size();
  } else if (tag) {
    ++end;
  }
  const std::string_view piece = text.substr(0, end);
  text.remove_prefix(end);
  return piece;
}

/// The bytes read per chunk until the line-end kind is known.
inline constexpr std::size_t kDefaultChunkSize = 4096;

/// Why a read ended early: the status and the exact message of the failure.
/// Copied, moved and destroyed out of line, as Facts are: a failure is
/// handed along in many places, none of which needs its own copy of that
/// code.
struct ParseFailure {
  ParseFailure(ExitStatus failed, std::string text, bool document = false, Facts what = {});
  ParseFailure(const ParseFailure& other);
  ParseFailure(ParseFailure&& other) noexcept;
  ParseFailure& operator=(const ParseFailure& other);
  ParseFailure& operator=(ParseFailure&& other) noexcept;
  ~ParseFailure();

  ExitStatus status;
  std::string message;
  /// True for a failure of the document itself, whose message does not say
  /// which document it is: its bytes could not be read (ReadFailure), it is
  /// not well-formed XML, or reading it takes the XML parser past its
  /// limit. A run over several documents leads the message with the
  /// document's label (LabelledFailure).
  bool ofDocument = false;
  /// The code and values of the message, for a caller that words them
  /// itself; code kNone where the message is all there is.
  Facts facts;
};

/// How a read ended: the failure, if any, and the line-end kind found by
/// then.
struct ParseResult {
  std::optional<ParseFailure> failure;
  NewlineKind newline = NEWLINE_UNKNOWN;
};

/// Where a document's bytes come from. `read` writes up to `size` bytes into
/// `buffer` and returns how many it wrote; it returns fewer than `size` (0
/// included) only when the bytes have ended. A read that fails sets
/// `failure` (status and message) and returns 0. `state` is handed to every
/// call unchanged.
struct ByteSource {
  using ReadFunction = std::size_t (*)(void* state, char* buffer, std::size_t size,
                                       std::optional<ParseFailure>& failure);
  ReadFunction read = nullptr;
  void* state = nullptr;
};

/// The message and status of an input that cannot be read: "Read error\n",
/// status 5, a failure of the document itself (kReadError).
ParseFailure ReadFailure();

/// The bytes of a stdio stream from where it stands to its end; a read
/// error is ReadFailure. The stream stays the caller's.
ByteSource FileByteSource(std::FILE* file);

/// Streams `source` to its end through the parser, calling the callbacks in
/// document order. Returns the failure (of the read or of the parse) instead
/// of ending the run. `chunkSize` is the read size until the line-end kind
/// is known, and `limits` what the parser may do; only tests change them.
/// With GpxLayout::kGpx10 a GPX 1.1 document is read as Gpx10Layout writes
/// it, so that the pass-through text and the waypoint records, spans
/// included, are those of the GPX 1.0 layout; any other document is read as
/// it stands. A parse error ("Parse error at line N:" and the reason),
/// and a document that takes the parser past `limits.memory` (status 20,
/// XmlParser::MemoryLimitText), are failures of the document itself; memory
/// the system refuses the parser is kOutOfMemoryMessage, as anywhere else.
ParseResult TryParseXML(ByteSource source, WaypointCallback waypointCallback,
                        NonWaypointCallback nonWaypointCallback, void* userData,
                        std::size_t chunkSize = kDefaultChunkSize,
                        GpxLayout layout = GpxLayout::kInput, ParserLimits limits = {});

}  // namespace trailmark
