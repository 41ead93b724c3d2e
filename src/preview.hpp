// The preview: what a settings file does to the waypoints of a document, as
// a table on standard output, without writing the document.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"
#include "display.hpp"
#include "ini_settings.hpp"
#include "receiver.hpp"
#include "rewrite.hpp"
#include "selection.hpp"

namespace trailmark {

/// One waypoint as the preview shows it, every text unescaped.
struct PreviewRow {
  /// False for a waypoint without a `name` element; both names are empty.
  bool hasName = false;
  std::string oldName;
  std::string newName;
  std::string symbol;
  /// The new `desc`, or the new cache name when the waypoint has no `desc`.
  std::string description;
  /// The `<word>_Prefix` key that would give the waypoint a type letter,
  /// when its name format inserts one, it has cache data and there is no
  /// such setting; empty otherwise.
  std::string missingPrefixKey;
  /// True for a geocache (a waypoint with cache data), which a unit's
  /// limit counts; false for an additional waypoint.
  bool isCache = false;
  /// Why the run leaves the waypoint out (LeaveOut::kWritten: it writes it,
  /// with the texts above); a waypoint left out has no new name nor symbol,
  /// and its description says why (PreviewLeftOutText).
  LeaveOut leftOut = LeaveOut::kWritten;
};

/// What the selection of a preview's settings did, for its summary.
struct PreviewSelection {
  /// The number of caches `Keep_Nearest` keeps, if set.
  std::optional<std::size_t> nearest;
  /// The distance from `Home` of the farthest cache kept, in km.
  std::optional<double> farthestKm;
};

/// The description of a row left out for `reason`: "left out: REASON", or
/// for an additional waypoint that goes with its cache "left out with its
/// cache: REASON" (LeaveOutText).
std::string PreviewLeftOutText(LeaveOut reason, bool withItsCache,
                               std::optional<std::size_t> nearest);

/// A line of the preview naming the document whose rows follow it.
struct PreviewSection {
  /// The index of the document's first row (the rows of the next document
  /// when the document has none).
  std::size_t firstRow = 0;
  std::string title;
};

/// The preview of a run as data: what PreviewText shows.
struct Preview {
  /// Every waypoint in run order.
  std::vector<PreviewRow> rows;
  /// The lines naming each document, where there are several documents
  /// or an archive; none for a single plain document.
  std::vector<PreviewSection> sections;
  /// True when the settings number shared names (`Waypoint_Unique`).
  bool uniqueNames = false;
  /// The indexes of the inputs that hold no waypoint, in order.
  std::vector<std::size_t> emptyInputs;
  PreviewSelection selection;
};

/// Rewrites every waypoint of every document of `inputs` (each opened in
/// its turn; none gives no rows) with `settings`, in the order and with the
/// names of one `-t` run, and keeps each one's texts. The inputs, the
/// documents and the names a `-t` run would refuse end the run with the
/// messages and statuses of that run. The waypoints the run's selection
/// (SelectionOfRun into `receiver`, null for none, with the finds of
/// `foundLogs`) leaves out are rows too, neither rewritten nor given a name,
/// with the reason.
Preview PreviewInputs(SettingsList settings, const std::vector<std::unique_ptr<Input>>& inputs,
                      FoundLogs foundLogs = {}, const Receiver* receiver = nullptr);

/// The preview of a run made in the run's own pass (RunInputs with this as
/// its watcher): the rows as the run rewrites them, the sections of the
/// documents of `inputs`, and the inputs without waypoints, as
/// PreviewInputs gives them for a `-t` run.
class PreviewWatcher final : public WaypointWatcher {
 public:
  /// Watches a run of `inputs`, whose documents RunStarts lists (none open;
  /// each is opened and released again), as the run will read them.
  explicit PreviewWatcher(const std::vector<std::unique_ptr<Input>>& inputs);
  void RunStarts() override;
  void DocumentStarts() override;
  void Before(const WaypointRecord& record, RewriteContext& context) override;
  void After(const WaypointRecord& record) override;
  void LeftOut(const WaypointRecord& record, const Verdict& verdict,
               const Selection& selection) override;
  void Finished(const Selection& selection) override;
  /// What the run told, once it has ended.
  Preview Take();

