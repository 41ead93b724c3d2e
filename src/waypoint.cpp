#include "waypoint.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "mem_str.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

// Once the line-end kind is known the chunk size has no further effect on
// the output, so the reader hands the parser larger chunks from then on.
constexpr std::size_t kKnownNewlineChunkSize = std::size_t{64} * 1024;

// A growing string holds its old buffer and a copy at once, so a waypoint of
// many megabytes would cost up to twice its size, and the copies touch fresh
// memory again and again. Where the address space is not limited, a raw text
// that outgrows kRawTextGrown therefore moves once into a buffer of
// kRawTextReserve bytes: only the pages it writes become resident, so it
// costs what it holds and is not copied again. Under an address-space or
// data limit, where reserved bytes count as used ones, the raw text grows as
// any string does. A buffer of more than kRawTextKept bytes, left by a
// waypoint far larger than usual, is given back before the next waypoint.
constexpr std::size_t kRawTextGrown = std::size_t{256} * 1024;
constexpr std::size_t kRawTextReserve = std::size_t{64} * 1024 * 1024;
constexpr std::size_t kRawTextKept = std::size_t{4} * 1024 * 1024;
// The most a start or end tag is assumed to add to the raw text when room is
// made for it; a longer tag only makes its string grow as usual.
constexpr std::size_t kTagAllowance = 4096;

// What a start tag does when its element matches a path rule.
enum class PathAction {
  kNone,  // nothing: the rule only leads to the rules of its children
  kOpenSpan,
  kReadCache,  // the first cache element only: reads its available and archived flags
  kCaptureLogType,
  kCountTravelBug,
  kCountLink,
  kOpenFirstLinkText,  // opens the span for the first `text` of the first link only
};

// One element of the path rules: a start tag named `name` (compared whole
// and case-sensitively) inside an element that matched the rule above this
// one does `action`; its own children are matched against `children`. An
// element that matches no rule takes its whole content out of the rules.
struct PathRule {
  std::string_view name;
  PathAction action = PathAction::kNone;
  TextSpan WaypointRecord::*span = nullptr;
  std::span<const PathRule> children = {};
};

// The path rules below `wpt`, written from the leaves up. The cache's rules
// are one list reached from two places: a `groundspeak:cache` child of the
// waypoint (GPX 1.0) and one child of the waypoint's own `extensions`
// element (GPX 1.1). Deeper inside `extensions` nothing is cache data. Only
// the first cache element of a waypoint, wherever it stands, is read: a
// later one passes through as if no rule matched it.
constexpr PathRule kLogRules[] = {{"groundspeak:type", PathAction::kCaptureLogType}};
constexpr PathRule kLogsRules[] = {{"groundspeak:log", PathAction::kNone, nullptr, kLogRules}};
constexpr PathRule kTravelBugsRules[] = {{"groundspeak:travelbug", PathAction::kCountTravelBug}};
constexpr PathRule kCacheRules[] = {
    {"groundspeak:name", PathAction::kOpenSpan, &WaypointRecord::cacheNameSpan},
    {"groundspeak:placed_by", PathAction::kOpenSpan, &WaypointRecord::placedBySpan},
    {"groundspeak:owner", PathAction::kOpenSpan, &WaypointRecord::ownerSpan},
    {"groundspeak:type", PathAction::kOpenSpan, &WaypointRecord::cacheTypeSpan},
    {"groundspeak:container", PathAction::kOpenSpan, &WaypointRecord::containerSpan},
    {"groundspeak:difficulty", PathAction::kOpenSpan, &WaypointRecord::difficultySpan},
    {"groundspeak:terrain", PathAction::kOpenSpan, &WaypointRecord::terrainSpan},
    {"groundspeak:encoded_hints", PathAction::kOpenSpan, &WaypointRecord::hintsSpan},
    {"groundspeak:logs", PathAction::kNone, nullptr, kLogsRules},
    {"groundspeak:travelbugs", PathAction::kNone, nullptr, kTravelBugsRules},
};
constexpr PathRule kCacheRule = {"groundspeak:cache", PathAction::kReadCache, nullptr, kCacheRules};
constexpr PathRule kGsakRules[] = {
    {"gsak:Parent", PathAction::kOpenSpan, &WaypointRecord::parentSpan}};
