#include "gpx_join.hpp"

#include <algorithm>
#include <array>

#include "mem_str.hpp"

namespace trailmark {

namespace {

// One attribute of a start tag as the reader writes it, ` name="value"`:
// the value escaped, so that it holds no `"`.
struct TagAttribute {
  std::string_view name;
  std::string_view value;
  std::string_view written;
};

template <typename Each>
void ForEachAttribute(std::string_view tag, const Each& each) {
  for (std::size_t at = tag.find(' '); at != std::string_view::npos;) {
    const std::size_t equals = tag.find("=\"", at);
    if (equals == std::string_view::npos) return;
    const std::size_t close = tag.find('"', equals + 2);
    if (close == std::string_view::npos) return;
    each(TagAttribute{tag.substr(at + 1, equals - at - 1),
                      tag.substr(equals + 2, close - equals - 2), tag.substr(at, close + 1 - at)});
    at = close + 1 < tag.size() && tag[close + 1] == ' ' ? close + 1 : std::string_view::npos;
  }
}

bool IsNamespaceDeclaration(std::string_view attribute) {
  return attribute == "xmlns" || attribute.starts_with("xmlns:");
}

// How a message names the version of a document.
std::string VersionText(const std::optional<std::string>& version) {
  return version ? "is GPX " + *version : std::string("has no GPX version");
}

// The start tag's element name, as a message names what was found.
std::string_view TagName(std::string_view tag) {
  const std::size_t start = tag.starts_with("</") ? 2 : 1;
  const std::size_t end = tag.find_first_of(" >", start);
  return tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// A child of the root that GPX puts before the waypoints: GPX 1.1's
// `metadata`, or one of the elements GPX 1.0 has in its place. Every other
// child (a route, a track, extensions, elements of other namespaces) comes
// after the waypoints.
bool IsMetadata(std::string_view name) {
  constexpr std::string_view kMetadata[] = {"metadata", "name",    "desc",     "author", "email",
                                            "url",      "urlname", "keywords", "time",   "bounds"};
  return std::find(std::begin(kMetadata), std::end(kMetadata), name) != std::end(kMetadata);
}

constexpr std::string_view kKeepsOnlyWaypoints =
    "; a GPX document joined from several keeps only the waypoints of every document but the "
    "first\n";

}  // namespace

bool HeldText::Append(std::string_view text) {
  if (!spill_ && memory_.size() + text.size() <= kHeldInMemory) {
    memory_.append(text);
    return true;
  }
  if (!spill_) {
    spill_ = platform::TemporaryFile();
    if (!spill_) return false;
    const bool moved =
        std::fwrite(memory_.data(), 1, memory_.size(), spill_.get()) == memory_.size();
    std::string().swap(memory_);
    if (!moved) return false;
  }
  return std::fwrite(text.data(), 1, text.size(), spill_.get()) == text.size();
}

bool HeldText::WriteTo(Output& output) {
  if (!spill_) {
    const bool written = output.Write(memory_);
    memory_.clear();
    return written;
  }
  // The file is gone once it is closed: one spilled text is one file.
  const FilePtr spill = std::move(spill_);
  if (std::fflush(spill.get()) != 0 || std::fseek(spill.get(), 0, SEEK_SET) != 0) return false;
  std::array<char, std::size_t{64} * 1024> block{};
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), spill.get());
    if (!output.Write(std::string_view(block.data(), got))) return false;
    if (got < block.size()) return std::ferror(spill.get()) == 0;
  }
}

JoinedGpxSink::JoinedGpxSink(Output& output, bool readsGpx10Layout)
    : output_(output), readsGpx10Layout_(readsGpx10Layout) {}

void JoinedGpxSink::StartDocument(std::string label) {
  ++documents_;
  label_ = std::move(label);
  depth_ = 0;
  sawWaypoint_ = false;
  rootEnded_ = false;
  blanks_.clear();
  carried_.clear();
  beforeWaypoints_.clear();
}

void JoinedGpxSink::Write(std::string_view bytes) {
  if (failure || bytes.empty()) return;
  if (!output_.Write(bytes)) failure = WriteFailure();
}

void JoinedGpxSink::WriteHeld() {
  if (failure || held_.Empty()) return;
  if (!held_.WriteTo(output_)) failure = WriteFailure();
}

void JoinedGpxSink::Refuse(std::string_view message,
                           std::initializer_list<std::string_view> values) {
  if (failure) return;
  Facts facts = FactsOf(FactCode::kNotJoinable, values);
  facts.Add(label_, true);
  failure = ParseFailure{ExitStatus::kNotJoinable, label_ + ": Error: " + std::string(message),
                         false, std::move(facts)};
}

void JoinedGpxSink::Text(std::string_view text) {
  while (!text.empty() && !failure) Piece(TakeTextPiece(text));
}

void JoinedGpxSink::Piece(std::string_view piece) {
  const bool tag = piece.front() == '<';
  const bool endTag = tag && piece.starts_with("</");
  const bool startTag = tag && !endTag && !piece.starts_with("<?") && !piece.starts_with("<!");
  if (startTag && depth_ == 0) {
    ReadRoot(piece);
    if (failure) return;
  }
  if (startTag) ++depth_;
  if (endTag && depth_ > 0) --depth_;
  const bool rootEnds = endTag && depth_ == 0;
  const bool blank = !tag && IsEscapedBlankText(piece);
  // A child of the root that GPX puts after the waypoints starts.
  const bool afterWaypoints = startTag && depth_ == 2 && !IsMetadata(TagName(piece));
  if (documents_ == 1) {
    FirstDocumentPiece(piece, blank, rootEnds, afterWaypoints);
  } else {
    LaterDocumentPiece(piece, blank, rootEnds, afterWaypoints);
  }
}

