// The GPX 1.0 layout of a GPX 1.1 document, as Garmin's geocache reader
// expects it: the elements that GPX 1.1 wraps in `metadata`, `link` and
// `extensions` placed where GPX 1.0 puts them. The layout works on a
// parser's events before the reader serializes them, so the reader builds
// its waypoint records, and their spans, from the 1.0 layout directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trailmark {

/// The layout a run writes its documents in.
enum class GpxLayout : std::uint8_t {
  kInput,  ///< the layout of the input, element for element
  kGpx10,  ///< a GPX 1.1 document in the GPX 1.0 layout; any other as it is
};

inline constexpr std::string_view kGpx10Namespace = "http://www.topografix.com/GPX/1/0";
inline constexpr std::string_view kGpx11Namespace = "http://www.topografix.com/GPX/1/1";
/// The schema location of GPX 1.0 that the written root names.
inline constexpr std::string_view kGpx10Schema = "http://www.topografix.com/GPX/1/0/gpx.xsd";

/// True when the root element `name` with `attributes` (the parser's array
/// of names and values, ended by a null) starts a GPX 1.1 document: a `gpx`
/// whose default namespace is GPX 1.1's, or which declares none and has
/// `version="1.1"`.
bool IsGpx11Root(const char* name, const char** attributes);

/// `value`, an `xsi:schemaLocation` list of namespace and location pairs,
/// with the pair of GPX 1.1 made that of GPX 1.0; the other pairs and the
/// blanks between all of them stay as they are.
std::string Gpx10SchemaLocation(std::string_view value);

/// Where the layout hands on the document it writes, as the events of a
/// parser: names and attributes as the parser gives them, text unescaped.
class LayoutEvents {
 public:
  virtual void StartElement(const char* name, const char** attributes) = 0;
  virtual void EndElement(const char* name) = 0;
  virtual void Characters(std::string_view text) = 0;

 protected:
  LayoutEvents() = default;
  ~LayoutEvents() = default;
  LayoutEvents(const LayoutEvents&) = default;
  LayoutEvents& operator=(const LayoutEvents&) = default;
};

/// Turns the events of a GPX 1.1 document, from its root's start tag to its
/// end tag, into those of the same document in the GPX 1.0 layout, handed on
/// to `out` as they come. It holds only the open elements, the blanks since
/// the last tag (handed on once they pass kHeldBlanks bytes) and the blanks
/// before an open `link` or `author`, never an element's content, so it
/// streams in the memory of the deepest path of the document.
///
/// The root gets the namespace and the version of GPX 1.0 and the 1.0 schema
/// location. The children of `metadata` become children of `gpx`: `author`
/// its `name` as `author` and its `email` as `email` (`id@domain`), the first
/// `link` `url` and `urlname`; `copyright`, further links, the author's link
/// and the `extensions` of `metadata` are dropped. In `wpt`, `rtept`,
/// `trkpt`, `rte` and `trk` the first `link` becomes `url` (its `href`) and
/// `urlname` (its first `text`) where it stands, unless the element has a
/// `url` or `urlname` of its own; further links and a link's `type` are
/// dropped. The children of `extensions` take its place in those elements
/// and in `gpx`, each with the namespace declarations of the `extensions`
/// start tag it does not make itself, but for those in the document's own
/// namespace or in none (unprefixed under no default namespace of another,
/// or under a prefix bound to the document's), which GPX 1.0 has no place
/// for there and which are dropped: an extension's `desc` never stands
/// beside the element's own. The `extensions` of `trkseg` and the `type` of
/// `rte` and `trk` are dropped. The blanks before a tag that is dropped or
/// left out are dropped with it.
class Gpx10Layout {
 public:
  /// The most blanks held between two tags, but for the piece of text that
  /// passes it: a longer run of them is handed on as it comes.
  static constexpr std::size_t kHeldBlanks = 4096;

  /// Hands on to `out`, which must outlive the layout.
  explicit Gpx10Layout(LayoutEvents& out) : out_(out) {}

  void StartElement(const char* name, const char** attributes);
  void EndElement(const char* name);
  void Characters(std::string_view text);

 private:
  /// What the children and the text of an open element are read as.
  enum class Kind : std::uint8_t {
    kPassed,      ///< handed on as they are, never looked into
    kRoot,        ///< `gpx`
    kMetadata,    ///< taking its place in `gpx`
    kAuthor,      ///< the author of `metadata`, written as `author` and `email`
    kPoint,       ///< `wpt`, `rtept`, `trkpt`
    kPath,        ///< `rte`, `trk`
    kSegment,     ///< `trkseg`
    kExtensions,  ///< taking its place in its parent
    kLink,        ///< the first link, written as `url` and `urlname`
    kRenamed,     ///< written under another name, content handed on as it is
  };
  enum class Action : std::uint8_t;
  struct Rule;
  struct Frame {
    Kind kind = Kind::kPassed;
    /// False for an element whose tags are left out.
    bool handedOn = true;
    /// The name its end tag is written with, when not its own.
    const char* renamed = nullptr;
    /// A `url`, `urlname` or `link` child was met: later links are dropped.
    bool linked = false;
    /// The child it renames (a link's `text`, an author's `name`) was met.
    bool renamedChild = false;
    /// For a link or an author, whose tags are left out: the blanks that
    /// stood before it, written before each element it gives.
    std::string blanks;
    /// For `extensions`, whose tags are left out: the namespace
    /// declarations of its start tag, names and values one after the other,
    /// which each child taking its place declares, so that its names keep
    /// their meaning.
    std::vector<std::string> carried;
  };

  /// A namespace declaration of an open element the layout looks into:
  /// its prefix (empty for the default namespace), whether it names the
  /// document's own namespace or none, and the depth of the element.
  struct Declaration {
    std::string prefix;
    bool document = false;
    std::size_t depth = 0;
  };

  static const Rule* RuleFor(Kind parent, std::string_view name);
  void StartRoot(const char* name, const char** attributes);
  void Push(Kind kind, bool handedOn, const char* renamed = nullptr);
  /// Notes the namespace declarations among `attributes` of the element
  /// just pushed.
  void Declare(const char** attributes);
  /// Whether the element `name` with `attributes` is in the document's
  /// namespace or in none, by its own declarations and those in scope.
  bool InDocumentNamespace(std::string_view name, const char** attributes) const;
  void Drop();
  void FlushBlanks();
  /// Writes `<name>text</name>` after `blanks`.
  void WriteElement(std::string_view blanks, const char* name, std::string_view text);

  LayoutEvents& out_;
  std::vector<Frame> open_;
  /// The root's default namespace (GPX 1.1's, or empty for none).
  std::string documentNamespace_;
  std::vector<Declaration> declarations_;
  /// Nonzero inside a dropped element: the depth below it.
  std::size_t dropped_ = 0;
  /// The blanks since the last tag inside an element of the GPX structure,
  /// held until the next tag says whether it is written.
  std::string blanks_;
  std::string scratch_;
  std::vector<const char*> attributes_;
};

}  // namespace trailmark
