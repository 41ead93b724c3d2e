/*
 * Decides which waypoints a run writes and which it leaves out, from the settings, the finds
 * logged on a unit and the state of each record. Each geocache gets a place, an index shared by
 * `caches_` and `codes_`, and `bySuffix_` leads from the shared part of a code to those places.
 * With a survey, Survey notes the place of each geocache record, Settle cuts down to the nearest,
 * and Judge takes the noted places in turn, so the second read must bring the same records in the
 * same order. Without one, Judge enters caches as it meets them. The readers of visits hand
 * failures back as values; FoundLogsOfRun, SelectionOfRun and SurveyInputs end the process with
 * them.
 */
#include "selection.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ascii.hpp"
#include "display.hpp"
#include "mem_str.hpp"
#include "platform.hpp"
#include "receiver_limits.hpp"

namespace trailmark {

namespace {

// The code a waypoint's name gives, upper case, into `code`.
void CodeOf(std::string_view name, std::string& code) {
  name = TrimmedBlanks(name);
  // The buffer is the caller's and is used again for each record, so `name` must not be a view
  // into `code`. Only ASCII letters change: ` gc1wa7z ` gives `GC1WA7Z`.
  code.clear();
  for (const char c : name) code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
}

// The part of a code that a cache and its additional waypoints share: all
// but its two-character prefix (`1WA7Z` of `GC1WA7Z` and of `PK1WA7Z`).
std::string_view SharedPart(std::string_view code) {
  // A code of two characters or fewer stands for itself, so that short codes do not all share an
  // empty part.
  return code.size() > 2 ? code.substr(2) : code;
}

// The value of the attribute `name` in the start tag the raw text of a
// waypoint begins with, as written there; none without one.
std::optional<std::string_view> StartTagAttribute(std::string_view raw, std::string_view name) {
  // Without a `>` the search gives npos and the whole text is taken as the tag.
  const std::string_view tag = raw.substr(0, raw.find('>'));
  // For `lat` in `<wpt lat="47.1">` the name is at 5 and the `=` at 8, so the value runs from 10
  // up to the quote at 14.
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t value = at + name.size();
    // The name counts only after a space and before `="`, which rules out a match inside a longer
    // name or a value. The bounds are tested first, as both neighbours are then indexed.
    if (at == 0 || tag[at - 1] != ' ' || value + 1 >= tag.size() || tag[value] != '=' ||
        tag[value + 1] != '"') {
      continue;
    }
    const std::size_t end = tag.find('"', value + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(value + 2, end - value - 2);
  }
  return std::nullopt;
}

ParseFailure FoundLogsFailure(std::string_view label, std::string_view reason) {
  // The label and the reason go into the text and, unjoined, into the facts.
  return ParseFailure{
      ExitStatus::kSelection,
      "Error reading found logs: " + std::string(label) + "\n" + std::string(reason) + "\n", false,
      FactsOf(FactCode::kFoundLogsUnreadable, {label, reason})};
}

// The kinds of entry a file of visits is looked for among: every one but a
// folder, so that one that is a link, a pipe or a device is refused rather
// than taken for missing.
constexpr std::initializer_list<EntryKind> kVisitsFileKinds = {EntryKind::kFile, EntryKind::kLink,
                                                               EntryKind::kOther};

// The finds of the regular file at `path` of `medium`, named `shown` in
// messages: at most kVisitsFileLimit bytes, no link followed.
std::variant<FoundLogs, ParseFailure> ReadVisitsAt(Medium& medium, const std::string& path,
                                                   const std::string& shown) {
  MediumFile file = medium.ReadFile(path, kVisitsFileLimit);
  if (auto* bytes = std::get_if<std::string>(&file)) return FoundLogsOf(*bytes, shown);
  switch (std::get<FileRefusal>(file)) {
    case FileRefusal::kNotRegular:
      return FoundLogsFailure(shown, "It is a link or no regular file, which is not read.");
    case FileRefusal::kTooLarge:
      // The shift by 20 turns the limit from bytes into whole MiB.
      return FoundLogsFailure(shown, "It is larger than " + std::to_string(kVisitsFileLimit >> 20) +
                                         " MiB, which no visits or logs file is.");
    case FileRefusal::kUnreadable:
      break;
  }
  return FoundLogsFailure(shown, "It cannot be read.");
}

// The finds of the file or folder `path` of `medium`, named `shown` in
// messages, as ReadFoundLogsAt reads them, but that `path` is not followed
// where it is a link.
std::variant<FoundLogs, ParseFailure> FoundLogsAt(Medium& medium, const std::string& path,
                                                  const std::string& shown) {
  const std::optional<EntryKind> kind = medium.KindOf(path);
  // `shown` is used in the messages instead of `path`, since the two differ once a link has been
  // followed.
  if (!kind) return FoundLogsFailure(shown, "There is no file or folder of that name.");
  // Links and devices go this way too, so that ReadVisitsAt can answer with its own reason for
  // them.
  if (*kind != EntryKind::kFolder) return ReadVisitsAt(medium, path, shown);
  // A unit's root: its Garmin folder holds the visits, and both files the
  // same ones where it has both.
  const auto entries = medium.List(path);
  const MediumEntry* garmin =
      entries ? FindEntry(*entries, "Garmin", {EntryKind::kFolder}) : nullptr;
  // A folder that cannot be listed ends here as well, with the same message as one without a
  // Garmin folder.
  if (garmin == nullptr) {
    return FoundLogsFailure(shown,
                            "It is a folder without a Garmin folder, so no unit's root, and no "
                            "visits or logs file.");
  }
  const std::string garminPath = medium.Join(path, garmin->name);
  const auto files = medium.List(garminPath);
  // From here on the folder counts as a unit's root, so a Garmin folder that cannot be listed, or
  // that holds neither file, means no finds and not a failure.
  if (!files) return FoundLogs{};
  const MediumEntry* found = FindEntry(*files, "geocache_logs.xml", kVisitsFileKinds);
  // The text file is looked for only where the XML file is missing; the two are never merged.
  if (found == nullptr) found = FindEntry(*files, "geocache_visits.txt", kVisitsFileKinds);
  if (found == nullptr) return FoundLogs{};
  // Both paths are built from the names as the medium lists them, one below the path that is read
  // and one below the path shown in messages.
  return ReadVisitsAt(medium, medium.Join(garminPath, found->name),
                      medium.Join(medium.Join(shown, garmin->name), found->name));
}

}  // namespace

bool IsLeaveOutOn(std::string_view value) {
  // Blanks around the value and the case of its letters do not matter; every other value, an empty
  // one included, means off.
  return EqualsFolded(TrimmedBlanks(value), kLeaveOutOn);
}

// Splits at commas and drops words that are empty or blank: `Event, ,Virtual` gives `Event` and
// `Virtual`. The words are views into `value` and are valid only as long as its text.
std::vector<std::string_view> LeaveOutTypeWords(std::string_view value) {
  std::vector<std::string_view> words;
  while (!value.empty()) {
    const std::size_t comma = std::min(value.find(','), value.size());
    const std::string_view word = TrimmedBlanks(value.substr(0, comma));
    if (!word.empty()) words.push_back(word);
    // The last word has no comma behind it, and removing a prefix longer than the view is
    // undefined, hence the minimum.
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return words;
}

// Gives the empty alternative for the receiver's own number, the number itself for digits, and
// none for a value it cannot read. Signs, fractions and zero are refused; leading zeros are not,
// so `0020` is 20.
std::optional<KeepNearest> ReadKeepNearest(std::string_view value) {
  value = TrimmedBlanks(value);
  if (EqualsFolded(value, kReceiverValue)) return KeepNearest{std::monostate{}};
  // Nine digits at most keep the number at or below 999999999, which fits even a 32-bit size, so
  // the sum below cannot overflow.
  if (value.empty() || value.size() > 9) return std::nullopt;
  std::size_t number = 0;
  for (const char c : value) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  if (number == 0) return std::nullopt;
  return KeepNearest{number};
}

bool SelectionSettings::Any() const {
  // Home alone selects nothing and is not asked for here. Found_Logs alone does count, because a
  // logged find is reported in the verdict even where no waypoint is left out.
  return leaveOutFound || leaveOutUnavailable || leaveOutArchived || !leaveOutTypes.empty() ||
         keepNearest.has_value() || foundLogs.has_value();
}

bool SelectionSettings::FoundLogsOfReceiver() const {
  return foundLogs && EqualsFolded(TrimmedBlanks(*foundLogs), kReceiverValue);
}

bool SelectionSettings::KeepNearestOfReceiver() const {
  if (!keepNearest) return false;
  // An unreadable value answers false here; SelectionProblem is what reports it.
  const auto read = ReadKeepNearest(*keepNearest);
  return read && std::holds_alternative<std::monostate>(*read);
}

// Collects the values without judging them; SelectionProblem does that later. A text setting that
// holds only blanks is treated as if it were missing.
SelectionSettings ReadSelectionSettings(const SettingsList& settings) {
  SelectionSettings read;
  const auto on = [&](std::string_view key) {
    const auto value = GetSetting(settings, key);
    return value && IsLeaveOutOn(*value);
  };
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto value = GetSetting(settings, key);
    if (!value || TrimmedBlanks(*value).empty()) return std::nullopt;
    return std::string(TrimmedBlanks(*value));
  };
  read.leaveOutFound = on(kLeaveOutFoundKey);
  read.leaveOutUnavailable = on(kLeaveOutUnavailableKey);
  read.leaveOutArchived = on(kLeaveOutArchivedKey);
  if (const auto types = GetSetting(settings, kLeaveOutTypesKey)) {
    for (const std::string_view word : LeaveOutTypeWords(*types)) {
      read.leaveOutTypes.push_back(Folded(word));
    }
  }
  read.home = text(kHomeKey);
  read.keepNearest = text(kKeepNearestKey);
  read.foundLogs = text(kFoundLogsKey);
  return read;
}

std::optional<ParseFailure> SelectionProblem(const SelectionSettings& settings) {
  // Only Keep_Nearest can raise a problem, so a Home that cannot be read goes unreported while
  // nothing is measured from it. SelectionOfRun relies on these checks when it dereferences both
  // parsed values.
  if (!settings.keepNearest) return std::nullopt;
  const auto failure = [](std::string message, FactCode code, const std::string& value) {
    return ParseFailure{ExitStatus::kSelection, std::move(message), false, FactsOf(code, {value})};
  };
  if (!ReadKeepNearest(*settings.keepNearest)) {
    return failure("Error: Keep_Nearest = " + *settings.keepNearest +
                       " is neither a number of caches nor Receiver\n",
                   FactCode::kKeepNearestUnread, *settings.keepNearest);
  }
  if (!settings.home) {
    return failure("Error: Keep_Nearest = " + *settings.keepNearest +
                       " needs Home, the point the nearest caches are measured from\n",
                   FactCode::kKeepNearestWithoutHome, *settings.keepNearest);
  }
  if (!ParseCoordinates(*settings.home)) {
    return failure("Error: Home = " + *settings.home +
                       " is no point this program reads; write it as N 47° 22.500 E 008° 32.400 "
                       "or 47.375, 8.54\n",
                   FactCode::kHomeUnread, *settings.home);
  }
  return std::nullopt;
}

// Damaged records do not fail the reading: the readable finds are kept and the number skipped goes
// into a warning. Only a refusal of the whole file becomes a failure.
std::variant<FoundLogs, ParseFailure> FoundLogsOf(std::string_view bytes, std::string_view label) {
  auto read = ReadVisitsFile(bytes);
  if (auto* refusal = std::get_if<std::string>(&read)) return FoundLogsFailure(label, *refusal);
  VisitsReading& reading = std::get<VisitsReading>(read);
  FoundLogs logs;
  for (std::string& code : reading.found) logs.codes.insert(std::move(code));
  if (reading.damaged > 0) {
    // The wording follows the number: 1 gives `1 record of X is no visit` and `was skipped`, 3
    // gives `3 records of X are no visit` and `were skipped`.
    logs.warning = "Warning: " + std::to_string(reading.damaged) +
                   (reading.damaged == 1 ? " record of " : " records of ") + std::string(label) +
                   (reading.damaged == 1 ? " is" : " are") +
                   " no visit (no code or time, cut off, or an unknown log type) and " +
                   (reading.damaged == 1 ? "was" : "were") + " skipped\n";
    logs.warningFacts = FactsOf(FactCode::kVisitsSkipped, {std::to_string(reading.damaged), label});
  }
  return logs;
}

std::string FoundLogsPath(std::string_view value, std::string_view settingsPath) {
  // A path is absolute when it starts with a separator, or with a letter, a colon and a separator.
  const bool absolute = (!value.empty() && platform::IsPathSeparator(value[0])) ||
                        (value.size() > 2 && IsAsciiLetter(value[0]) && value[1] == ':' &&
                         platform::IsPathSeparator(value[2]));
  if (absolute) return std::string(value);
  const std::string_view name = platform::LastPathComponent(settingsPath);
  // A relative path is taken from the settings file's folder, not from the working folder:
  // `visits.txt` named in `conf/my.ini` becomes `conf/visits.txt`.
  return std::string(settingsPath.substr(0, settingsPath.size() - name.size())).append(value);
}

std::variant<FoundLogs, ParseFailure> ReadFoundLogsAt(Medium& medium, const std::string& path) {
  // The path the settings name is followed as an input's is; only what is
  // found below it is read as it stands.
  if (medium.KindOf(path) != EntryKind::kLink) return FoundLogsAt(medium, path, path);
  // The target is what gets read, while messages keep the path as the settings give it.
  const std::optional<std::string> followed = platform::ResolvedPath(path);
  if (!followed) return FoundLogsFailure(path, "There is no file or folder of that name.");
  return FoundLogsAt(medium, *followed, path);
}

std::variant<FoundLogs, ParseFailure> ReadReceiverFoundLogs(Medium& medium,
                                                            const Receiver& receiver) {
  // The first file the device file declares that the medium holds, each
  // component found as FAT finds names, in any case; no link is followed,
  // and one that stands where the file is declared is refused.
  for (const std::string& declared : receiver.visitsFiles) {
    // The walk starts again at the root for each declared file, as the last one may have stopped
    // partway down.
    std::string path = receiver.root;
    std::string_view rest = declared;
    bool found = true;
    while (found && !rest.empty()) {
      const std::size_t end = std::min(rest.find('/'), rest.size());
      const std::string_view name = rest.substr(0, end);
      // The name is cut off before the lookup because an empty `rest` marks the last component.
      // For `Garmin/geocache_visits.txt` the first round wants a folder and the second a file.
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const auto entries = medium.List(path);
      const MediumEntry* entry = !entries       ? nullptr
                                 : rest.empty() ? FindEntry(*entries, name, kVisitsFileKinds)
                                                : FindEntry(*entries, name, {EntryKind::kFolder});
      found = entry != nullptr;
      if (found) path = medium.Join(path, entry->name);
    }
    // A file that is found settles the matter: if it cannot be read, that failure is returned and
    // no later declaration is tried.
    if (found) return ReadVisitsAt(medium, path, path);
  }
  // With none of the declared files present, the usual names in the Garmin folder are tried.
  return FoundLogsAt(medium, receiver.root, receiver.root);
}

FoundLogs FoundLogsOfRun(const SelectionSettings& settings, std::string_view settingsPath,
                         const Receiver* receiver, Medium& medium) {
  if (!settings.foundLogs) return {};
  // The other settings are checked first, so that a bad Keep_Nearest ends the run before any
  // visits are read.
  if (const auto problem = SelectionProblem(settings)) {
    FatalPrintable(problem->status, problem->message, problem->facts);
  }
  std::variant<FoundLogs, ParseFailure> read;
  if (settings.FoundLogsOfReceiver()) {
    // The receiver is dereferenced right after this, so the call must end the process.
    if (receiver == nullptr) {
      Fatal(ExitStatus::kSelection,
            "Error: Found_Logs = Receiver reads the finds logged on the receiver the run writes "
            "into, and this run writes into none\n",
            FactsOf(FactCode::kFoundLogsWithoutReceiver));
    }
    read = ReadReceiverFoundLogs(medium, *receiver);
  } else {
    read = ReadFoundLogsAt(medium, FoundLogsPath(*settings.foundLogs, settingsPath));
  }
  if (auto* failure = std::get_if<ParseFailure>(&read)) {
    FatalPrintable(failure->status, failure->message, failure->facts);
  }
  FoundLogs logs = std::move(std::get<FoundLogs>(read));
  // Skipped records are only warned of; the run goes on with the finds that were read.
  if (!logs.warning.empty()) WriteStandardError(DisplayColumns().PrintableLines(logs.warning));
  return logs;
}

// The number Keep_Nearest = Receiver stands for. It returns only for a unit whose model has a
// number of geocaches in the limits table; no receiver, a bare card and an unknown model each end
// the run with their own message.
std::size_t ReceiverGeocaches(const Receiver* receiver) {
  constexpr std::string_view kStart = "Error: Keep_Nearest = Receiver ";
  constexpr std::string_view kNumber = "; write a number, such as Keep_Nearest = 2000\n";
  if (receiver == nullptr) {
    Fatal(ExitStatus::kSelection,
          std::string(kStart) +
              "keeps as many caches as the receiver the run writes into shows, and this run "
              "writes into none" +
              std::string(kNumber),
          FactsOf(FactCode::kKeepNearestWithoutReceiver));
  }
  const DisplayColumns display;
  if (receiver->card) {
    Fatal(ExitStatus::kSelection,
          std::string(kStart) + "finds no model on " + display.Printable(receiver->root) +
              ", a memory card without a device file" + std::string(kNumber),
          FactsOf(FactCode::kKeepNearestOfCard, {receiver->root}));
  }
  const auto limits = LimitsOf(receiver->model);
  // A model can be in the table and still have no number of geocaches, so both are tested.
  if (!limits || !limits->geocaches) {
    const std::string model = receiver->model.empty() ? std::string("unit without a model name")
                                                      : display.Printable(receiver->model);
    Fatal(ExitStatus::kSelection,
          std::string(kStart) + "finds no number of geocaches for the " + model +
              " in the table of the units' limits" + std::string(kNumber),
          FactsOf(FactCode::kKeepNearestNoNumber, {receiver->model}));
  }
  return *limits->geocaches;
}

Selection SelectionOfRun(const SettingsList& settings, const Receiver* receiver,
                         FoundLogs foundLogs) {
  const SelectionSettings read = ReadSelectionSettings(settings);
  if (!read.Any()) return Selection();
  if (const auto problem = SelectionProblem(read)) {
    FatalPrintable(problem->status, problem->message, problem->facts);
  }
  std::optional<std::size_t> nearest;
  std::optional<Coordinates> home;
  if (read.keepNearest) {
    const KeepNearest keep = *ReadKeepNearest(*read.keepNearest);
    const auto* number = std::get_if<std::size_t>(&keep);
    // The receiver is asked only when the setting gives no number, so a run into a plain folder
    // works with `Keep_Nearest = 2000`.
    nearest = number != nullptr ? *number : ReceiverGeocaches(receiver);
    home = ParseCoordinates(*read.home);
  }
  return Selection(read, std::move(foundLogs), nearest, home);
}

Selection::Selection(const SelectionSettings& settings, FoundLogs foundLogs,
                     std::optional<std::size_t> nearest, std::optional<Coordinates> home)
    : active_(settings.Any()),
      settings_(settings),
      foundLogs_(std::move(foundLogs)),
      nearest_(nearest),
      home_(home) {}

std::optional<std::uint32_t> Selection::Find(std::string_view code) const {
  // The hash covers only the shared part, so GC1234 and OC1234 have the same one and the whole
  // codes must be compared. This lets one index serve both this lookup and the one by shared part.
  return bySuffix_.Find(Hash32(SharedPart(code)),
                        [&](std::uint32_t place) { return codes_[place] == code; });
}

std::optional<std::uint32_t> Selection::CacheOfAdditional(std::string_view code,
                                                          bool byParent) const {
  if (const auto exact = Find(code)) return exact;
  // A parent that is named outright is matched by its full code only; guessing by the shared part
  // is for codes taken from the waypoint's own name.
  if (byParent) return std::nullopt;
  // The caches whose code shares the part after the prefix: GC1234 and
  // OC1234 both for PK1234. The first of them unless they differ in
  // whether they are written, where the waypoint cannot tell which is its
  // own and is written.
  const std::string_view shared = SharedPart(code);
  std::optional<std::uint32_t> first;
  bool written = false;
  bool leftOut = false;
  // The callback returns false throughout so that the search goes on to every candidate instead of
  // stopping at the first. It also compares the shared parts, since different ones can have equal
  // hashes.
  bySuffix_.Find(Hash32(shared), [&](std::uint32_t place) {
    if (SharedPart(codes_[place]) != shared) return false;
    if (!first || place < *first) first = place;
    (caches_[place].leaveOut == LeaveOut::kWritten ? written : leftOut) = true;
    return false;
  });
  // With GC1234 left out and OC1234 written, PK1234 gets no cache and is written. With both left
  // out it takes the reason of the one met first.
  if (written && leftOut) return std::nullopt;
  return first;
}

bool Selection::TypeLeftOut(const WaypointRecord& record) {
  // Without types to leave out, the formatting of the record's type is saved.
  if (settings_.leaveOutTypes.empty()) return false;
  GetFormattedCacheType(record, word_);
  return std::any_of(settings_.leaveOutTypes.begin(), settings_.leaveOutTypes.end(),
                     [&](const std::string& type) { return EqualsFolded(type, word_); });
}

// Gives the place of the record's cache and enters it if it is new. A code already known returns
// its first place, so the first record decides for all later ones, and a cache that occurs twice
// takes up one of the nearest.
std::uint32_t Selection::CacheOf(const WaypointRecord& record) {
  CodeOf(SpanText(record, &WaypointRecord::nameSpan), code_);
  // A cache without a code shares nothing: it is a cache of its own.
  if (!code_.empty()) {
    if (const auto known = Find(code_)) return *known;
  }
  Cache cache;
  // Looked up by the upper-case code from CodeOf, and kept even when finds are not left out,
  // because Judge passes it on.
  cache.loggedFound = !code_.empty() && foundLogs_.codes.contains(code_);
  const bool symbolFound =
      FoundStateOf(SpanText(record, &WaypointRecord::symSpan)) == FoundState::kFound;
  // The first reason that applies is the one counted: a cache that is both logged on the unit and
  // archived counts as found on the unit.
  if (settings_.leaveOutFound && cache.loggedFound) {
    cache.leaveOut = LeaveOut::kFoundOnUnit;
  } else if (settings_.leaveOutFound && symbolFound) {
    cache.leaveOut = LeaveOut::kFound;
  } else if (settings_.leaveOutArchived && record.archived) {
    cache.leaveOut = LeaveOut::kArchived;
  } else if (settings_.leaveOutUnavailable && !record.available) {
    cache.leaveOut = LeaveOut::kUnavailable;
  } else if (TypeLeftOut(record)) {
    cache.leaveOut = LeaveOut::kType;
  }
  if (nearest_ && home_) {
    const auto lat = StartTagAttribute(record.rawText, "lat");
    const auto lon = StartTagAttribute(record.rawText, "lon");
    const auto at = lat && lon ? CoordinatesOf(*lat, *lon) : std::nullopt;
    // A cache without coordinates is no nearer than any other.
    cache.distanceKm = at ? DistanceKm(*home_, *at) : 1e9;
  }
  // The place is the index the next two lines fill; both vectors must grow together.
  const auto place = static_cast<std::uint32_t>(caches_.size());
  caches_.push_back(cache);
  codes_.push_back(code_);
  // A cache without a code stays out of the index, so no other waypoint can be matched to it.
  if (!code_.empty()) bySuffix_.Insert(Hash32(SharedPart(code_)), place);
  return place;
}

void Selection::Survey(const WaypointRecord& record) {
  if (!record.hasCacheData) return;
  // Repeated records are noted too, one entry for each geocache record, or Judge would fall out of
  // step with the list.
  occurrences_.push_back(CacheOf(record));
}

void Selection::Settle() {
  // Set before the early return, so that Judge uses the noted places even when there is no number
  // to cut to.
  surveyed_ = true;
  if (!nearest_) return;
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t i = 0; i < caches_.size(); ++i) {
    // Caches already left out are no candidates and use up none of the number.
    if (caches_[i].leaveOut == LeaveOut::kWritten) candidates.push_back(i);
  }
  // Nearest first; of two at the same distance the one met first.
  const auto nearer = [&](std::uint32_t a, std::uint32_t b) {
    // The index breaks ties because nth_element keeps no order among equals; without it the choice
    // at the cut could vary.
    return caches_[a].distanceKm < caches_[b].distanceKm ||
           (caches_[a].distanceKm == caches_[b].distanceKm && a < b);
  };
  if (candidates.size() > *nearest_) {
    const auto cut = candidates.begin() + static_cast<std::ptrdiff_t>(*nearest_);
    // A full sort is not needed, only the split at the cut. With 5 candidates and a number of 3,
    // those at positions 3 and 4 are then marked as beyond the nearest.
    std::nth_element(candidates.begin(), cut, candidates.end(), nearer);
    for (auto it = cut; it != candidates.end(); ++it)
      caches_[*it].leaveOut = LeaveOut::kBeyondNearest;
    candidates.resize(*nearest_);
  }
  for (const std::uint32_t i : candidates) {
    // Stays unset when no candidate is left.
    farthestKm_ = std::max(farthestKm_.value_or(0), caches_[i].distanceKm);
  }
}