constexpr PathRule kGsakRule = {"gsak:wptExtension", PathAction::kNone, nullptr, kGsakRules};
constexpr PathRule kExtensionsRules[] = {kCacheRule, kGsakRule};
constexpr PathRule kLinkRules[] = {
    {"text", PathAction::kOpenFirstLinkText, &WaypointRecord::linkTextSpan}};
constexpr PathRule kWaypointRules[] = {
    {"name", PathAction::kOpenSpan, &WaypointRecord::nameSpan},
    {"desc", PathAction::kOpenSpan, &WaypointRecord::descSpan},
    {"urlname", PathAction::kOpenSpan, &WaypointRecord::urlNameSpan},
    {"sym", PathAction::kOpenSpan, &WaypointRecord::symSpan},
    {"type", PathAction::kOpenSpan, &WaypointRecord::wptTypeSpan},
    kCacheRule,
    {"extensions", PathAction::kNone, nullptr, kExtensionsRules},
    {"link", PathAction::kCountLink, nullptr, kLinkRules},
    kGsakRule,
};

// The number of element levels the rules reach below `wpt`.
constexpr std::size_t RuleDepth(std::span<const PathRule> rules) {
  std::size_t depth = 0;
  for (const PathRule& rule : rules) depth = std::max(depth, 1 + RuleDepth(rule.children));
  return depth;
}

// Follows the open elements of a waypoint through the path rules. Each start
// tag compares its name with the few rules of its parent only, and not at
// all inside an element no rule matched, so the cost per tag stays flat
// however many rules there are.
class PathMatcher {
 public:
  void Start() {
    depth_ = 0;
    matched_ = 0;
    levels_[0] = kWaypointRules;
  }

  // Enters a child of the innermost open element; returns the rule it
  // matches, or none.
  const PathRule* Enter(std::string_view name) {
    const bool followed = matched_ == depth_;
    ++depth_;
    if (!followed) return nullptr;
    for (const PathRule& rule : levels_[matched_]) {
      if (rule.name != name) continue;
      levels_[++matched_] = rule.children;
      return &rule;
    }
    return nullptr;
  }

  // Takes the element just entered out of the rules: its content is matched
  // against none, as if its name had matched no rule.
  void Reject() { --matched_; }

  // Leaves the innermost open element; false when that is the `wpt` itself.
  bool Leave() {
    if (depth_ == 0) return false;
    if (matched_ == depth_) --matched_;
    --depth_;
    return true;
  }

 private:
  // levels_[i] are the rules for the children of the i-th matched element
  // below `wpt` (levels_[0] those of `wpt`); a leaf rule leaves an empty list.
  std::array<std::span<const PathRule>, RuleDepth(kWaypointRules) + 1> levels_{};
  std::size_t depth_ = 0;    // open elements below `wpt`
  std::size_t matched_ = 0;  // how many of them, from the outermost, matched rules
};

struct ParseContext {
  NonWaypointCallback nonWaypointCallback = nullptr;
  WaypointCallback waypointCallback = nullptr;
  XML_Parser parser = nullptr;
  void* userData = nullptr;
  /// The line-end kind found so far in this parse.
  NewlineKind newline = NEWLINE_UNKNOWN;
  /// The open waypoint; the record is reused so that its buffers keep their
  /// capacity from one waypoint to the next.
  bool waypointOpen = false;
  WaypointRecord record;
  PathMatcher matcher;
  /// Pass-through text is serialized here before it is handed on.
  std::string scratch;
  /// The GPX 1.0 layout, when the document is read in it.
  Gpx10Layout* layout = nullptr;

  /// Whether reserved address space is free: neither an address-space nor
  /// a data limit is set.
  bool reserveIsFree = false;

