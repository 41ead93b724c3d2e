#include "engine.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive.hpp"
#include "check.hpp"
#include "device_serials.hpp"
#include "display.hpp"
#include "ini_settings.hpp"
#include "medium.hpp"
#include "mem_str.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "preview.hpp"
#include "receiver.hpp"
#include "receiver_limits.hpp"
#include "receiver_run.hpp"
#include "rewrite.hpp"
#include "run.hpp"
#include "selection.hpp"
#include "status.hpp"
#include "waypoint.hpp"

namespace trailmark {

namespace {

// Each read of an input crosses into the caller (in the browser a read of a
// slice of the user's file), which costs some milliseconds besides the
// bytes: the reader and the archive reader ask for 64 KiB at a time, so the
// engine reads slices this large and hands them out. 16 MiB slices read an
// 80 MB file in headless Chromium in 170 ms, 4 MiB slices in 250 ms, 1 MiB
// slices in 450 ms.
constexpr std::size_t kDefaultSliceSize = std::size_t{16} << 20;

// A read that does not continue the slice before it (an archive's central
// directory at its end, the header of a member) gets a slice this large
// only: the reads after it show whether the input is read in order there.
constexpr std::size_t kFirstSliceSize = std::size_t{256} << 10;

// The most of an output held before it goes to the caller: every piece of a
// document is small, and each call crosses into the caller.
constexpr std::size_t kOutputBlock = std::size_t{1} << 20;

std::string_view View(TrailmarkText text) {
  return text.size == 0 ? std::string_view() : std::string_view(text.data, text.size);
}

TrailmarkText TextOf(std::string_view text) {
  return TrailmarkText{text.data(), text.size()};
}

void Record(const TrailmarkHost& host, TrailmarkRecordKind kind, std::uint64_t number,
            std::initializer_list<std::string_view> texts) {
  std::vector<TrailmarkText> handed;
  handed.reserve(texts.size());
  for (const std::string_view text : texts) handed.push_back(TextOf(text));
  host.record(host.state, kind, number, handed.data(), handed.size());
}

void RecordTexts(const TrailmarkHost& host, TrailmarkRecordKind kind, std::uint64_t number,
                 const std::vector<std::string>& texts) {
  std::vector<TrailmarkText> handed;
  handed.reserve(texts.size());
  for (const std::string& text : texts) handed.push_back(TextOf(text));
  host.record(host.state, kind, number, handed.data(), handed.size());
}

// A record of `kind` whose texts are `first` (a message's text without its
// line end, or a member's name) and then the values of `facts`, each as
// WithoutDeviceSerials shows it, as every message is shown; with `code`,
// the code follows `first` as a text, else it is the record's number.
void RecordFacts(const TrailmarkHost& host, TrailmarkRecordKind kind, std::uint64_t number,
                 std::string_view first, const Facts& facts, bool code = false) {
  if (first.ends_with('\n')) first.remove_suffix(1);
  std::vector<std::string> texts;
  texts.push_back(WithoutDeviceSerials(first));
  if (code) texts.push_back(std::to_string(static_cast<int>(facts.code)));
  for (const std::string& value : facts.Values()) texts.push_back(WithoutDeviceSerials(value));
  RecordTexts(host, kind, code ? number : static_cast<std::uint64_t>(facts.code), texts);
}

// Tells the caller what ends the call, before the message is written: a
// FAILURE record of its facts.
void TellFailure(void* state, ExitStatus /*status*/, const Facts& facts) {
  const auto& host = *static_cast<const TrailmarkHost*>(state);
  RecordFacts(host, TRAILMARK_RECORD_FAILURE, 0, facts.member, facts);
}

// The caller's inputs, each a RandomAccessSource, read through one slice of
// memory: an input is read in order, and an archive's reads stay near each
// other, so one slice serves nearly every read.
class HostInputs {
 public:
  HostInputs(const TrailmarkHost& host, const TrailmarkInput* inputs, std::size_t count)
      : host_(host), sliceSize_(host.sliceSize != 0 ? host.sliceSize : kDefaultSliceSize) {
    sources_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      sources_.push_back(Source{this, static_cast<std::uint32_t>(i), inputs[i].size});
    }
  }
  HostInputs(const HostInputs&) = delete;
  HostInputs& operator=(const HostInputs&) = delete;

