// Which waypoints a run writes: the leave-out keys (found, unavailable,
// archived, cache types), the caches nearest to home the unit can hold, and
// the finds a unit has logged. One rule for the run, the preview and every
// kind of output; a left-out cache takes its additional waypoints with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "archive.hpp"
#include "coordinates.hpp"
#include "ini_settings.hpp"
#include "medium.hpp"
#include "receiver.hpp"
#include "rewrite.hpp"
#include "status.hpp"
#include "visits.hpp"
#include "waypoint.hpp"

namespace trailmark {

/// The keys of the selection and the word that turns a leave-out key on (in
/// any case; `No` and every other value leave it off).
inline constexpr std::string_view kLeaveOutFoundKey = "Leave_Out_Found";
inline constexpr std::string_view kLeaveOutUnavailableKey = "Leave_Out_Unavailable";
inline constexpr std::string_view kLeaveOutArchivedKey = "Leave_Out_Archived";
inline constexpr std::string_view kLeaveOutTypesKey = "Leave_Out_Types";
inline constexpr std::string_view kHomeKey = "Home";
inline constexpr std::string_view kKeepNearestKey = "Keep_Nearest";
inline constexpr std::string_view kFoundLogsKey = "Found_Logs";
inline constexpr std::string_view kLeaveOutOn = "Yes";
inline constexpr std::string_view kLeaveOutOff = "No";
/// The value of kKeepNearestKey and kFoundLogsKey that names the receiver
/// the run writes into (in any case).
inline constexpr std::string_view kReceiverValue = "Receiver";

/// Every key of the selection, in the order the manual gives them.
inline constexpr std::array<std::string_view, 7> kSelectionKeys = {
    kLeaveOutFoundKey, kLeaveOutUnavailableKey, kLeaveOutArchivedKey, kLeaveOutTypesKey,
    kHomeKey,          kKeepNearestKey,         kFoundLogsKey};

/// Why a waypoint is not written; kWritten for one that is. The order is
/// the order in which the reasons are tried, and counted.
enum class LeaveOut : std::uint8_t {
  kWritten,
  kFoundOnUnit,
  kFound,
  kArchived,
  kUnavailable,
  kType,
  kBeyondNearest,
};
inline constexpr std::size_t kLeaveOutReasons = 7;

/// What `value` of a leave-out key says: true for kLeaveOutOn.
bool IsLeaveOutOn(std::string_view value);

/// The cache-type words of a kLeaveOutTypesKey value: the words between
/// its commas, blanks around them taken off, empty ones dropped.
std::vector<std::string_view> LeaveOutTypeWords(std::string_view value);

/// What kKeepNearestKey says: a number of caches, or kReceiverValue.
using KeepNearest = std::variant<std::size_t, std::monostate>;

/// The value of kKeepNearestKey read: a whole number above 0 (blanks
/// around it allowed), or kReceiverValue as std::monostate; none for any
/// other value.
std::optional<KeepNearest> ReadKeepNearest(std::string_view value);

/// The selection keys of a run's settings, as they stand.
struct SelectionSettings {
  bool leaveOutFound = false;
  bool leaveOutUnavailable = false;
  bool leaveOutArchived = false;
  /// The words of kLeaveOutTypesKey, `A`-`Z` folded.
  std::vector<std::string> leaveOutTypes;
  std::optional<std::string> home;
  std::optional<std::string> keepNearest;
  std::optional<std::string> foundLogs;