  /// Makes room for about `n` more bytes of raw text, as the comment on
  /// kRawTextReserve says, once the raw text has outgrown kRawTextGrown.
  void ReserveRaw(std::size_t n) {
    if (!reserveIsFree) return;
    const std::string& raw = record.rawText;
    if (raw.capacity() - raw.size() >= n || raw.capacity() < kRawTextGrown) return;
    const std::size_t needed = raw.size() + n;
    // Past the reserve the string grows geometrically as usual.
    if (needed <= kRawTextReserve) record.rawText.reserve(kRawTextReserve);
  }

  void PassOn(const std::string& text) const {
    if (nonWaypointCallback) nonWaypointCallback(text.data(), text.size(), newline, userData);
  }
};

void StartRecord(WaypointRecord& record) {
  if (record.rawText.capacity() > kRawTextKept) {
    std::string().swap(record.rawText);
  } else {
    record.rawText.clear();
  }
  record.logTypeInitials.reset();
  record.hasCacheData = false;
  record.available = false;
  record.archived = false;
  record.travelBugCount = 0;
  record.linkCount = 0;
  record.captureLogType = false;
  record.openSpan = nullptr;
  for (auto span : kWaypointSpans) record.*span = TextSpan{};
}

void AppendStartTag(std::string& out, const XML_Char* name, const XML_Char** attributes) {
  out.push_back('<');
  out.append(name);
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    out.push_back(' ');
    out.append(a[0]);
    out.append("=\"");
    AppendEscapedAttribute(out, a[1]);
    out.push_back('"');
  }
  out.push_back('>');
}

// Applies `rule` to the element just started; false when the element is to
// be read as if it had matched no rule.
bool ApplyPathRule(WaypointRecord& record, const PathRule& rule, const XML_Char** attributes) {
  const auto open = [&record](TextSpan WaypointRecord::*span) {
    record.*span = TextSpan{record.rawText.size(), 0};
    record.openSpan = span;
  };
  switch (rule.action) {
    case PathAction::kNone:
      break;
    case PathAction::kOpenSpan:
      open(rule.span);
      break;
    case PathAction::kReadCache:
      if (record.hasCacheData) return false;
      record.hasCacheData = true;
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (a[1][0] != 'T' && a[1][0] != 't') continue;
        if (std::strcmp(a[0], "available") == 0) record.available = true;
        if (std::strcmp(a[0], "archived") == 0) record.archived = true;
      }
      break;
    case PathAction::kCaptureLogType:
      record.captureLogType = true;
      break;
    case PathAction::kCountTravelBug:
      ++record.travelBugCount;
      break;
    case PathAction::kCountLink:
      ++record.linkCount;
      break;
    case PathAction::kOpenFirstLinkText:
      if (record.linkCount == 1 && (record.*rule.span).offset == 0) open(rule.span);
      break;
  }
  return true;
}

void XMLCALL Waypoint_XML_Start(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& context = *static_cast<ParseContext*>(userData);
  WaypointRecord& record = context.record;
  if (context.waypointOpen) {
    context.ReserveRaw(kTagAllowance);
    AppendStartTag(record.rawText, name, attributes);
    // A child element ends the text of the span it starts in: the span keeps
    // only the character data before the child, so replacing it never cuts
    // into the child's markup.
    record.openSpan = nullptr;
    if (const PathRule* rule = context.matcher.Enter(name);
        rule != nullptr && !ApplyPathRule(record, *rule, attributes)) {
      context.matcher.Reject();
    }
    return;
  }
  if (std::strcmp(name, "wpt") == 0) {
    StartRecord(record);
    context.matcher.Start();
    AppendStartTag(record.rawText, name, attributes);
    context.waypointOpen = true;
    return;
  }
  context.scratch.clear();
  AppendStartTag(context.scratch, name, attributes);
  context.PassOn(context.scratch);
}