  RandomAccessSource Of(std::size_t index) {
    return RandomAccessSource{Read, &sources_[index], sources_[index].size, Opened};
  }

 private:
  struct Source {
    HostInputs* inputs;
    std::uint32_t index;
    std::uint64_t size;
  };

  static std::size_t Read(void* state, std::uint64_t offset, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure) {
    const auto& source = *static_cast<const Source*>(state);
    return source.inputs->ReadAt(source, offset, buffer, size, failure);
  }

  // A run's turn of an input begins: its failures may come without a read
  // (a listing that failed before, a clash of its names), and are its own.
  static void Opened(void* state) {
    const auto& source = *static_cast<const Source*>(state);
    source.inputs->Reading(source);
  }

  // Tells the caller that `source` is the input read from now on, once.
  void Reading(const Source& source) {
    if (reading_ == source.index) return;
    reading_ = source.index;
    host_.reading(host_.state, source.index);
  }

  // Fills the slice from `offset` of `source`; false when the read fails.
  bool Fill(const Source& source, std::uint64_t offset) {
    const bool continues = sliceInput_ == source.index && offset == sliceStart_ + sliceFilled_;
    const std::size_t size = continues ? sliceSize_ : std::min(sliceSize_, kFirstSliceSize);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - offset));
    if (slice_.size() < want) slice_.resize(want);
    const std::int64_t got = host_.read(host_.state, source.index, offset, slice_.data(), want);
    sliceInput_.reset();
    if (got < 0) return false;
    sliceInput_ = source.index;
    sliceStart_ = offset;
    sliceFilled_ = std::min(want, static_cast<std::size_t>(got));
    return true;
  }

  std::size_t ReadAt(const Source& source, std::uint64_t offset, char* buffer, std::size_t size,
                     std::optional<ParseFailure>& failure) {
    Reading(source);
    if (offset >= source.size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - offset));
    std::size_t done = 0;
    while (done < size) {
      const std::uint64_t at = offset + done;
      const bool inSlice =
          sliceInput_ == source.index && at >= sliceStart_ && at - sliceStart_ < sliceFilled_;
      if (!inSlice) {
        if (!Fill(source, at)) {
          failure = ReadFailure();
          return 0;
        }
        // An input shorter than its size ends where its bytes do.
        if (sliceFilled_ == 0) break;
      }
      const auto from = static_cast<std::size_t>(at - sliceStart_);
      const std::size_t n = std::min(size - done, sliceFilled_ - from);
      std::memcpy(buffer + done, slice_.data() + from, n);
      done += n;
    }
    return done;
  }

  const TrailmarkHost& host_;
  std::size_t sliceSize_;
  std::vector<Source> sources_;
  // A string: grown, it is filled at once, where the web build's vector,
  // compiled without inlining, constructs each byte by a call.
  std::string slice_;
  /// The input the slice holds bytes of, from sliceStart_.
  std::optional<std::uint32_t> sliceInput_;
  std::uint64_t sliceStart_ = 0;
  std::size_t sliceFilled_ = 0;
  std::optional<std::uint32_t> reading_;
};

// One output, its bytes handed to the caller in blocks.
class HostOutput final : public Output {
 public:
  /// `committed` is called once the output is complete and handed over;
  /// false fails the commit.
  HostOutput(const TrailmarkHost& host, std::function<bool()> committed)
      : host_(host), committed_(std::move(committed)) {
    block_.reserve(kOutputBlock);
  }
  ~HostOutput() override { Discard(); }

  bool Write(std::string_view bytes) override {
    if (block_.size() + bytes.size() > kOutputBlock) {
      if (!Flush()) return false;
      if (bytes.size() >= kOutputBlock) return Hand(bytes);
    }
    block_.append(bytes);
    return true;
  }
  std::optional<ParseFailure> Commit() override {
    const bool flushed = Flush();
    closed_ = true;
    if (host_.close(host_.state, flushed ? 1 : 0) != 0 || !flushed) return WriteFailure();
    if (committed_ && !committed_()) return WriteFailure();
    return std::nullopt;
  }
  void Discard() override {
    if (closed_) return;
    closed_ = true;
    host_.close(host_.state, 0);
  }

