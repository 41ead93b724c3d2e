#include "layout.hpp"

#include <cstring>
#include <optional>

#include "mem_str.hpp"

namespace trailmark {

namespace {

// The value of the attribute `name`, or null.
const char* AttributeValue(const char** attributes, std::string_view name) {
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (name == a[0]) return a[1];
  }
  return nullptr;
}

// The part of a qualified name after its prefix.
std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The prefix a namespace declaration `attribute` declares (empty for the
// default namespace), or none for another attribute.
std::optional<std::string_view> DeclaredPrefix(std::string_view attribute) {
  constexpr std::string_view kXmlns = "xmlns";
  if (!attribute.starts_with(kXmlns)) return std::nullopt;
  attribute.remove_prefix(kXmlns.size());
  if (attribute.empty()) return attribute;
  if (attribute.front() != ':') return std::nullopt;
  return attribute.substr(1);
}

}  // namespace

bool IsGpx11Root(const char* name, const char** attributes) {
  if (std::strcmp(name, "gpx") != 0) return false;
  if (const char* space = AttributeValue(attributes, "xmlns")) return space == kGpx11Namespace;
  const char* version = AttributeValue(attributes, "version");
  return version != nullptr && std::string_view(version) == "1.1";
}

std::string Gpx10SchemaLocation(std::string_view value) {
  std::string out;
  std::size_t tokens = 0;
  bool locationOfGpx11 = false;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t start = value.find_first_not_of(kXmlBlanks, at);
    out.append(value.substr(at, start - at));
    if (start == std::string_view::npos) break;
    std::size_t end = value.find_first_of(kXmlBlanks, start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view token = value.substr(start, end - start);
    if (locationOfGpx11) {
      out.append(kGpx10Schema);
      locationOfGpx11 = false;
    } else if (tokens % 2 == 0 && token == kGpx11Namespace) {
      out.append(kGpx10Namespace);
      locationOfGpx11 = true;
    } else {
      out.append(token);
    }
    ++tokens;
    at = end;
  }
  return out;
}

// What a child of an element of the GPX structure becomes.
enum class Gpx10Layout::Action : std::uint8_t {
  kKeep,    // written, its children read as the rule's kind
  kDrop,    // left out with all its content
  kUnwrap,  // its tags left out, its children read as the rule's kind
  kLink,    // the first link: `url` and `urlname`; dropped after a url or link
  kUrl,     // a url or urlname of the element's own: kept, later links dropped
  kRename,  // the first of its name is written as the rule's new name
  kEmail,   // an author's email, written as `id@domain`
};

// One rule: a child named `name` (any other child when empty) of an element
// read as `parent`.
struct Gpx10Layout::Rule {
  Kind parent;
  std::string_view name;
  Action action;
  Kind kind = Kind::kPassed;
  const char* renamed = nullptr;
};

const Gpx10Layout::Rule* Gpx10Layout::RuleFor(Kind parent, std::string_view name) {
  // GPX 1.0 places every element of a 1.1 waypoint (`wpt`, `rtept`, `trkpt`)
  // in the same order but `link` and `extensions`, and has the url and the
  // elements of other namespaces of `rte` and `trk` where 1.1 has their link
  // and extensions, so these take the place of what they become. GPX 1.0
  // allows elements of other namespaces only at the end of `gpx`, after the
  // last track, not among the elements `metadata` becomes: what `metadata`
  // holds beyond them has no place and is dropped; so has what `trkseg`
  // holds beyond its points, and the `type` of a route or track.
  static constexpr Rule kRules[] = {
      {Kind::kRoot, "metadata", Action::kUnwrap, Kind::kMetadata},
      {Kind::kRoot, "wpt", Action::kKeep, Kind::kPoint},
      {Kind::kRoot, "rte", Action::kKeep, Kind::kPath},
      {Kind::kRoot, "trk", Action::kKeep, Kind::kPath},
      {Kind::kRoot, "extensions", Action::kUnwrap, Kind::kExtensions},
      {Kind::kMetadata, "author", Action::kUnwrap, Kind::kAuthor},
      {Kind::kMetadata, "link", Action::kLink, Kind::kLink},
      {Kind::kMetadata, "url", Action::kUrl},
      {Kind::kMetadata, "urlname", Action::kUrl},
      {Kind::kMetadata, "copyright", Action::kDrop},
      {Kind::kMetadata, "extensions", Action::kDrop},
      {Kind::kAuthor, "name", Action::kRename, Kind::kRenamed, "author"},
      {Kind::kAuthor, "email", Action::kEmail},
      {Kind::kAuthor, {}, Action::kDrop},
      {Kind::kPoint, "link", Action::kLink, Kind::kLink},
      {Kind::kPoint, "url", Action::kUrl},
      {Kind::kPoint, "urlname", Action::kUrl},
      {Kind::kPoint, "extensions", Action::kUnwrap, Kind::kExtensions},
      {Kind::kPath, "link", Action::kLink, Kind::kLink},
      {Kind::kPath, "url", Action::kUrl},
      {Kind::kPath, "urlname", Action::kUrl},
      {Kind::kPath, "type", Action::kDrop},
      {Kind::kPath, "extensions", Action::kUnwrap, Kind::kExtensions},
      {Kind::kPath, "rtept", Action::kKeep, Kind::kPoint},
      {Kind::kPath, "trkseg", Action::kKeep, Kind::kSegment},
      {Kind::kSegment, "trkpt", Action::kKeep, Kind::kPoint},
      {Kind::kSegment, "extensions", Action::kDrop},
      {Kind::kLink, "text", Action::kRename, Kind::kRenamed, "urlname"},
      {Kind::kLink, {}, Action::kDrop},
  };
  for (const Rule& rule : kRules) {
    if (rule.parent == parent && (rule.name == name || rule.name.empty())) return &rule;
  }
  return nullptr;
}

void Gpx10Layout::Push(Kind kind, bool handedOn, const char* renamed) {
  Frame& frame = open_.emplace_back();
  frame.kind = kind;
  frame.handedOn = handedOn;
  frame.renamed = renamed;
}

void Gpx10Layout::Declare(const char** attributes) {
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (const auto prefix = DeclaredPrefix(a[0])) {
      const std::string_view value = a[1];
      declarations_.push_back(Declaration{
          std::string(*prefix), value.empty() || value == documentNamespace_, open_.size()});
    }
  }
}