void XMLCALL Waypoint_XML_End(void* userData, const XML_Char* name) {
  auto& context = *static_cast<ParseContext*>(userData);
  if (!context.waypointOpen) {
    context.scratch.assign("</").append(name).push_back('>');
    context.PassOn(context.scratch);
    return;
  }
  WaypointRecord& record = context.record;
  context.ReserveRaw(kTagAllowance);
  record.rawText.append("</").append(name).push_back('>');
  record.openSpan = nullptr;
  if (!context.matcher.Leave()) {
    context.waypointOpen = false;
    if (context.waypointCallback)
      context.waypointCallback(record, context.newline, context.userData);
  }
}

constexpr bool IsLogTypeBlank(char c) {
  return c == '\0' || IsXmlBlank(c);
}

void XMLCALL Waypoint_XML_Char(void* userData, const XML_Char* data, int length) {
  auto& context = *static_cast<ParseContext*>(userData);
  const std::string_view text(data, static_cast<std::size_t>(length));
  if (!context.waypointOpen) {
    context.scratch.clear();
    AppendEscapedText(context.scratch, text);
    context.PassOn(context.scratch);
    return;
  }
  WaypointRecord& record = context.record;
  if (record.captureLogType) {
    for (char c : text) {
      if (IsLogTypeBlank(c)) continue;
      AppendStringN(record.logTypeInitials, &c, 1);
      record.captureLogType = false;
      break;
    }
  }
  // Escaping makes a text at most six times as long (`"` becomes `&quot;`).
  context.ReserveRaw(6 * text.size());
  const std::size_t before = record.rawText.size();
  AppendEscapedText(record.rawText, text);
  if (record.openSpan) (record.*record.openSpan).length += record.rawText.size() - before;
}

// Hands the events of the GPX 1.0 layout on to the reader's own handlers.
class ReaderEvents final : public LayoutEvents {
 public:
  explicit ReaderEvents(ParseContext& context) : context_(context) {}
  void StartElement(const char* name, const char** attributes) override {
    Waypoint_XML_Start(&context_, name, attributes);
  }
  void EndElement(const char* name) override { Waypoint_XML_End(&context_, name); }
  void Characters(std::string_view text) override {
    Waypoint_XML_Char(&context_, text.data(), static_cast<int>(text.size()));
  }

 private:
  ParseContext& context_;
};

void XMLCALL Layout_XML_Start(void* userData, const XML_Char* name, const XML_Char** attributes) {
  static_cast<ParseContext*>(userData)->layout->StartElement(name, attributes);
}

void XMLCALL Layout_XML_End(void* userData, const XML_Char* name) {
  static_cast<ParseContext*>(userData)->layout->EndElement(name);
}

void XMLCALL Layout_XML_Char(void* userData, const XML_Char* data, int length) {
  static_cast<ParseContext*>(userData)->layout->Characters(
      std::string_view(data, static_cast<std::size_t>(length)));
}

// The root of a document to be read in the GPX 1.0 layout: a GPX 1.1 root
// leads every later event through the layout; any other document goes on
// through the reader's own handlers alone, at no cost of the layout.
void XMLCALL Layout_XML_Root(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& context = *static_cast<ParseContext*>(userData);
  if (!IsGpx11Root(name, attributes)) {
    XML_SetStartElementHandler(context.parser, Waypoint_XML_Start);
    Waypoint_XML_Start(userData, name, attributes);
    return;
  }
  XML_SetElementHandler(context.parser, Layout_XML_Start, Layout_XML_End);
  XML_SetCharacterDataHandler(context.parser, Layout_XML_Char);
  context.layout->StartElement(name, attributes);
}

// The kind of the first line end in `bytes`, or none. A chunk whose only
// line end is a CR as its last byte before the end of the input gives none
// and sets `crEndsChunk`: that CR may be the first half of a CR LF pair split
// by the chunk border, so the next chunk decides.
std::optional<NewlineKind> DetectNewline(std::string_view bytes, bool last, bool& crEndsChunk) {
  if (crEndsChunk) return bytes.starts_with('\n') ? NEWLINE_CRLF : NEWLINE_CR;
  if (bytes.find("\r\n") != std::string_view::npos) return NEWLINE_CRLF;
  if (bytes.find('\n') != std::string_view::npos) return NEWLINE_LF;
  if (const std::size_t cr = bytes.find('\r'); cr != std::string_view::npos) {
    if (cr + 1 == bytes.size() && !last) {
      crEndsChunk = true;
      return std::nullopt;
    }
    return NEWLINE_CR;
  }
  return std::nullopt;
}

}  // namespace