 private:
  bool Hand(std::string_view bytes) {
    return bytes.empty() || host_.write(host_.state, bytes.data(), bytes.size()) == 0;
  }
  bool Flush() {
    const bool handed = Hand(block_);
    block_.clear();
    return handed;
  }

  const TrailmarkHost& host_;
  std::function<bool()> committed_;
  std::string block_;
  bool closed_ = false;
};

// The folder the caller chose, as far as it has answered for it: what a
// run into a receiver asks of the medium is answered from the caller's
// listings and files; what it has not answered yet is asked for (a LIST or
// READ record) and taken for missing meanwhile, so that one call asks for
// all it can. Folders are made, and files placed, only by the steps the
// caller takes once the run has succeeded. Paths are the folder's name,
// then `/` and the components below it.
class AnsweredMedium final : public Medium {
 public:
  AnsweredMedium(const TrailmarkHost& host, const TrailmarkMedium& given)
      : host_(host), folder_(View(given.folder)) {
    for (std::size_t i = 0; i < given.answerCount; ++i) {
      const TrailmarkAnswer& answer = given.answers[i];
      Answer& kept = answers_[std::string(View(answer.path))];
      kept.kind = answer.kind;
      kept.bytes = View(answer.bytes);
      for (std::size_t e = 0; e < answer.entryCount; ++e) {
        const TrailmarkFolderEntry& entry = answer.entries[e];
        kept.entries.push_back(MediumEntry{std::string(View(entry.name)), KindOf(entry.kind)});
      }
    }
  }

  const std::string& Folder() const { return folder_; }

  // True once the call has asked the caller for anything: it then decides
  // nothing, and reads no input.
  bool Asked() const { return !asked_.empty(); }

  // Asks for the listing of each folder from `root` down to `relative`
  // below it (components separated by `/`), those that are missing too,
  // so that a run that writes into that folder finds answered all it looks
  // into on the way: the files it replaces, the names its temporary files
  // take, the folders it makes.
  void AskFoldersDown(const std::string& root, std::string_view relative) {
    std::string path = root;
    List(path);
    while (!relative.empty()) {
      const std::size_t end = std::min(relative.find('/'), relative.size());
      path = Join(path, relative.substr(0, end));
      relative.remove_prefix(std::min(end + 1, relative.size()));
      List(path);
    }
  }

  // The path below the folder of `path`, none for one outside it.
  std::optional<std::string> Below(std::string_view path) const {
    if (path == folder_) return std::string();
    if (!path.starts_with(folder_) || path.size() <= folder_.size() ||
        path[folder_.size()] != '/') {
      return std::nullopt;
    }
    return std::string(path.substr(folder_.size() + 1));
  }

  std::optional<std::vector<MediumEntry>> List(const std::string& path) override {
    const auto below = Below(path);
    if (!below) return std::nullopt;
    if (made_.contains(*below)) return std::vector<MediumEntry>();
    const auto answer = answers_.find(*below);
    if (answer == answers_.end()) {
      Ask(TRAILMARK_RECORD_LIST, *below, 0);
      return std::nullopt;
    }
    if (answer->second.kind != TRAILMARK_ANSWER_FOLDER) return std::nullopt;
    return answer->second.entries;
  }

  std::optional<EntryKind> KindOf(const std::string& path) override {
    const auto below = Below(path);
    if (!below) return std::nullopt;
    if (below->empty() || made_.contains(*below)) return EntryKind::kFolder;
    const std::size_t slash = path.rfind('/');
    const auto entries = List(path.substr(0, slash));
    if (!entries) return std::nullopt;
    // The name in any case, as the command line's system finds it on a
    // receiver's FAT file system: a file `X.GPX` is the `x.gpx` there, which
    // a run replaces and the unit counts once.
    const MediumEntry* entry =
        FindEntry(*entries, std::string_view(path).substr(slash + 1),
                  {EntryKind::kFile, EntryKind::kFolder, EntryKind::kLink, EntryKind::kOther});
    if (entry == nullptr) return std::nullopt;
    return entry->kind;
  }

