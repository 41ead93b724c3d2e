#include "preview.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "archive.hpp"
#include "format.hpp"
#include "mem_str.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "rewrite.hpp"
#include "status.hpp"
#include "waypoint.hpp"

namespace trailmark {

namespace {

constexpr std::string_view kSeparator = "  ";
constexpr std::array<std::string_view, 4> kHeadings = {"old name", "new name", "symbol",
                                                       "description"};

// Ends a name or symbol cell that was cut to fit its column.
constexpr std::string_view kCutMarker = "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS

// The columns each of `needs` gets of `room`: a column that needs no more
// than an equal share of what the others leave keeps what it needs; the
// columns that need more share the rest equally, the leftmost taking the
// odd columns.
template <std::size_t N>
std::array<std::size_t, N> Shares(const std::array<std::size_t, N>& needs, std::size_t room) {
  std::array<std::size_t, N> given{};
  std::array<bool, N> settled{};
  std::size_t open = N;
  for (bool changed = true; changed && open > 0;) {
    changed = false;
    const std::size_t share = room / open;
    for (std::size_t i = 0; i < N; ++i) {
      if (settled[i] || needs[i] > share) continue;
      given[i] = needs[i];
      room -= needs[i];
      settled[i] = true;
      --open;
      changed = true;
    }
  }
  if (open == 0) return given;
  const std::size_t share = room / open;
  std::size_t odd = room % open;
  for (std::size_t i = 0; i < N; ++i) {
    if (settled[i]) continue;
    given[i] = share;
    if (odd > 0) {
      ++given[i];
      --odd;
    }
  }
  return given;
}

// Cuts a Printable `cell` wider than `columns` so that it ends in the marker
// and takes no more than that.
void CutCell(std::string& cell, std::size_t columns, const DisplayColumns& display) {
  if (display.Width(cell) <= columns) return;
  if (columns == 0) {
    cell.clear();
    return;
  }
  cell.resize(display.Cut(cell, columns - 1));
  cell.append(kCutMarker);
}

std::string Counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// A key named here is made of a type text of the document, so it is
// written through Printable like the table's texts.
std::string PreviewLeftOutText(LeaveOut reason, bool withItsCache,
                               std::optional<std::size_t> nearest) {
  return std::string(withItsCache ? "left out with its cache: " : "left out: ") +
         LeaveOutText(reason, nearest);
}

std::string KilometresText(double km) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", km);
  return text.data();
}

PreviewCounts CountPreview(const std::vector<PreviewRow>& rows, bool uniqueNames) {
  // The waypoints each name is given to. A receiver shows the same waypoint
  // met again (two overlapping downloads hold the same cache) once: the rule
  // of Waypoint_Unique tells it, which keeps it one name.
  std::unordered_map<std::string, std::size_t> uses;
  UniqueNames seen;
  std::string folded;
  std::string given;
  PreviewCounts counts;
  counts.waypoints = rows.size();
  for (const PreviewRow& row : rows) {
    ++counts.leftOut[static_cast<std::size_t>(row.leftOut)];
    if (row.leftOut != LeaveOut::kWritten) continue;
    if (row.isCache) ++counts.geocaches;
    if (row.newName.empty()) ++counts.unnamed;
    if (!row.missingPrefixKey.empty()) {
      ++counts.noTypeLetter;
      auto& keys = counts.missingPrefixKeys;
      if (std::find(keys.begin(), keys.end(), row.missingPrefixKey) == keys.end()) {
        keys.push_back(row.missingPrefixKey);
      }
    }
    if (!row.hasName || seen.IsSameWaypointAgain(row.newName, row.oldName)) continue;
    given = row.newName;
    seen.Give(given, 0, row.oldName);
    FoldName(row.newName, folded);
    ++uses[folded];
  }
  for (const auto& [name, count] : uses) {
    if (count < 2) continue;
    ++counts.sharedNames;
    counts.sharingWaypoints += count;
  }
  counts.suggestUnique = counts.sharedNames > 0 && !uniqueNames;
  return counts;
}

std::vector<std::string> PreviewSummary(const std::vector<PreviewRow>& rows, bool uniqueNames,
                                        const DisplayColumns& display,
                                        const PreviewSelection& selection) {
  const PreviewCounts counts = CountPreview(rows, uniqueNames);
  std::vector<std::string> lines;
  lines.push_back(Counted(counts.waypoints, "waypoint", "waypoints"));
  const std::size_t written = counts.leftOut[static_cast<std::size_t>(LeaveOut::kWritten)];
  if (written < counts.waypoints) {
    std::string& line =
        lines.emplace_back(std::to_string(counts.waypoints - written) + " left out:");
    bool first = true;
    for (std::size_t i = 1; i < kLeaveOutReasons; ++i) {
      if (counts.leftOut[i] == 0) continue;
      line.append(first ? " " : ", ").append(std::to_string(counts.leftOut[i])).append(" ");
      line.append(LeaveOutText(static_cast<LeaveOut>(i), selection.nearest));
      first = false;
    }
  }
  if (selection.nearest && selection.farthestKm) {
    lines.push_back("the farthest cache kept is " + KilometresText(*selection.farthestKm) +
                    " km from home");
  }
  if (counts.sharedNames == 0) {
    lines.emplace_back("no name is given to more than one waypoint");
  } else {
    lines.push_back(Counted(counts.sharedNames, "name is", "names are") +
                    " given to more than one waypoint, " +
                    Counted(counts.sharingWaypoints, "waypoint", "waypoints") + " in all");
  }
  if (counts.unnamed == 0) {
    lines.emplace_back("every waypoint has a name");
  } else {
    lines.push_back(Counted(counts.unnamed, "waypoint is", "waypoints are") +
                    " left without a name");
  }
  if (counts.noTypeLetter > 0) {
    std::string& line = lines.emplace_back(
        Counted(counts.noTypeLetter, "waypoint has", "waypoints have") + " no type letter: set ");
    const auto& keys = counts.missingPrefixKeys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      line.append(i == 0 ? "" : ", ").append(display.Printable(keys[i]));
    }
  }
  if (counts.suggestUnique) {
    lines.emplace_back(
        "a receiver keeps one waypoint per name: `Waypoint_Unique = Yes` numbers the "
        "shared names");
  }
  return lines;
}