std::string_view SpanText(const WaypointRecord& record, TextSpan WaypointRecord::*span) {
  const TextSpan& s = record.*span;
  if (s.offset == 0) return {};
  return std::string_view(record.rawText).substr(s.offset, s.length);
}

std::string_view UrlNameText(const WaypointRecord& record) {
  return SpanText(record, record.urlNameSpan.offset != 0 ? &WaypointRecord::urlNameSpan
                                                         : &WaypointRecord::linkTextSpan);
}

void SwapWaypointString(WaypointRecord& record, TextSpan WaypointRecord::*span,
                        std::optional<std::string_view> text) {
  if (!text) return;
  TextSpan& edited = record.*span;
  record.rawText.replace(edited.offset, edited.length, *text);
  for (auto other : kWaypointSpans) {
    TextSpan& s = record.*other;
    // Every later span moves by the change in length. Spans never overlap,
    // so a later span starts behind the edited text and the sum stays
    // positive however much the edit shrinks.
    if (s.offset > edited.offset) s.offset = s.offset + text->size() - edited.length;
  }
  edited.length = text->size();
}

void SwapWaypointStrings(WaypointRecord& record, std::span<const SpanEdit> edits,
                         std::string& scratch) {
  // The edits in the order their spans stand in the text, each span at most
  // once: a few per waypoint, so a sort of pointers by insertion does.
  std::array<const SpanEdit*, std::size(kWaypointSpans)> order{};
  std::size_t count = 0;
  for (const SpanEdit& edit : edits.first(std::min(edits.size(), order.size()))) {
    std::size_t at = count++;
    const std::size_t offset = (record.*edit.span).offset;
    for (; at > 0 && (record.*order[at - 1]->span).offset > offset; --at) order[at] = order[at - 1];
    order[at] = &edit;
  }
  const std::string& text = record.rawText;
  scratch.clear();
  std::size_t copied = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TextSpan& edited = record.*order[i]->span;
    scratch.append(text, copied, edited.offset - copied).append(order[i]->text);
    copied = edited.offset + edited.length;
  }
  scratch.append(text, copied);
  // Every span moves by the change in length of the edits before it; spans
  // never overlap, and one that is not set stays at 0.
  std::array<TextSpan, std::size(kWaypointSpans)> moved{};
  for (std::size_t s = 0; s < std::size(kWaypointSpans); ++s) {
    moved[s] = record.*kWaypointSpans[s];
    const std::size_t offset = moved[s].offset;
    for (std::size_t i = 0; i < count; ++i) {
      const TextSpan& edited = record.*order[i]->span;
      if (offset > edited.offset)
        moved[s].offset = moved[s].offset + order[i]->text.size() - edited.length;
    }
  }
  for (std::size_t s = 0; s < std::size(kWaypointSpans); ++s) record.*kWaypointSpans[s] = moved[s];
  for (std::size_t i = 0; i < count; ++i) (record.*order[i]->span).length = order[i]->text.size();
  record.rawText.swap(scratch);
}

std::string_view GetXMLNewline(NewlineKind kind) {
  switch (kind) {
    case NEWLINE_CR:
      return "\r";
    case NEWLINE_LF:
      return "\n";
    case NEWLINE_UNKNOWN:
    case NEWLINE_CRLF:
      break;
  }
  return "\r\n";
}

ParseFailure::ParseFailure(ExitStatus failed, std::string text, bool document, Facts what)
    : status(failed), message(std::move(text)), ofDocument(document), facts(std::move(what)) {}
ParseFailure::ParseFailure(const ParseFailure& other) = default;
ParseFailure::ParseFailure(ParseFailure&& other) noexcept = default;
ParseFailure& ParseFailure::operator=(const ParseFailure& other) = default;
ParseFailure& ParseFailure::operator=(ParseFailure&& other) noexcept = default;
ParseFailure::~ParseFailure() = default;