 private:
  /// Per document in run order: the input it is of, and its section title
  /// (empty where the preview has no sections).
  const std::vector<std::unique_ptr<Input>>& inputs_;
  std::vector<std::size_t> documentInput_;
  std::vector<std::string> titles_;
  std::vector<std::size_t> firstRows_;
  std::size_t inputCount_ = 0;
  std::optional<bool> prefixInName_;
  bool uniqueNames_ = false;
  std::string word_;
  std::vector<PreviewRow> rows_;
  PreviewSelection selection_;
};

/// What the preview's summary counts of its rows.
struct PreviewCounts {
  std::size_t waypoints = 0;
  /// How many of them the selection leaves out, by LeaveOut (kWritten: the
  /// ones written). The counts below are of the waypoints written.
  std::array<std::size_t, kLeaveOutReasons> leftOut{};
  /// The geocaches among them (waypoints with cache data).
  std::size_t geocaches = 0;
  /// The names given to more than one waypoint, and how many waypoints
  /// carry them.
  std::size_t sharedNames = 0;
  std::size_t sharingWaypoints = 0;
  /// The waypoints left without a name.
  std::size_t unnamed = 0;
  /// The waypoints a type letter is missing for, and the keys that would
  /// give them one, in the order first met.
  std::size_t noTypeLetter = 0;
  std::vector<std::string> missingPrefixKeys;
  /// True when names are shared and the settings do not number them.
  bool suggestUnique = false;
};

/// A distance as the summary gives it: km with one decimal ("12.3").
std::string KilometresText(double km);

/// The counts of the preview's summary of `rows`.
PreviewCounts CountPreview(const std::vector<PreviewRow>& rows, bool uniqueNames);

/// The lines of the preview's summary of `rows`, without line ends: the
/// number of waypoints; where any is left out, how many and for each
/// reason how many ("N left out: A found, B beyond the nearest 500"), and
/// with `Keep_Nearest` how far the farthest cache kept is; of the waypoints
/// written, the names given to more than one waypoint and how many
/// waypoints carry them, the waypoints left without a name, the waypoints a
/// type letter is missing for, and, when names are shared and
/// `uniqueNames` is off, how to number them (CountPreview's counts).
std::vector<std::string> PreviewSummary(const std::vector<PreviewRow>& rows, bool uniqueNames,
                                        const DisplayColumns& display,
                                        const PreviewSelection& selection = {});

/// The preview of `rows`: a heading, one row per waypoint with the columns
/// aligned by their width, and the lines of PreviewSummary. With `columns`, every row
/// takes no more than that: each of the four columns is given an equal share
/// of the width, a column that needs less keeps its width and leaves the rest
/// to the others; a name or symbol cell wider than its column is cut and ends
/// in `…`, and the description is cut at the end of the row. A waypoint
/// left out, which has neither a new name nor a symbol, has the reason of
/// its description from the second column on.
/// Each of `sections` stands on a line of its own before its first row.
std::string PreviewText(const std::vector<PreviewRow>& rows, bool uniqueNames,
                        std::optional<std::size_t> columns, const DisplayColumns& display,
                        const std::vector<PreviewSection>& sections = {},
                        const PreviewSelection& selection = {});

/// The width of the terminal standard output is: as the terminal reports
/// it (platform::TerminalWidth), else from a positive `COLUMNS`; none when standard output is not a
/// terminal or neither gives a width.
std::optional<std::size_t> TerminalColumns();

/// `trailmark --preview settings.ini [INPUT...]`: rewrites every waypoint of
/// every document of the inputs (standard input when there is none), in the
/// order and with the names of one run, and prints PreviewText, cut to the
/// terminal's width when standard output is a terminal. A single plain
/// document has no section line; otherwise each document gets one, with the
/// name a target directory would give it and where it comes from. Returns
/// 0; the settings, the inputs, the documents and the names a `-t` run
/// would refuse fail with the messages and statuses of that run, and then
/// nothing is printed.
int PreviewSettings(const std::string& settingsPath, const std::vector<std::string>& inputPaths);

}  // namespace trailmark