// Must be called once for each waypoint, in reading order, as it moves through the noted places
// and counts. An inactive selection gives the default verdict and counts nothing.
Verdict Selection::Judge(const WaypointRecord& record) {
  Verdict verdict;
  if (!active_) return verdict;
  ++judged_;
  if (record.hasCacheData) {
    // Past the end of the noted places, or without a survey, the cache is looked up or entered on
    // the spot.
    const std::uint32_t place = surveyed_ && nextOccurrence_ < occurrences_.size()
                                    ? occurrences_[nextOccurrence_++]
                                    : CacheOf(record);
    verdict.leaveOut = caches_[place].leaveOut;
    verdict.loggedFound = caches_[place].loggedFound;
  } else if (TypeLeftOut(record)) {
    verdict.leaveOut = LeaveOut::kType;
  } else {
    const std::string_view parent = SpanText(record, &WaypointRecord::parentSpan);
    const bool byParent = !TrimmedBlanks(parent).empty();
    // The parent's code is preferred; the waypoint's own name is used only when the parent is
    // empty or blank.
    CodeOf(byParent ? parent : SpanText(record, &WaypointRecord::nameSpan), code_);
    if (!code_.empty()) {
      // Only caches entered so far can be found. If there is none, the verdict stays at its
      // default.
      if (const auto place = CacheOfAdditional(code_, byParent)) {
        verdict.leaveOut = caches_[*place].leaveOut;
        verdict.withItsCache = verdict.leaveOut != LeaveOut::kWritten;
      }
    }
  }
  // Written waypoints are counted as well, which lets LeftOutNotice work out the rest by
  // subtraction.
  ++counts_[static_cast<std::size_t>(verdict.leaveOut)];
  return verdict;
}