  MediumFile ReadFile(const std::string& path, std::size_t cap) override {
    if (KindOf(path) != EntryKind::kFile) return FileRefusal::kNotRegular;
    const std::string below = *Below(path);
    const auto answer = answers_.find(below);
    if (answer == answers_.end()) {
      Ask(TRAILMARK_RECORD_READ, below, cap);
      return FileRefusal::kUnreadable;
    }
    if (answer->second.kind != TRAILMARK_ANSWER_FILE) return FileRefusal::kUnreadable;
    if (answer->second.bytes.size() > cap) return FileRefusal::kTooLarge;
    return std::string(answer->second.bytes);
  }

  std::optional<std::string> MakeFolder(const std::string& path) override {
    const std::optional<EntryKind> kind = KindOf(path);
    if (kind == EntryKind::kFolder) return std::nullopt;
    if (kind) return std::string(platform::detail::kNoFolderProblem);
    const std::string below = *Below(path);
    made_.insert(below);
    Record(host_, TRAILMARK_RECORD_MAKE_FOLDER, 0, {below});
    return std::nullopt;
  }

  std::optional<std::string> FolderProblem(const std::string& /*path*/) override {
    return std::nullopt;
  }
  // The caller's folders show no links it could follow.
  bool LeadsInside(const std::string& /*path*/, const std::string& /*root*/) override {
    return false;
  }
  std::optional<std::uint64_t> FreeSpace(const std::string& /*path*/) override {
    return std::nullopt;
  }
  std::string Join(std::string_view folder, std::string_view name) const override {
    std::string path(folder);
    if (!path.empty()) path += '/';
    return path.append(name);
  }

 private:
  struct Answer {
    int kind = TRAILMARK_ANSWER_NONE;
    std::vector<MediumEntry> entries;
    std::string_view bytes;
  };

  static EntryKind KindOf(int kind) {
    switch (kind) {
      case TRAILMARK_ENTRY_FOLDER:
        return EntryKind::kFolder;
      case TRAILMARK_ENTRY_LINK:
        return EntryKind::kLink;
      case TRAILMARK_ENTRY_OTHER:
        return EntryKind::kOther;
      default:
        return EntryKind::kFile;
    }
  }

  // Asks the caller for `path` once.
  void Ask(TrailmarkRecordKind kind, const std::string& path, std::size_t cap) {
    if (!asked_.insert(path).second) return;
    Record(host_, kind, cap, {path});
  }

  const TrailmarkHost& host_;
  std::string folder_;
  std::map<std::string, Answer> answers_;
  std::set<std::string> made_;
  std::set<std::string> asked_;
};

// The caller's outputs, opened by name: where the command line writes a file
// of a folder or an archive, the caller gets an output of that name; into a
// receiver, of its path below the caller's folder, and once it is complete
// the step that puts it there.
class HostOutputs final : public RunOutputs {
 public:
  HostOutputs(const TrailmarkHost& host, AnsweredMedium* medium) : host_(host), medium_(medium) {}
  std::unique_ptr<Output> Open(std::optional<std::string_view> path, OutputForm /*form*/,
                               const Input* /*input*/) override {
    const std::string named(path.value_or(std::string_view()));
    std::string_view name = named;
    std::optional<std::string> below;
    if (medium_ != nullptr) below = medium_->Below(named);
    if (below) name = *below;
    if (host_.open(host_.state, TextOf(name)) != 0) {
      FatalPrintable(ExitStatus::kOutputOpen, OutputOpenMessage(name),
                     FactsOf(FactCode::kOutputOpen, {name, ""}));
    }
    std::function<bool()> committed;
    if (below) committed = [this, named, at = *below] { return Place(named, at); };
    return std::make_unique<HostOutput>(host_, std::move(committed));
  }
  std::optional<std::string> FolderProblem(const std::string& /*path*/) override {
    return std::nullopt;
  }
  Medium& ReceiverMedium() override { return *medium_; }
  // Only a receiver's folders are the caller's to list; a download has
  // no folder of that name to be in the way.
  std::optional<std::string> OutputProblem(const std::string& path) override {
    if (medium_ == nullptr || medium_->KindOf(path) != EntryKind::kFolder) return std::nullopt;
    return std::string(platform::kFolderProblem);
  }
  // The caller tells what it replaced as it writes.
  void ReceiverNotice(bool warning, const Message& notice) override {
    if (warning) RecordFacts(host_, TRAILMARK_RECORD_WARNING, 0, notice.text, notice.facts);
  }
  void Notice(const Message& notice) override {
    RecordFacts(host_, TRAILMARK_RECORD_NOTICE, 0, notice.text, notice.facts);
  }