namespace {

// True when `format` inserts the type prefix (codes `C` and `y`).
bool InsertsPrefix(std::optional<std::string_view> format) {
  return format && FormatInserts(*format, "Cy");
}

// Whether the name format of caches inserts their type prefix.
bool InsertsPrefix(const RewriteContext& context) {
  return InsertsPrefix(context.resolved.formats[static_cast<std::size_t>(WaypointKind::kCache)]
                                               [static_cast<std::size_t>(FormatName::kWaypoint)]);
}

// The state of one preview, handed to the reader as its user data.
struct PreviewSink {
  PreviewSink(SettingsList settings, FoundLogs foundLogs, const Receiver* receiver)
      : context(std::move(settings)),
        selection(SelectionOfRun(context.settings, receiver, std::move(foundLogs))),
        prefixInName(InsertsPrefix(context)) {}
  RewriteContext context;
  Selection selection;
  /// Whether the name format of caches inserts their type prefix.
  bool prefixInName;
  std::string word;
  std::vector<PreviewRow> rows;
};

// The line naming a document: its file name, then where it comes from
// without that name again (the folder of a plain input; the archive, and the
// folder in it, of a member).
std::string SectionTitle(const Input& input, const ArchiveMember* member) {
  std::string title = DocumentFileName(input, member);
  const std::string_view path = member != nullptr ? std::string_view(member->name)
                                : input.Path()    ? std::string_view(*input.Path())
                                                  : std::string_view();
  std::string_view folder = path.substr(0, path.size() - std::min(path.size(), title.size()));
  // The separator before the name goes, but for a folder that is the root;
  // a member's name has either on every system, as MemberFileName reads it.
  const char last = folder.empty() ? '\0' : folder.back();
  const bool separator =
      member != nullptr ? last == '/' || last == '\\' : platform::IsPathSeparator(last);
  if (folder.size() > 1 && separator) folder.remove_suffix(1);
  if (member != nullptr) {
    title.append(" (in ").append(input.Label());
    if (!folder.empty()) title.append(", folder ").append(folder);
    return title.append(")");
  }
  if (!folder.empty()) title.append(" (in ").append(folder).append(")");
  return title;
}

// The one receiver mounted now, as a run into the receiver finds it; none
// where there is none, several, or one that cannot be used.
std::optional<Receiver> MountedReceiver(Medium& medium) {
  const std::vector<ReceiverReading> found = FindReceivers(medium, platform::MediaFolders());
  const ReceiverReading* one = OneReceiver(found);
  if (one == nullptr) return std::nullopt;
  if (const auto* receiver = std::get_if<Receiver>(one)) return *receiver;
  return std::nullopt;
}

// What a waypoint was, as it is read: its name, whether it is a cache.
void NoteRead(PreviewRow& row, const WaypointRecord& record) {
  row.hasName = record.nameSpan.offset != 0;
  row.isCache = record.hasCacheData;
  AppendUnescaped(row.oldName, SpanText(record, &WaypointRecord::nameSpan));
}

// A waypoint the selection leaves out: neither rewritten nor named, its
// description says why.
void NoteLeftOut(PreviewRow& row, const Verdict& verdict, const Selection& selection) {
  row.leftOut = verdict.leaveOut;
  row.description = PreviewLeftOutText(verdict.leaveOut, verdict.withItsCache, selection.Nearest());
}

// A waypoint written, before `context` rewrites it: the type letter its name
// would miss.
void NoteBefore(PreviewRow& row, const WaypointRecord& record, RewriteContext& context,
                bool prefixInName, std::string& word) {
  if (prefixInName && record.hasCacheData) {
    GetFormattedCacheType(record, word);
    if (!FormatContextFor(record, word, context).prefix) {
      row.missingPrefixKey = word + std::string(kPrefixSuffix);
    }
  }
}

// What a waypoint became.
void NoteAfter(PreviewRow& row, const WaypointRecord& record) {
  AppendUnescaped(row.newName, SpanText(record, &WaypointRecord::nameSpan));
  AppendUnescaped(row.symbol, SpanText(record, &WaypointRecord::symSpan));
  const auto description =
      record.descSpan.offset != 0 ? &WaypointRecord::descSpan : &WaypointRecord::cacheNameSpan;
  AppendUnescaped(row.description, SpanText(record, description));
}

// Rewrites the waypoint as a run does and keeps what it was and became.
void PreviewWaypoint(WaypointRecord& record, NewlineKind newline, void* userData) {
  auto& sink = *static_cast<PreviewSink*>(userData);
  sink.context.newline = newline;
  PreviewRow& row = sink.rows.emplace_back();
  NoteRead(row, record);
  const Verdict verdict = sink.selection.Judge(record);
  if (verdict.leaveOut != LeaveOut::kWritten) {
    NoteLeftOut(row, verdict, sink.selection);
    return;
  }
  NoteBefore(row, record, sink.context, sink.prefixInName, sink.word);
  WriteFormattedTags(record, sink.context, verdict.loggedFound);
  NoteAfter(row, record);
}

}  // namespace