ParseFailure ReadFailure() {
  return ParseFailure{ExitStatus::kReadError, "Read error\n", true, Facts(FactCode::kReadError)};
}

ByteSource FileByteSource(std::FILE* file) {
  const auto read = [](void* state, char* buffer, std::size_t size,
                       std::optional<ParseFailure>& failure) -> std::size_t {
    auto* stream = static_cast<std::FILE*>(state);
    const std::size_t got = std::fread(buffer, 1, size, stream);
    if (std::ferror(stream)) {
      failure = ReadFailure();
      return 0;
    }
    return got;
  };
  return ByteSource{read, file};
}

ParseResult TryParseXML(ByteSource source, WaypointCallback waypointCallback,
                        NonWaypointCallback nonWaypointCallback, void* userData,
                        std::size_t chunkSize, GpxLayout layout, ParserLimits limits) {
  ParseContext context;
  const auto failed = [&context](ExitStatus status, std::string message, bool ofDocument = false,
                                 Facts facts = {}) {
    return ParseResult{ParseFailure{status, std::move(message), ofDocument, std::move(facts)},
                       context.newline};
  };
  XmlParser parser(limits);
  if (parser.get() == nullptr) {
    return failed(ExitStatus::kParserCreate, "Could not allocate memory for parser\n");
  }
  context.nonWaypointCallback = nonWaypointCallback;
  context.waypointCallback = waypointCallback;
  context.reserveIsFree = platform::ReservedSpaceIsFree();
  context.parser = parser.get();
  context.userData = userData;
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), Waypoint_XML_Start, Waypoint_XML_End);
  XML_SetCharacterDataHandler(parser.get(), Waypoint_XML_Char);
  ReaderEvents events(context);
  std::optional<Gpx10Layout> gpx10;
  if (layout == GpxLayout::kGpx10) {
    context.layout = &gpx10.emplace(events);
    XML_SetStartElementHandler(parser.get(), Layout_XML_Root);
  }

  bool crEndsChunk = false;
  // A read that gives fewer bytes than asked for ends the input, so the last
  // chunk is parsed as final exactly when the source has ended.
  for (bool last = false; !last;) {
    const std::size_t want =
        context.newline == NEWLINE_UNKNOWN ? chunkSize : kKnownNewlineChunkSize;
    void* buffer = parser.GetBuffer(static_cast<int>(want));
    if (buffer == nullptr) {
      if (parser.MemoryRefused())
        return failed(ExitStatus::kOutOfMemory, parser.MemoryLimitText(), true,
                      parser.MemoryLimitFacts());
      return failed(ExitStatus::kParseBufferMemory, "Ran out of memory for parse buffer!\n");
    }
    std::optional<ParseFailure> readFailure;
    const std::size_t got =
        source.read(source.state, static_cast<char*>(buffer), want, readFailure);
    if (readFailure) return ParseResult{std::move(readFailure), context.newline};
    last = got < want;
    if (context.newline == NEWLINE_UNKNOWN) {
      const std::string_view bytes(static_cast<const char*>(buffer), got);
      if (const auto kind = DetectNewline(bytes, last, crEndsChunk)) context.newline = *kind;
    }
    if (parser.ParseBuffer(static_cast<int>(got), last) == XML_STATUS_ERROR) {
      // An allocation of the parser failed: past its limit that is the
      // document's doing, which the message names; memory the system
      // refused is exhaustion, as anywhere else in the program.
      if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) {
        if (parser.MemoryRefused())
          return failed(ExitStatus::kOutOfMemory, parser.MemoryLimitText(), true,
                        parser.MemoryLimitFacts());
        return failed(ExitStatus::kOutOfMemory, std::string(kOutOfMemoryMessage), false,
                      Facts(FactCode::kOutOfMemory));
      }
      return failed(ExitStatus::kParseError, parser.ParseErrorText(), true,
                    parser.ParseErrorFacts());
    }
  }
  return ParseResult{std::nullopt, context.newline};
}

}  // namespace trailmark
