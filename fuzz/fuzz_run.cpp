// Fuzz target for one whole run: a settings text and a GPX document, cut
// from one input at its first NUL byte, go through the settings reader, the
// streaming reader and the rewriting, with the output kept in memory.
//
// Besides crashes, leaks and undefined behaviour it checks that a document
// that is well-formed as UTF-8 comes out as well-formed XML again, whenever
// the settings text cannot put bytes into the output that XML forbids. Runs
// of an odd-sized input also set `Waypoint_Unique = Yes`; with unique names
// on, two waypoint names of a well-formed output may only be the same when
// both waypoints had the same name before (the same waypoint listed again).
// Runs of an input whose size leaves 2 or 3 when divided by 4 also set
// `GPX_Version = 1.0`, so that GPX 1.1 documents go through the GPX 1.0
// layout, whose output is held to the same rules.
// Settings that choose the waypoints written (the leave-out keys, `Home`
// with `Keep_Nearest`, `Found_Logs` whose value is read as the one record
// of a visits file) run as a run runs them, the document surveyed first for
// `Keep_Nearest`; a well-formed output then holds as many waypoints as the
// selection says it wrote, and no more caches than `Keep_Nearest` keeps (a
// cache met again, by its code, is one).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "fuzz_common.hpp"
#include "mem_str.hpp"
#include "rewrite.hpp"
#include "run.hpp"
#include "selection.hpp"
#include "waypoint.hpp"

namespace {

using trailmark::fuzz::Fail;
using trailmark::fuzz::IsWellFormed;
using trailmark::fuzz::SettingsFitXml;

// Writes the document to a stream and keeps the name each waypoint had
// before the rewriting.
class RecordingSink final : public trailmark::DocumentSink {
 public:
  explicit RecordingSink(std::FILE* stream) : stream_(stream) {}
  void Text(std::string_view text) override { stream_.Text(text); }
  bool NeedsNotes() const override { return true; }
  void Waypoint(const trailmark::WaypointRecord& record,
                const trailmark::WaypointNotes& notes) override {
    originals.emplace_back(notes.originalName);
    if (record.hasCacheData) {
      // A cache is known by its code, the name it had, blanks around it
      // left out and a-z made upper case; one without a code is one of its own.
      std::string code(trailmark::TrimmedBlanks(notes.originalName));
      for (char& c : code) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      if (code.empty()) {
        ++uncodedCaches;
      } else {
        cacheCodes.insert(std::move(code));
      }
    }
    stream_.Waypoint(record, notes);
  }
  void End() override {}
  std::vector<std::string> originals;
  std::unordered_set<std::string> cacheCodes;
  std::size_t uncodedCaches = 0;

