// One GPX document joined from the documents of a run: the first document's
// text up to its first waypoint (or its first route or track), the
// waypoints of every document in run order, then the rest of the first
// document's text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"
#include "platform.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// Text held back until the end of a run: in memory up to kHeldInMemory
/// bytes, beyond that in a temporary file that is gone once it is closed,
/// so that holding a first document's routes and tracks costs no more
/// memory than a waypoint does.
class HeldText {
 public:
  static constexpr std::size_t kHeldInMemory = std::size_t{1} << 20;

  /// Adds `text`; false when the temporary file cannot be written.
  bool Append(std::string_view text);
  /// Writes what is held to `output` and holds nothing after; false when a
  /// write or a read of the temporary file fails.
  bool WriteTo(Output& output);
  bool Empty() const { return memory_.empty() && !spill_; }

 private:
  std::string memory_;
  FilePtr spill_;
};

/// Writes the documents a run hands over one after another into one GPX
/// document into an Output. The first document gives the declaration, the
/// root and everything around the waypoints; every later one gives its
/// waypoints only, each after the blanks that stand before it in its own
/// document, its metadata left out. The waypoints of the later documents
/// follow the first document's last waypoint, or, in a first document
/// without waypoints, come before its first child of the root that GPX puts
/// after them (a route, a track, extensions), so that they stand where GPX
/// puts waypoints. A later document is refused with status 17 (in
/// `failure`, by its label) when its root's `version` differs from the
/// first's, or when it holds anything but its metadata, waypoints and
/// blanks, which the join would lose: a route or track before any waypoint
/// (at its end tag) or after its first waypoint. The namespaces its root
/// declares that the first root does not (or with another value) are
/// declared on each of its waypoints, so that their names keep their
/// meaning under the first root.
class JoinedGpxSink final : public DocumentSink {
 public:
  /// Writes into `output`, which stays the caller's. `readsGpx10Layout`:
  /// the run already reads GPX 1.1 documents in the GPX 1.0 layout, so a
  /// refusal of two versions does not suggest it.
  JoinedGpxSink(Output& output, bool readsGpx10Layout);

  /// Starts the next document, named `label` in messages (its file, or its
  /// archive and member). The first document started frames the output.
  void StartDocument(std::string label);
  void Text(std::string_view text) override;
  void Waypoint(const WaypointRecord& record, const WaypointNotes& notes) override;
  void End() override {}
  /// Writes the first document's text after its last waypoint (or, without
  /// waypoints, from the blanks before its first route, track or other
  /// child of the root after the metadata, else its root's end tag): the output then
  /// has the whole document, the caller commits it. Returns `failure`.
  std::optional<ParseFailure> Finish();

 private:
  /// One piece of the text outside waypoints: a whole tag or a run of
  /// escaped text.
  void Piece(std::string_view piece);
  /// `afterWaypoints`: the piece starts a child of the root that GPX puts
  /// after the waypoints (anything but the metadata).
  void FirstDocumentPiece(std::string_view piece, bool blank, bool rootEnds, bool afterWaypoints);
  void LaterDocumentPiece(std::string_view piece, bool blank, bool rootEnds, bool afterWaypoints);
  void ReadRoot(std::string_view tag);
  void Refuse(std::string_view message, std::initializer_list<std::string_view> values);
  void Write(std::string_view bytes);
  void WriteHeld();

  /// A namespace declaration of a root: `xmlns` or `xmlns:PREFIX`, its
  /// value, and the attribute as written (` name="value"`, escaped).
  struct NamespaceDeclaration {
    std::string name;
    std::string value;
    std::string written;
  };

  Output& output_;
  bool readsGpx10Layout_;
  std::size_t documents_ = 0;

  // What the first document gives the others.
  std::string firstLabel_;
  std::optional<std::string> firstVersion_;
  std::vector<NamespaceDeclaration> firstNamespaces_;
  /// The first document's text since its last waypoint that is written
  /// only once it is known what follows: before its next waypoint, or at
  /// the end.
  HeldText held_;
  /// The first document has met a waypoint, a child of the root that GPX
  /// puts after the waypoints, or its root's end tag: all its text is held
  /// from then on.
  bool holding_ = false;

  // The document being read.
  std::string label_;
  std::size_t depth_ = 0;
  bool sawWaypoint_ = false;
  bool rootEnded_ = false;
  /// A later document's blanks since its last piece of other text: written
  /// before its next waypoint.
  std::string blanks_;
  /// The namespace declarations of a later root that the first root lacks:
  /// each of the document's waypoints takes them.
  std::vector<NamespaceDeclaration> carried_;
  /// A later document's child of the root before its first waypoint that
  /// is not its metadata, as a message names it (`<trk>`); empty for none.
  std::string beforeWaypoints_;
};

}  // namespace trailmark