namespace {

void SurveyWaypoint(WaypointRecord& record, NewlineKind /*newline*/, void* userData) {
  // The pointer is the selection that SurveyInputs hands to the parser.
  static_cast<Selection*>(userData)->Survey(record);
}

}  // namespace

// Without pass-through text and rewriting, a read of a document costs
// about what the parser takes.
void SurveyInputs(const std::vector<std::unique_ptr<Input>>& inputs, Selection& selection,
                  GpxLayout layout) {
  const bool severalInputs = inputs.size() > 1;
  // The order of the inputs counts: the run must read them in this same order to match the noted
  // places.
  for (const auto& input : inputs) {
    input->Open();
    if (auto failure = input->Rewind()) Fatal(failure->status, failure->message, failure->facts);
    auto failure = ForEachDocument(*input, [&](const InputDocument& document) {
      return LabelledFailure(TryParseXML(document.bytes, SurveyWaypoint, nullptr, &selection,
                                         kDefaultChunkSize, layout)
                                 .failure,
                             document, severalInputs);
    });
    if (failure) FatalPrintable(failure->status, failure->message, failure->facts);
    // Set back to the start again, since the run reads the same input a second time.
    if (auto again = input->Rewind()) Fatal(again->status, again->message, again->facts);
    input->Release();
  }
  // Only after the last input, as the nearest are chosen across all of them together.
  selection.Settle();
}