bool Gpx10Layout::InDocumentNamespace(std::string_view name, const char** attributes) const {
  const std::size_t colon = name.find(':');
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (DeclaredPrefix(a[0]) == prefix) {
      const std::string_view value = a[1];
      return value.empty() || value == documentNamespace_;
    }
  }
  for (auto d = declarations_.rbegin(); d != declarations_.rend(); ++d) {
    if (d->prefix == prefix) return d->document;
  }
  // No default namespace is no namespace; a prefix bound nowhere names
  // none the layout can tell, and its element stays.
  return prefix.empty();
}

void Gpx10Layout::Drop() {
  blanks_.clear();
  dropped_ = 1;
}

void Gpx10Layout::FlushBlanks() {
  if (blanks_.empty()) return;
  out_.Characters(blanks_);
  blanks_.clear();
}

void Gpx10Layout::WriteElement(std::string_view blanks, const char* name, std::string_view text) {
  if (!blanks.empty()) out_.Characters(blanks);
  const char* noAttributes[] = {nullptr};
  out_.StartElement(name, noAttributes);
  if (!text.empty()) out_.Characters(text);
  out_.EndElement(name);
}

void Gpx10Layout::StartRoot(const char* name, const char** attributes) {
  std::size_t count = 0;
  while (attributes[2 * count] != nullptr) ++count;
  // The values are all in place before any is pointed to, since the vector
  // of them must not grow after that.
  std::vector<std::string> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view attribute = attributes[2 * i];
    const std::string_view value = attributes[2 * i + 1];
    if (attribute == "version") {
      values[i] = "1.0";
    } else if (attribute == "xmlns" && value == kGpx11Namespace) {
      values[i] = kGpx10Namespace;
    } else if (LocalName(attribute) == "schemaLocation") {
      values[i] = Gpx10SchemaLocation(value);
    } else {
      values[i] = value;
    }
  }
  std::vector<const char*> written;
  written.reserve(2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    written.push_back(attributes[2 * i]);
    written.push_back(values[i].c_str());
  }
  written.push_back(nullptr);
  out_.StartElement(name, written.data());
  if (const char* space = AttributeValue(attributes, "xmlns")) documentNamespace_ = space;
  Push(Kind::kRoot, true);
  Declare(attributes);
}