 private:
  // The step that puts the output just committed, the run's path `path`,
  // at `below` in the caller's folder: under a temporary name as the
  // command line's, beside it, that nothing there has. False where a folder
  // stands at the path, which no file replaces, as the command line's
  // rename fails there.
  bool Place(const std::string& path, const std::string& below) {
    const std::optional<EntryKind> kind = medium_->KindOf(path);
    if (kind == EntryKind::kFolder) return false;
    const bool replaces = kind.has_value();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash + 1);
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string temporary;
    do {
      std::string suffix;
      for (int i = 0; i < 6; ++i) suffix += kLetters[random_() % kLetters.size()];
      temporary = platform::TemporaryName(name, suffix);
    } while (medium_->KindOf(medium_->Join(path.substr(0, slash), temporary)));
    Record(host_, replaces ? TRAILMARK_RECORD_REPLACE : TRAILMARK_RECORD_PLACE, placed_++,
           {below, temporary});
    return true;
  }

  const TrailmarkHost& host_;
  AnsweredMedium* medium_;
  std::random_device random_;
  std::uint64_t placed_ = 0;
};

// The inputs of a call, each read at offsets of the caller's bytes.
RunInputList InputsOf(HostInputs& sources, const TrailmarkInput* inputs, std::size_t count) {
  RunInputList list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(std::make_unique<Input>(std::string(View(inputs[i].name)), sources.Of(i)));
  }
  return list;
}

// The number of documents of `inputs`; an archive that cannot be listed
// counts as two, the run ends with its failure either way.
std::size_t DocumentCount(RunInputList& inputs) {
  std::size_t documents = 0;
  for (const auto& input : inputs) {
    input->Open();
    if (!input->IsArchive()) {
      ++documents;
    } else if (input->ListMembers()) {
      documents += 2;
    } else {
      documents += DocumentOrder(input->Members()).size();
    }
    input->Release();
  }
  return documents;
}

int EngineCheck(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText name) {
  InstallOutOfMemoryHandler();
  const FailureListener listener(TellFailure, const_cast<TrailmarkHost*>(&host));
  SettingsInput input(View(settings));
  const SettingsCheck check = CheckSettingsInput(input, View(name));
  for (const CheckSetting& setting : check.settings) {
    Record(host, TRAILMARK_RECORD_SETTING, setting.line, {setting.key, setting.value});
  }
  for (const CheckFinding& finding : check.findings) {
    RecordFacts(host, TRAILMARK_RECORD_FINDING, finding.line, finding.text, finding.facts, true);
  }
  if (check.otherKind) {
    // The number of the kind, as the facts give it ("1" to "3").
    const std::string kind = SettingsFileKindNumber(*check.otherKind);
    Record(host, TRAILMARK_RECORD_NOT_SETTINGS, static_cast<std::uint64_t>(kind[0] - '0'), {});
  } else {
    Record(host, TRAILMARK_RECORD_CHECK_SUMMARY, 0, {check.summary});
  }
  return static_cast<int>(check.status);
}