// `nearest` is used for the last reason alone, where a missing number shows as 0.
std::string LeaveOutText(LeaveOut reason, std::optional<std::size_t> nearest) {
  switch (reason) {
    case LeaveOut::kWritten:
      return "written";
    case LeaveOut::kFoundOnUnit:
      return "found on the unit";
    case LeaveOut::kFound:
      return "found";
    case LeaveOut::kArchived:
      return "archived";
    case LeaveOut::kUnavailable:
      return "unavailable";
    case LeaveOut::kType:
      return "of a type left out";
    case LeaveOut::kBeyondNearest:
      return "beyond the nearest " + std::to_string(nearest.value_or(0));
  }
  return {};
}

Message LeftOutNotice(const Selection& selection) {
  const auto& counts = selection.Counts();
  const std::size_t written = counts[static_cast<std::size_t>(LeaveOut::kWritten)];
  const std::size_t left = selection.Judged() - written;
  // An empty message tells the caller that there is nothing to say.
  if (left == 0) return {};
  const std::optional<std::size_t> nearest = selection.Nearest();
  Message notice{
      "Left out " + std::to_string(left) + " of " + std::to_string(selection.Judged()) +
          " waypoints:",
      FactsOf(FactCode::kLeftOut, {std::to_string(left), std::to_string(selection.Judged()),
                                   nearest ? std::to_string(*nearest) : std::string()})};
  bool first = true;
  // Starts behind the count of the written ones. Two found and one archived of ten give `Left out
  // 3 of 10 waypoints: 2 found, 1 archived`.
  for (std::size_t i = 1; i < kLeaveOutReasons; ++i) {
    // Added before the test for zero, so that each reason keeps its position among the facts while
    // the text skips the empty ones.
    notice.facts.Add(std::to_string(counts[i]));
    if (counts[i] == 0) continue;
    notice.text.append(first ? " " : ", ").append(std::to_string(counts[i])).append(" ");
    notice.text.append(LeaveOutText(static_cast<LeaveOut>(i), nearest));
    first = false;
  }
  notice.text.append("\n");
  return notice;
}

}  // namespace trailmark