  /// True when a key asks for any selection: a leave-out key on, or
  /// kKeepNearestKey or kFoundLogsKey set. Otherwise the run writes every
  /// waypoint, byte for byte as without the keys.
  bool Any() const;
  /// True when kFoundLogsKey names the receiver the run writes into.
  bool FoundLogsOfReceiver() const;
  /// True when kKeepNearestKey takes its number from the receiver.
  bool KeepNearestOfReceiver() const;
};

/// Reads the selection keys of `settings`.
SelectionSettings ReadSelectionSettings(const SettingsList& settings);

/// The failure of status 18 that ends a run whose selection cannot be
/// followed, its message's line ends included: kKeepNearestKey that is no
/// number nor kReceiverValue (kKeepNearestUnread), set without kHomeKey
/// (kKeepNearestWithoutHome), or with a kHomeKey that is no point
/// ParseCoordinates reads (kHomeUnread); none when there is none of these.
/// The values are written as they stand.
std::optional<ParseFailure> SelectionProblem(const SelectionSettings& settings);

/// The finds a run reads from a visits or logs file (kFoundLogsKey), and
/// what it says of them.
struct FoundLogs {
  /// The codes of the caches found, upper case.
  std::unordered_set<std::string> codes;
  /// The warning of the records skipped, with its line end; empty when
  /// none was.
  std::string warning;
  /// The warning's facts (kVisitsSkipped).
  Facts warningFacts{};
};

/// The finds in `bytes`, the file `label` (as messages name it): the
/// refusal of ReadVisitsFile as a failure of status 18 ("Error reading
/// found logs: LABEL\n" and the reason), else the finds and, for skipped
/// records, "Warning: N records of LABEL are no visit (no code or time,
/// cut off, or an unknown log type) and were skipped\n" ("1 record ... is").
std::variant<FoundLogs, ParseFailure> FoundLogsOf(std::string_view bytes, std::string_view label);

/// Where kFoundLogsKey `value` (a path) points, read from the settings file
/// at `settingsPath`: `value` itself when absolute, else beside the
/// settings file.
std::string FoundLogsPath(std::string_view value, std::string_view settingsPath);

/// The finds of the file or folder `path` of `medium` that the settings
/// name: a visits or logs file, or a unit's root (the folder holding its
/// `Garmin` folder), whose `Garmin/geocache_logs.xml` is read where it has
/// one, else its `Garmin/geocache_visits.txt` (both hold the same visits); a
/// root with neither holds no find. `path` is followed where it is a link,
/// as an input file is, and named in messages as it is written; what is
/// found in a root is read as it stands. At most kVisitsFileLimit bytes are
/// read, of a regular file only, never through a link found in a root.
/// Failures of status 18, "Error reading found logs: PATH\n" and why:
/// nothing there, a folder without a `Garmin` folder, a logs or visits file
/// in it that is a link, a pipe or a device ("It is a link or no regular
/// file, which is not read."), a file larger than the limit or that cannot
/// be read, and those of FoundLogsOf.
std::variant<FoundLogs, ParseFailure> ReadFoundLogsAt(Medium& medium, const std::string& path);

/// The finds a run reads for `settings` (its kFoundLogsKey), whose
/// settings file is `settingsPath`, into `receiver` (null for none): none
/// without the key; the receiver's (ReadReceiverFoundLogs) for
/// kReceiverValue; else the file or folder the path names (FoundLogsPath),
/// each read from `medium`.
/// Writes the warning of skipped records on standard error. Ends the run
/// with status 18 on SelectionProblem, for kReceiverValue without a
/// receiver, and on every failure of ReadFoundLogsAt.
FoundLogs FoundLogsOfRun(const SelectionSettings& settings, std::string_view settingsPath,
                         const Receiver* receiver, Medium& medium);

/// The number of caches kKeepNearestKey = kReceiverValue keeps for a run
/// into `receiver` (null for none): the most geocaches LimitsOf gives for
/// its model. Ends the run with status 18 without a receiver, for a memory
/// card and for a model without a number in the table.
std::size_t ReceiverGeocaches(const Receiver* receiver);

/// The finds of `receiver` on `medium`: the first of the visits files its
/// device file declares (Receiver::visitsFiles) that the medium holds, each
/// component found in any case and no link followed, else those of its root
/// as ReadFoundLogsAt reads a root; the failures of ReadFoundLogsAt, a
/// declared file that is a link, a pipe or a device among them: what the
/// unit logged is never taken for nothing.
std::variant<FoundLogs, ParseFailure> ReadReceiverFoundLogs(Medium& medium,
                                                            const Receiver& receiver);

/// A waypoint's verdict: whether it is written, and whether a cache that is
/// has the found state `Found` by a find the unit logged.
struct Verdict {
  LeaveOut leaveOut = LeaveOut::kWritten;
  bool loggedFound = false;
  /// For an additional waypoint left out with its cache, the reason is the
  /// cache's.
  bool withItsCache = false;
};

/// The selection of one run over all its documents, judged waypoint by
/// waypoint in the run's one order. Caches are told apart by their whole
/// code (`GC1234` and `OC1234` are two). An additional waypoint belongs to
/// the cache its `gsak:Parent` names, else to the cache of its own code, else
/// to the cache whose code it carries after its two-character prefix
/// (`PK1WA7Z` for `GC1WA7Z`), and shares that cache's verdict; one whose
/// cache is not among the caches before it (among all caches, with
/// kKeepNearestKey) is written, and so is one whose code after the prefix
/// is that of several caches of which some are written and some left out.
/// A cache met again (the same code in two inputs) gets its first verdict.
class Selection {
 public:
  /// A selection that writes everything.
  Selection() = default;
  /// The selection `settings` ask for, with the finds of `foundLogs` and,
  /// for kKeepNearestKey, the `nearest` caches to keep, measured from
  /// `home`.
  Selection(const SelectionSettings& settings, FoundLogs foundLogs,
            std::optional<std::size_t> nearest, std::optional<Coordinates> home);

  /// False when every waypoint is written as it is.
  bool Active() const { return active_; }
  /// True when the caches must be surveyed (Survey, Settle) before the
  /// first verdict: the nearest are known only once all are.
  bool NeedsSurvey() const { return nearest_.has_value(); }
  /// Notes the code, coordinates and state of a waypoint, for the survey
  /// pass over every waypoint of the run in its order.
  void Survey(const WaypointRecord& record);
  /// Ends the survey: the caches beyond the nearest get their verdict.
  void Settle();

  /// The verdict of the next waypoint of the run, and counts it.
  Verdict Judge(const WaypointRecord& record);