// The engine reads no file of the caller's disk but those of the receiver
// it writes into: Found_Logs naming a path ends the call as a selection that
// cannot be followed; Found_Logs = Receiver reads the receiver's visits
// through its medium (FoundLogsOfRun).
void RefuseFoundLogs(const SettingsList& settings) {
  const SelectionSettings selection = ReadSelectionSettings(settings);
  if (!selection.foundLogs || selection.FoundLogsOfReceiver()) return;
  FatalPrintable(ExitStatus::kSelection,
                 "Error: Found_Logs = " + *selection.foundLogs +
                     " names a file, which the engine is not given; Found_Logs = Receiver reads "
                     "the visits of the receiver the run writes into\n",
                 FactsOf(FactCode::kFoundLogsNamesFile, {*selection.foundLogs}));
}

void RecordPreview(const TrailmarkHost& host, const Preview& preview, std::size_t rowLimit);

// The preview; with `receiver`, as a run into the receiver in that folder
// would write (its limits for Keep_Nearest = Receiver, its finds for
// Found_Logs = Receiver), found as the run finds it.
int EnginePreview(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, std::size_t count, std::size_t rowLimit,
                  const TrailmarkMedium* receiver) {
  InstallOutOfMemoryHandler();
  const FailureListener listener(TellFailure, const_cast<TrailmarkHost*>(&host));
  std::optional<AnsweredMedium> into;
  if (receiver != nullptr) into.emplace(host, *receiver);
  SettingsList list = LoadRunSettingsText(View(settings), View(settingsName));
  RefuseFoundLogs(list);
  HostInputs sources(host, inputs, count);
  const RunInputList runInputs = InputsOf(sources, inputs, count);
  std::optional<Receiver> unit;
  if (into) unit = *FindReceiverOfRun(*into, into->Folder(), false);
  AnsweredMedium noReceiver(host, TrailmarkMedium{});
  FoundLogs foundLogs =
      FoundLogsOfRun(ReadSelectionSettings(list), View(settingsName), unit ? &*unit : nullptr,
                     into ? static_cast<Medium&>(*into) : static_cast<Medium&>(noReceiver));
  // A call that asks for anything of the folder reads no input.
  if (into && into->Asked()) return static_cast<int>(ExitStatus::kSuccess);
  RecordPreview(
      host,
      PreviewInputs(std::move(list), runInputs, std::move(foundLogs), unit ? &*unit : nullptr),
      rowLimit);
  return static_cast<int>(ExitStatus::kSuccess);
}

// The records of `preview`, its first `rowLimit` rows.
void RecordPreview(const TrailmarkHost& host, const Preview& preview, std::size_t rowLimit) {
  const std::size_t shown = std::min(rowLimit, preview.rows.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const PreviewRow& row = preview.rows[i];
    Record(host, TRAILMARK_RECORD_ROW, i, {row.oldName, row.newName, row.symbol, row.description});
  }
  Record(host, TRAILMARK_RECORD_ROW_COUNT, preview.rows.size(), {});
  for (const PreviewSection& section : preview.sections) {
    Record(host, TRAILMARK_RECORD_SECTION, section.firstRow, {section.title});
  }
  const DisplayColumns display;
  for (const std::string& line :
       PreviewSummary(preview.rows, preview.uniqueNames, display, preview.selection)) {
    Record(host, TRAILMARK_RECORD_SUMMARY, 0, {line});
  }
  const PreviewCounts counts = CountPreview(preview.rows, preview.uniqueNames);
  std::vector<std::string> values = {
      std::to_string(counts.waypoints),   std::to_string(counts.geocaches),
      std::to_string(counts.sharedNames), std::to_string(counts.sharingWaypoints),
      std::to_string(counts.unnamed),     std::to_string(counts.noTypeLetter),
      counts.suggestUnique ? "1" : "0"};
  values.insert(values.end(), counts.missingPrefixKeys.begin(), counts.missingPrefixKeys.end());
  RecordTexts(host, TRAILMARK_RECORD_PREVIEW_COUNTS, 0, values);
  for (std::size_t reason = 1; reason < kLeaveOutReasons; ++reason) {
    if (counts.leftOut[reason] == 0) continue;
    Record(host, TRAILMARK_RECORD_LEFT_OUT, reason, {std::to_string(counts.leftOut[reason])});
  }
  if (const std::optional<std::size_t> nearest = preview.selection.nearest) {
    std::string farthest;
    if (const std::optional<double> km = preview.selection.farthestKm) {
      farthest = KilometresText(*km);
    }
    Record(host, TRAILMARK_RECORD_NEAREST, 0, {std::to_string(*nearest), farthest});
  }
  for (const std::size_t index : preview.emptyInputs) {
    Record(host, TRAILMARK_RECORD_EMPTY_INPUT, index, {});
  }
}