 private:
  trailmark::StreamSink stream_;
};

// The selection the settings ask for, as a run without a receiver follows
// it; none where there is none, where the run would end before writing
// (SelectionProblem, a `Receiver` value, a `Found_Logs` value that is no
// visit), or where the document cannot be surveyed as the run surveys it.
std::optional<trailmark::Selection> SelectionOf(const trailmark::SettingsList& settings,
                                                std::string_view document,
                                                trailmark::GpxLayout layout) {
  const trailmark::SelectionSettings read = trailmark::ReadSelectionSettings(settings);
  if (!read.Any() || trailmark::SelectionProblem(read) || read.KeepNearestOfReceiver() ||
      read.FoundLogsOfReceiver()) {
    return std::nullopt;
  }
  trailmark::FoundLogs found;
  if (read.foundLogs) {
    auto logs = trailmark::FoundLogsOf(*read.foundLogs, "Found_Logs");
    if (!std::holds_alternative<trailmark::FoundLogs>(logs)) return std::nullopt;
    found = std::get<trailmark::FoundLogs>(std::move(logs));
  }
  std::optional<trailmark::Selection> selection =
      trailmark::SelectionOfRun(settings, nullptr, std::move(found));
  if (selection->NeedsSurvey()) {
    std::FILE* input = trailmark::fuzz::OpenMemory(document);
    const auto survey = trailmark::TryParseXML(
        trailmark::FileByteSource(input),
        [](trailmark::WaypointRecord& record, trailmark::NewlineKind, void* userData) {
          static_cast<trailmark::Selection*>(userData)->Survey(record);
        },
        nullptr, &*selection, trailmark::kDefaultChunkSize, layout);
    std::fclose(input);
    if (survey.failure) return std::nullopt;
    selection->Settle();
  }
  return selection;
}

// The waypoints of a well-formed `output`.
std::size_t CountWaypoints(std::string_view output) {
  std::size_t count = 0;
  std::FILE* stream = trailmark::fuzz::OpenMemory(output);
  const auto result = trailmark::TryParseXML(
      trailmark::FileByteSource(stream),
      [](trailmark::WaypointRecord&, trailmark::NewlineKind, void* userData) {
        ++*static_cast<std::size_t*>(userData);
      },
      nullptr, &count);
  std::fclose(stream);
  if (result.failure) Fail("a well-formed output could not be read again");
  return count;
}

// Reads `output` again and reports whether two of its waypoint names are the
// same name (equal with `A`-`Z` folded; the parser has already read every CR
// LF and CR as LF) though the waypoints had different names before, or none.
bool HasRepeatedName(std::string_view output, const std::vector<std::string>& originals) {
  struct Reading {
    const std::vector<std::string>& originals;
    std::unordered_map<std::string, std::string> names;  // name -> original name
    std::size_t index = 0;
    bool repeated = false;
  } reading{originals, {}, 0, false};
  std::FILE* stream = trailmark::fuzz::OpenMemory(output);
  const auto result = trailmark::TryParseXML(
      trailmark::FileByteSource(stream),
      [](trailmark::WaypointRecord& record, trailmark::NewlineKind, void* userData) {
        auto& r = *static_cast<Reading*>(userData);
        const std::string original =
            r.index < r.originals.size() ? r.originals[r.index] : std::string();
        ++r.index;
        if (record.nameSpan.offset == 0) return;
        std::string name;
        trailmark::AppendUnescaped(
            name, trailmark::SpanText(record, &trailmark::WaypointRecord::nameSpan));
        trailmark::LowercaseString(name);
        const auto [earlier, added] = r.names.emplace(name, original);
        if (!added && (original.empty() || earlier->second != original)) r.repeated = true;
      },
      nullptr, &reading);
  std::fclose(stream);
  if (result.failure) Fail("a well-formed output could not be read again");
  return reading.repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [settings, document] =
      trailmark::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  trailmark::SettingsList list = trailmark::fuzz::SettingsOf(settings);
  if (size % 2 == 1) trailmark::WriteSetting(list, trailmark::kUniqueNamesKey, "Yes");
  if (size % 4 >= 2) {
    trailmark::WriteSetting(list, trailmark::kGpxVersionKey, trailmark::kGpxVersion10);
  }
  trailmark::RewriteContext context(std::move(list));
  const bool unique = context.resolved.uniqueNames;
  std::optional<trailmark::Selection> selection =
      SelectionOf(context.settings, document, context.resolved.layout);

  char* outText = nullptr;
  std::size_t outSize = 0;
  std::FILE* output = ::open_memstream(&outText, &outSize);
  if (output == nullptr) std::abort();

  std::FILE* input = trailmark::fuzz::OpenMemory(document);
  RecordingSink sink(output);
  const auto failure = trailmark::TryRunDocument(context, trailmark::FileByteSource(input), sink,
                                                 std::nullopt, selection ? &*selection : nullptr);
  std::fclose(input);
  std::fclose(output);

  if (failure) {
    const auto status = failure->status;
    if (status != trailmark::ExitStatus::kParseError) Fail("a read from memory failed otherwise");
    if (failure->message.rfind("Parse error at line ", 0) != 0) Fail("parse error message");
  } else if (SettingsFitXml(settings) && IsWellFormed(document, "UTF-8") &&
             !IsWellFormed(std::string_view(outText, outSize))) {
    // Only a document that is well-formed as UTF-8 is held to this: the
    // parser's name tables for ISO-8859-1 accept characters (such as U+00B5
    // in an attribute name) that its UTF-8 tables reject, so a Latin-1
    // document can be accepted and still come out as UTF-8 that is not XML.
    std::fwrite(outText, 1, outSize, stderr);
    Fail("output of an accepted document is not well-formed XML");
  } else if (unique && IsWellFormed(std::string_view(outText, outSize)) &&
             HasRepeatedName(std::string_view(outText, outSize), sink.originals)) {
    std::fwrite(outText, 1, outSize, stderr);
    Fail("two waypoints of an output with unique names share a name");
  }
  if (!failure && selection && selection->Active() &&
      IsWellFormed(std::string_view(outText, outSize))) {
    const std::size_t written = CountWaypoints(std::string_view(outText, outSize));
    const auto& counts = selection->Counts();
    if (written != counts[static_cast<std::size_t>(trailmark::LeaveOut::kWritten)] ||
        written != sink.originals.size()) {
      Fail("the output holds other waypoints than the selection wrote");
    }
    // A cache met again is written again, as the one cache it is.
    if (selection->Nearest() &&
        sink.cacheCodes.size() + sink.uncodedCaches > *selection->Nearest()) {
      Fail("the output holds more caches than Keep_Nearest keeps");
    }
    (void)trailmark::LeftOutNotice(*selection);
  }
  std::free(outText);
  return 0;
}