  /// The waypoints judged and how many of them each reason left out
  /// (indexed by LeaveOut; kWritten counts those written).
  std::size_t Judged() const { return judged_; }
  const std::array<std::size_t, kLeaveOutReasons>& Counts() const { return counts_; }
  /// The number of caches kKeepNearestKey keeps, if set.
  const std::optional<std::size_t>& Nearest() const { return nearest_; }
  /// The distance in km from home of the farthest cache kept, once
  /// settled; none without kKeepNearestKey or when none is kept.
  const std::optional<double>& FarthestKm() const { return farthestKm_; }

 private:
  struct Cache {
    double distanceKm = 0;
    LeaveOut leaveOut = LeaveOut::kWritten;
    bool loggedFound = false;
  };
  // The cache of the code `code`, if met.
  std::optional<std::uint32_t> Find(std::string_view code) const;
  // The cache an additional waypoint of the code `code` belongs to, if
  // met: the cache of that code; else, unless `byParent` (the code its
  // gsak:Parent gives), the first cache whose code shares the part after
  // the two-character prefix, as long as all such caches are written or
  // all left out.
  std::optional<std::uint32_t> CacheOfAdditional(std::string_view code, bool byParent) const;
  // The cache of `record` (a waypoint with cache data), made and judged by
  // its state where it is new.
  std::uint32_t CacheOf(const WaypointRecord& record);
  // Whether the type word of `record` is one left out.
  bool TypeLeftOut(const WaypointRecord& record);

  bool active_ = false;
  SelectionSettings settings_;
  FoundLogs foundLogs_;
  std::optional<std::size_t> nearest_;
  std::optional<Coordinates> home_;
  bool surveyed_ = false;
  std::vector<Cache> caches_;
  /// The code of each cache (empty for none), and the caches by the hash
  /// of their code after its two-character prefix, which a cache shares with
  /// its additional waypoints.
  std::vector<std::string> codes_;
  HashedPlaces bySuffix_;
  /// The cache of each waypoint with cache data in the survey's order.
  std::vector<std::uint32_t> occurrences_;
  std::size_t nextOccurrence_ = 0;
  std::size_t judged_ = 0;
  std::array<std::size_t, kLeaveOutReasons> counts_{};
  std::optional<double> farthestKm_;
  std::string word_;
  std::string code_;
};

/// The selection of a run with `settings`, into `receiver` (null for
/// none), with the finds of `foundLogs`: one that writes everything when no
/// key asks for a selection. Ends the run with status 18 on
/// SelectionProblem and as ReceiverGeocaches does.
Selection SelectionOfRun(const SettingsList& settings, const Receiver* receiver,
                         FoundLogs foundLogs);

/// The survey of a run or preview that keeps the nearest caches: every
/// waypoint of every document of `inputs` read once, in the run's order
/// and in `layout`, the one the run reads each document in, so that the
/// survey meets the waypoints the run meets (the GPX 1.0 layout has no
/// place for some), for Selection::Survey, then Selection::Settle; each
/// input is then left to be read again from its start (Input::Rewind). The
/// failures of the inputs and documents end the run as the run's own
/// reading ends it (LabelledFailure).
void SurveyInputs(const std::vector<std::unique_ptr<Input>>& inputs, Selection& selection,
                  GpxLayout layout);

/// How the preview and the run's notice name a reason: "found", "found on
/// the unit", "unavailable", "archived", "of a type left out", "beyond the
/// nearest N" (`nearest` N).
std::string LeaveOutText(LeaveOut reason, std::optional<std::size_t> nearest);

/// The run's one line on standard error when it left out any waypoint:
/// "Left out N of M waypoints: A found, B archived, ...\n" (each reason
/// that left out any, in LeaveOut's order), with its facts (kLeftOut); an
/// empty text when none was.
Message LeftOutNotice(const Selection& selection);

struct RewriteContext;

/// What a run tells of each document and waypoint as it reads them, for a
/// caller that shows them: the preview made in the same pass as the
/// outputs.
class WaypointWatcher {
 public:
  WaypointWatcher() = default;
  WaypointWatcher(const WaypointWatcher&) = delete;
  WaypointWatcher& operator=(const WaypointWatcher&) = delete;
  virtual ~WaypointWatcher() = default;
  /// The run begins reading its inputs: called once its settings and its
  /// selection are read, before any input is opened, so that a failure of
  /// the settings comes before any input's turn.
  virtual void RunStarts() = 0;
  /// A document of the run begins, in the order the run reads them.
  virtual void DocumentStarts() = 0;
  /// `record`, which the run writes, as read, before `context` rewrites it.
  virtual void Before(const WaypointRecord& record, RewriteContext& context) = 0;
  /// The same record as rewritten.
  virtual void After(const WaypointRecord& record) = 0;
  /// `record`, which `selection` leaves out for `verdict`.
  virtual void LeftOut(const WaypointRecord& record, const Verdict& verdict,
                       const Selection& selection) = 0;
  /// The run has read every input with `selection`.
  virtual void Finished(const Selection& selection) = 0;
};

}  // namespace trailmark