// The kind of output the caller asks for.
DestinationKind AskedKind(int kind) {
  switch (kind) {
    case TRAILMARK_OUTPUT_GPX:
      return DestinationKind::kGpx;
    case TRAILMARK_OUTPUT_ZIP:
      return DestinationKind::kZip;
    case TRAILMARK_OUTPUT_GGZ:
      return DestinationKind::kGgz;
    default:
      Fatal(ExitStatus::kIncorrectArguments, "Unknown output kind\n");
  }
}

// A run; with `previewRows`, also the preview of its own pass, as
// EnginePreview records it.
int EngineRun(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText settingsName,
              const TrailmarkInput* inputs, std::size_t count, int kind, TrailmarkText outputName,
              const TrailmarkMedium* receiver, std::optional<std::size_t> previewRows = {}) {
  InstallOutOfMemoryHandler();
  const FailureListener listener(TellFailure, const_cast<TrailmarkHost*>(&host));
  const std::string_view name = View(outputName);
  // The order of the command line's refusals: no input, then the name.
  if (count == 0) {
    const std::string_view option = receiver != nullptr            ? "--receiver"
                                    : kind == TRAILMARK_OUTPUT_GPX ? "-t"
                                                                   : "-o";
    FatalPrintable(ExitStatus::kIncorrectArguments,
                   IncorrectArgumentsMessage(NoInputReason(option)), FactsOf(FactCode::kNoInput));
  }
  // The kind as the command line decides it for `-o NAME`, or for
  // `--receiver=ROOT -o NAME`, before anything is read.
  auto decided = OutputKindOf(receiver != nullptr ? OutputAsk::kReceiver : OutputAsk::kOption, name,
                              AskedKind(kind));
  if (const auto* refusal = std::get_if<ParseFailure>(&decided)) {
    FatalPrintable(refusal->status, refusal->message, refusal->facts);
  }
  const DestinationKind outputKind = std::get<OutputKind>(decided).kind;
  std::optional<AnsweredMedium> into;
  Destination destination;
  if (receiver != nullptr) {
    destination.kind = DestinationKind::kReceiver;
    destination.outputKind = outputKind;
    if (outputKind != DestinationKind::kDirectory) destination.outputName = std::string(name);
    into.emplace(host, *receiver);
  }
  SettingsList list = LoadRunSettingsText(View(settings), View(settingsName));
  RefuseFoundLogs(list);
  HostInputs sources(host, inputs, count);
  RunInputList runInputs = InputsOf(sources, inputs, count);
  if (into) {
    // The one receiver of the folder, as `--receiver=NAME` finds it, and
    // the folders the run looks into there.
    AimAtReceiver(destination, *FindReceiverOfRun(*into, into->Folder(), false), *into);
    into->AskFoldersDown(destination.receiver->root,
                         ReceiverFolder(*destination.receiver, destination.kind));
  } else {
    // A download of one document is the file under its own name, as `-t`
    // writes it, also where the output's name ends in .gpx.
    destination.kind = outputKind == DestinationKind::kGpx && DocumentCount(runInputs) <= 1
                           ? DestinationKind::kDirectory
                           : outputKind;
    if (destination.kind != DestinationKind::kDirectory) destination.path = std::string(name);
  }
  HostOutputs outputs(host, into ? &*into : nullptr);
  // The finds of the receiver, asked of the caller as the rest of it is; a
  // run into none that asks for them ends before the medium is read.
  AnsweredMedium noReceiver(host, TrailmarkMedium{});
  FoundLogs foundLogs =
      FoundLogsOfRun(ReadSelectionSettings(list), View(settingsName),
                     destination.receiver ? &*destination.receiver : nullptr,
                     into ? static_cast<Medium&>(*into) : static_cast<Medium&>(noReceiver));
  // A call that asks for anything of the folder reads no input: all the
  // run needs of the folder is asked for by now.
  if (into && into->Asked()) return static_cast<int>(ExitStatus::kSuccess);
  if (!foundLogs.warning.empty()) {
    RecordFacts(host, TRAILMARK_RECORD_NOTICE, 0, foundLogs.warning, foundLogs.warningFacts);
  }
  std::optional<PreviewWatcher> watcher;
  if (previewRows) watcher.emplace(runInputs);
  RunInputs(std::move(list), runInputs, destination, outputs, std::move(foundLogs),
            watcher ? &*watcher : nullptr);
  if (watcher) RecordPreview(host, watcher->Take(), *previewRows);
  return static_cast<int>(ExitStatus::kSuccess);
}