void Gpx10Layout::StartElement(const char* name, const char** attributes) {
  if (dropped_ > 0) {
    ++dropped_;
    return;
  }
  if (open_.empty()) {
    StartRoot(name, attributes);
    return;
  }
  Frame& parent = open_.back();
  if (parent.kind == Kind::kPassed || parent.kind == Kind::kRenamed) {
    out_.StartElement(name, attributes);
    Push(Kind::kPassed, true);
    return;
  }
  // What an element's extensions hold takes its place, where GPX 1.0
  // allows elements of other namespaces only.
  if (parent.kind == Kind::kExtensions && InDocumentNamespace(name, attributes)) {
    Drop();
    return;
  }
  const Rule* rule = RuleFor(parent.kind, name);
  switch (rule != nullptr ? rule->action : Action::kKeep) {
    case Action::kUrl:
      parent.linked = true;
      [[fallthrough]];
    case Action::kKeep:
      FlushBlanks();
      if (parent.carried.empty()) {
        out_.StartElement(name, attributes);
      } else {
        attributes_.clear();
        for (const char** a = attributes; a[0] != nullptr; ++a) attributes_.push_back(*a);
        for (std::size_t i = 0; i < parent.carried.size(); i += 2) {
          if (AttributeValue(attributes, parent.carried[i]) != nullptr) continue;
          attributes_.push_back(parent.carried[i].c_str());
          attributes_.push_back(parent.carried[i + 1].c_str());
        }
        attributes_.push_back(nullptr);
        out_.StartElement(name, attributes_.data());
      }
      Push(rule != nullptr ? rule->kind : Kind::kPassed, true);
      if (rule != nullptr && rule->kind != Kind::kPassed) Declare(attributes);
      return;
    case Action::kDrop:
      Drop();
      return;
    case Action::kUnwrap: {
      std::string blanks;
      blanks.swap(blanks_);
      Push(rule->kind, false);
      Declare(attributes);
      open_.back().blanks = std::move(blanks);
      if (rule->kind != Kind::kExtensions) return;
      for (const char** a = attributes; a[0] != nullptr; a += 2) {
        if (!DeclaredPrefix(a[0])) continue;
        open_.back().carried.emplace_back(a[0]);
        open_.back().carried.emplace_back(a[1]);
      }
      return;
    }
    case Action::kLink: {
      if (parent.linked) {
        Drop();
        return;
      }
      parent.linked = true;
      std::string blanks;
      blanks.swap(blanks_);
      if (const char* href = AttributeValue(attributes, "href")) {
        WriteElement(blanks, "url", href);
      }
      Push(Kind::kLink, false);
      open_.back().blanks = std::move(blanks);
      return;
    }
    case Action::kRename: {
      if (parent.renamedChild) {
        Drop();
        return;
      }
      parent.renamedChild = true;
      if (!parent.blanks.empty()) out_.Characters(parent.blanks);
      const char* noAttributes[] = {nullptr};
      out_.StartElement(rule->renamed, noAttributes);
      Push(rule->kind, true, rule->renamed);
      return;
    }
    case Action::kEmail: {
      const char* id = AttributeValue(attributes, "id");
      const char* domain = AttributeValue(attributes, "domain");
      if (id != nullptr && domain != nullptr) {
        scratch_.assign(id).append("@").append(domain);
        WriteElement(parent.blanks, "email", scratch_);
      }
      Drop();
      return;
    }
  }
}

void Gpx10Layout::EndElement(const char* name) {
  if (dropped_ > 0) {
    --dropped_;
    return;
  }
  const Frame& frame = open_.back();
  if (frame.handedOn) {
    FlushBlanks();
    out_.EndElement(frame.renamed != nullptr ? frame.renamed : name);
  } else {
    blanks_.clear();
  }
  while (!declarations_.empty() && declarations_.back().depth == open_.size()) {
    declarations_.pop_back();
  }
  open_.pop_back();
}

void Gpx10Layout::Characters(std::string_view text) {
  if (dropped_ > 0 || open_.empty()) return;
  switch (open_.back().kind) {
    case Kind::kPassed:
    case Kind::kRenamed:
      out_.Characters(text);
      return;
    case Kind::kLink:
    case Kind::kAuthor:
      // Only blanks stand between their children: GPX 1.1 gives them no text.
      return;
    case Kind::kRoot:
    case Kind::kMetadata:
    case Kind::kPoint:
    case Kind::kPath:
    case Kind::kSegment:
    case Kind::kExtensions:
      break;
  }
  if (!IsXmlBlankText(text)) {
    FlushBlanks();
    out_.Characters(text);
    return;
  }
  if (blanks_.size() + text.size() > kHeldBlanks) FlushBlanks();
  blanks_.append(text);
}

}  // namespace trailmark