std::string PreviewText(const std::vector<PreviewRow>& rows, bool uniqueNames,
                        std::optional<std::size_t> columns, const DisplayColumns& display,
                        const std::vector<PreviewSection>& sections,
                        const PreviewSelection& selection) {
  using Cells = std::array<std::string, kHeadings.size()>;
  std::vector<Cells> lines;
  lines.reserve(rows.size() + 1);
  lines.push_back(Cells{std::string(kHeadings[0]), std::string(kHeadings[1]),
                        std::string(kHeadings[2]), std::string(kHeadings[3])});
  for (const PreviewRow& row : rows) {
    lines.push_back(Cells{display.Printable(row.oldName), display.Printable(row.newName),
                          display.Printable(row.symbol), display.Printable(row.description)});
  }
  // A waypoint left out has neither a new name nor a symbol: its reason
  // stands from the second column on, with the room of three columns, and
  // takes no part in the description's width.
  const auto isLeftOut = [&](std::size_t line) {
    return line > 0 && rows[line - 1].leftOut != LeaveOut::kWritten;
  };
  // Every column but the last is padded to its widest cell.
  std::array<std::size_t, kHeadings.size() - 1> widths{};
  for (const Cells& cells : lines) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], display.Width(cells[i]));
    }
  }
  if (columns) {
    std::array<std::size_t, kHeadings.size()> needs{};
    for (std::size_t line = 0; line < lines.size(); ++line) {
      if (!isLeftOut(line))
        needs.back() = std::max(needs.back(), display.Width(lines[line].back()));
    }
    std::copy(widths.begin(), widths.end(), needs.begin());
    const std::size_t separators = kSeparator.size() * widths.size();
    const auto given = Shares(needs, *columns > separators ? *columns - separators : 0);
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (widths[i] <= given[i]) continue;
      widths[i] = given[i];
      for (Cells& cells : lines) CutCell(cells[i], widths[i], display);
    }
  }
  std::size_t indent = 0;
  for (std::size_t w : widths) indent += w + kSeparator.size();

  std::string text;
  // A document's line fits the width as a name does, cut with the marker.
  const auto title = [&](const PreviewSection& section) {
    std::string printable = display.Printable(section.title);
    if (columns) CutCell(printable, *columns, display);
    text.append(printable).push_back('\n');
  };
  auto section = sections.begin();
  for (std::size_t line = 0; line < lines.size(); ++line) {
    // Line 0 is the heading; row i stands on line i + 1.
    for (; line > 0 && section != sections.end() && section->firstRow < line; ++section) {
      title(*section);
    }
    Cells& cells = lines[line];
    std::string& description = cells.back();
    const bool leftOut = isLeftOut(line);
    const std::size_t start = leftOut ? widths[0] + kSeparator.size() : indent;
    if (columns)
      description.resize(display.Cut(description, *columns > start ? *columns - start : 0));
    if (leftOut) std::swap(cells[1], description);
    // No padding after the last cell that holds something.
    std::size_t last = cells.size();
    while (last > 0 && cells[last - 1].empty()) --last;
    for (std::size_t i = 0; i < last; ++i) {
      text.append(cells[i]);
      if (i + 1 < last) text.append(widths[i] - display.Width(cells[i]), ' ').append(kSeparator);
    }
    text.push_back('\n');
  }
  for (; section != sections.end(); ++section) title(*section);
  for (const std::string& line : PreviewSummary(rows, uniqueNames, display, selection)) {
    text.append(line).push_back('\n');
  }
  return text;
}