int EngineReceiver(const TrailmarkHost& host, const TrailmarkMedium& given) {
  InstallOutOfMemoryHandler();
  const FailureListener listener(TellFailure, const_cast<TrailmarkHost*>(&host));
  AnsweredMedium medium(host, given);
  const Receiver receiver = *FindReceiverOfRun(medium, medium.Folder(), false);
  // The folders a run writes into, listed on the way, so that a run has
  // them at hand; one that leads out of the root is looked into nowhere.
  std::vector<std::string> folders;
  for (const auto& [folder, leadsOut] : {std::pair{&receiver.gpxFolder, receiver.gpxLeadsOut},
                                         std::pair{&receiver.ggzFolder, receiver.ggzLeadsOut}}) {
    if (!leadsOut) medium.AskFoldersDown(receiver.root, *folder);
    const std::string path = ReceiverPathBelow(medium, receiver.root, *folder);
    folders.push_back(medium.Below(path).value_or(*folder));
  }
  Record(host, TRAILMARK_RECORD_RECEIVER, receiver.card ? 1 : 0,
         {receiver.model, folders[0], folders[1]});
  if (const std::optional<ModelLimits> limits = LimitsOf(receiver.model)) {
    const auto number = [](std::optional<unsigned> value) {
      return value ? std::to_string(*value) : std::string();
    };
    Record(host, TRAILMARK_RECORD_RECEIVER_LIMITS, 0,
           {number(limits->gpxFiles), number(limits->geocaches), limits->readsGgz ? "1" : "0"});
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace

}  // namespace trailmark

extern "C" {

const char* trailmark_version(void) {
  static const std::string version(trailmark::kVersionNumber);
  return version.c_str();
}

int trailmark_check(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText name) {
  return trailmark::EngineCheck(*host, settings, name);
}

int trailmark_preview(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                      const TrailmarkInput* inputs, size_t count, size_t rowLimit) {
  return trailmark::EnginePreview(*host, settings, settingsName, inputs, count, rowLimit, nullptr);
}

int trailmark_preview_into(const TrailmarkHost* host, TrailmarkText settings,
                           TrailmarkText settingsName, const TrailmarkInput* inputs, size_t count,
                           size_t rowLimit, const TrailmarkMedium* receiver) {
  return trailmark::EnginePreview(*host, settings, settingsName, inputs, count, rowLimit, receiver);
}

int trailmark_run(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, size_t count, int kind, TrailmarkText outputName,
                  const TrailmarkMedium* receiver) {
  return trailmark::EngineRun(*host, settings, settingsName, inputs, count, kind, outputName,
                              receiver);
}

int trailmark_run_preview(const TrailmarkHost* host, TrailmarkText settings,
                          TrailmarkText settingsName, const TrailmarkInput* inputs, size_t count,
                          int kind, TrailmarkText outputName, size_t rowLimit) {
  return trailmark::EngineRun(*host, settings, settingsName, inputs, count, kind, outputName,
                              nullptr, rowLimit);
}

int trailmark_receiver(const TrailmarkHost* host, const TrailmarkMedium* medium) {
  return trailmark::EngineReceiver(*host, *medium);
}

}  // extern "C"