void JoinedGpxSink::FirstDocumentPiece(std::string_view piece, bool blank, bool rootEnds,
                                       bool afterWaypoints) {
  // Blanks wait for what follows them: before the root's end tag, or a
  // route or track, of a document without waypoints they belong to the
  // end, which the other documents' waypoints come before, where GPX puts
  // waypoints.
  if (holding_ || blank || rootEnds || afterWaypoints) {
    holding_ = holding_ || rootEnds || afterWaypoints;
    if (!held_.Append(piece)) failure = WriteFailure();
    return;
  }
  WriteHeld();
  Write(piece);
}

void JoinedGpxSink::LaterDocumentPiece(std::string_view piece, bool blank, bool rootEnds,
                                       bool afterWaypoints) {
  // After the root only the line end the run adds follows.
  if (rootEnded_) return;
  if (rootEnds) {
    rootEnded_ = true;
    return;
  }
  if (blank) {
    blanks_.append(piece);
    return;
  }
  // What stands there, as the message names it: a tag by its name, else text.
  const auto found = [piece] {
    if (piece.front() != '<') return std::string("text");
    return std::string(piece.starts_with("</") ? "</" : "<").append(TagName(piece)).append(">");
  };
  if (!sawWaypoint_) {
    blanks_.clear();
    // The metadata is left out. Anything else would be lost: text beside
    // it, and a route or track, refused at its end tag unless it holds a
    // waypoint, after which what follows it is refused as below.
    const bool text = piece.front() != '<';
    if (afterWaypoints) {
      beforeWaypoints_ = found();
    } else if (depth_ == 1 && (text || !beforeWaypoints_.empty())) {
      const std::string what = text ? found() : beforeWaypoints_;
      Refuse(
          "the document holds " + what + " before any waypoint" + std::string(kKeepsOnlyWaypoints),
          {"2", what});
    }
    return;
  }
  Refuse("the document holds " + found() + " after its first waypoint" +
             std::string(kKeepsOnlyWaypoints),
         {"3", found()});
}

void JoinedGpxSink::ReadRoot(std::string_view tag) {
  std::optional<std::string> version;
  std::vector<NamespaceDeclaration> namespaces;
  ForEachAttribute(tag, [&](const TagAttribute& attribute) {
    if (attribute.name == "version") version.emplace(attribute.value);
    if (IsNamespaceDeclaration(attribute.name)) {
      namespaces.push_back({std::string(attribute.name), std::string(attribute.value),
                            std::string(attribute.written)});
    }
  });
  if (documents_ == 1) {
    firstLabel_ = label_;
    firstVersion_ = std::move(version);
    firstNamespaces_ = std::move(namespaces);
    return;
  }
  if (version != firstVersion_) {
    std::string message = "the document " + VersionText(version) + " and " + firstLabel_ + " " +
                          VersionText(firstVersion_) +
                          ": a GPX document joined from several holds one version\n";
    const auto isGpx = [](const std::optional<std::string>& v, std::string_view number) {
      return v && *v == number;
    };
    const bool gpx10And11 = (isGpx(version, "1.0") && isGpx(firstVersion_, "1.1")) ||
                            (isGpx(version, "1.1") && isGpx(firstVersion_, "1.0"));
    const bool layoutJoins = gpx10And11 && !readsGpx10Layout_;
    if (layoutJoins) {
      message += "GPX_Version = 1.0 in the settings writes both in the GPX 1.0 layout\n";
    }
    Refuse(message, {"1", version.value_or(""), firstLabel_, firstVersion_.value_or(""),
                     layoutJoins ? "1" : "0"});
    return;
  }
  for (NamespaceDeclaration& declaration : namespaces) {
    const bool declared = std::any_of(
        firstNamespaces_.begin(), firstNamespaces_.end(), [&](const NamespaceDeclaration& first) {
          return first.name == declaration.name && first.value == declaration.value;
        });
    if (!declared) carried_.push_back(std::move(declaration));
  }
}

void JoinedGpxSink::Waypoint(const WaypointRecord& record, const WaypointNotes& /*notes*/) {
  if (failure) return;
  const std::string_view raw = record.rawText;
  if (documents_ == 1) {
    WriteHeld();
    holding_ = true;
    Write(raw);
    return;
  }
  sawWaypoint_ = true;
  Write(blanks_);
  blanks_.clear();
  if (carried_.empty()) {
    Write(raw);
    return;
  }
  // The declarations go into the `wpt` start tag, but for a name the tag
  // declares itself: an attribute stands once in a tag.
  const std::string_view tag = raw.substr(0, raw.find('>'));
  Write(tag);
  for (const NamespaceDeclaration& declaration : carried_) {
    bool own = false;
    ForEachAttribute(tag, [&](const TagAttribute& attribute) {
      own = own || attribute.name == declaration.name;
    });
    if (!own) Write(declaration.written);
  }
  Write(raw.substr(tag.size()));
}

std::optional<ParseFailure> JoinedGpxSink::Finish() {
  WriteHeld();
  return failure;
}

}  // namespace trailmark