std::optional<std::size_t> TerminalColumns() {
  if (!platform::IsTerminal(stdout)) return std::nullopt;
  if (const auto width = platform::TerminalWidth()) return width;
  const char* env = std::getenv("COLUMNS");
  if (env == nullptr) return std::nullopt;
  std::size_t value = 0;
  for (const char* c = env; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100000) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(*c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

Preview PreviewInputs(SettingsList settings, const std::vector<std::unique_ptr<Input>>& inputs,
                      FoundLogs foundLogs, const Receiver* receiver) {
  PreviewSink sink(std::move(settings), std::move(foundLogs), receiver);
  // The names a `-t` run would give, claimed as it claims them: what that
  // run would refuse, the preview refuses with the same words.
  OutputNames names(NameScope::kPreview, "");
  for (const auto& input : inputs) {
    input->Open();
    names.Claim(*input);
    input->Release();
  }
  // Each document is read in the layout a `-t` run reads it in.
  const GpxLayout layout = sink.context.resolved.layout;
  if (sink.selection.NeedsSurvey()) SurveyInputs(inputs, sink.selection, layout);
  // A document is titled where messages name it.
  const bool severalInputs = inputs.size() > 1;
  Preview preview;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const auto& input = inputs[index];
    const std::size_t rowsBefore = sink.rows.size();
    input->Open();
    const auto failure = ForEachDocument(*input, [&](const InputDocument& document) {
      if (IsNamedInMessages(document, severalInputs)) {
        preview.sections.push_back(
            PreviewSection{sink.rows.size(), SectionTitle(*input, document.member)});
      }
      sink.context.newline = NEWLINE_UNKNOWN;
      return LabelledFailure(
          TryParseXML(document.bytes, PreviewWaypoint, nullptr, &sink, kDefaultChunkSize, layout)
              .failure,
          document, severalInputs);
    });
    // The message may name an archive's member, as the section titles do.
    if (failure) FatalPrintable(failure->status, failure->message, failure->facts);
    input->Release();
    if (sink.rows.size() == rowsBefore) preview.emptyInputs.push_back(index);
  }
  preview.rows = std::move(sink.rows);
  preview.uniqueNames = sink.context.resolved.uniqueNames;
  preview.selection = PreviewSelection{sink.selection.Nearest(), sink.selection.FarthestKm()};
  return preview;
}

PreviewWatcher::PreviewWatcher(const std::vector<std::unique_ptr<Input>>& inputs)
    : inputs_(inputs), inputCount_(inputs.size()) {}

void PreviewWatcher::RunStarts() {
  // A document is titled where messages name it.
  const bool severalInputs = inputs_.size() > 1;
  for (std::size_t index = 0; index < inputs_.size(); ++index) {
    Input& input = *inputs_[index];
    input.Open();
    if (!input.IsArchive()) {
      documentInput_.push_back(index);
      titles_.push_back(severalInputs ? SectionTitle(input, nullptr) : std::string());
    } else if (!input.ListMembers()) {
      // An archive that cannot be listed ends the run before its first
      // document, with the run's own message.
      for (const std::size_t member : DocumentOrder(input.Members())) {
        documentInput_.push_back(index);
        titles_.push_back(SectionTitle(input, &input.Members()[member]));
      }
    }
    input.Release();
  }
}

void PreviewWatcher::DocumentStarts() {
  firstRows_.push_back(rows_.size());
}

void PreviewWatcher::Before(const WaypointRecord& record, RewriteContext& context) {
  if (!prefixInName_) prefixInName_ = InsertsPrefix(context);
  uniqueNames_ = context.resolved.uniqueNames;
  PreviewRow& row = rows_.emplace_back();
  NoteRead(row, record);
  NoteBefore(row, record, context, *prefixInName_, word_);
}

void PreviewWatcher::After(const WaypointRecord& record) {
  NoteAfter(rows_.back(), record);
}

void PreviewWatcher::LeftOut(const WaypointRecord& record, const Verdict& verdict,
                             const Selection& selection) {
  PreviewRow& row = rows_.emplace_back();
  NoteRead(row, record);
  NoteLeftOut(row, verdict, selection);
}

void PreviewWatcher::Finished(const Selection& selection) {
  selection_ = PreviewSelection{selection.Nearest(), selection.FarthestKm()};
}

Preview PreviewWatcher::Take() {
  Preview preview;
  std::vector<std::size_t> rowsOf(inputCount_, 0);
  const std::size_t documents = std::min(firstRows_.size(), documentInput_.size());
  for (std::size_t document = 0; document < documents; ++document) {
    const std::size_t end =
        document + 1 < firstRows_.size() ? firstRows_[document + 1] : rows_.size();
    rowsOf[documentInput_[document]] += end - firstRows_[document];
    if (!titles_[document].empty()) {
      preview.sections.push_back(PreviewSection{firstRows_[document], titles_[document]});
    }
  }
  for (std::size_t index = 0; index < inputCount_; ++index) {
    if (rowsOf[index] == 0) preview.emptyInputs.push_back(index);
  }
  preview.rows = std::move(rows_);
  preview.uniqueNames = uniqueNames_;
  preview.selection = selection_;
  return preview;
}

int PreviewSettings(const std::string& settingsPath, const std::vector<std::string>& inputPaths) {
  SettingsList settings = LoadRunSettings(settingsPath.c_str());
  std::vector<std::unique_ptr<Input>> inputs;
  inputs.reserve(inputPaths.size() + 1);
  for (const std::string& path : inputPaths) inputs.push_back(std::make_unique<Input>(path));
  if (inputs.empty()) inputs.push_back(std::make_unique<Input>(std::nullopt));
  for (const auto& input : inputs) input->CheckReadable();
  // A preview writes into no receiver: `Receiver` values read the one
  // mounted now, as a run into it does.
  const SelectionSettings selection = ReadSelectionSettings(settings);
  SystemMedium medium;
  std::optional<Receiver> receiver;
  if (selection.FoundLogsOfReceiver() || selection.KeepNearestOfReceiver()) {
    receiver = MountedReceiver(medium);
  }
  FoundLogs foundLogs =
      FoundLogsOfRun(selection, settingsPath, receiver ? &*receiver : nullptr, medium);
  const Preview preview = PreviewInputs(std::move(settings), inputs, std::move(foundLogs),
                                        receiver ? &*receiver : nullptr);
  const DisplayColumns display;
  return WriteStandardOutput(PreviewText(preview.rows, preview.uniqueNames, TerminalColumns(),
                                         display, preview.sections, preview.selection));
}

}  // namespace trailmark
