#include "engine.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive.hpp"
#include "check.hpp"
#include "display.hpp"
#include "ini_settings.hpp"
#include "mem_str.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "preview.hpp"
#include "receiver.hpp"
#include "rewrite.hpp"
#include "run.hpp"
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
  std::vector<char> slice_;
  /// The input the slice holds bytes of, from sliceStart_.
  std::optional<std::uint32_t> sliceInput_;
  std::uint64_t sliceStart_ = 0;
  std::size_t sliceFilled_ = 0;
  std::optional<std::uint32_t> reading_;
};

// One output, its bytes handed to the caller in blocks.
class HostOutput final : public Output {
 public:
  explicit HostOutput(const TrailmarkHost& host) : host_(host) { block_.reserve(kOutputBlock); }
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
  std::string block_;
  bool closed_ = false;
};

// The entries of a folder the caller lists.
std::vector<platform::FolderEntry> EntriesOf(const TrailmarkFolderEntry* entries,
                                             std::size_t count) {
  std::vector<platform::FolderEntry> listed;
  listed.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    platform::FolderEntry entry;
    entry.name = std::string(View(entries[i].name));
    entry.isFolder = entries[i].isFolder != 0;
    listed.push_back(std::move(entry));
  }
  return listed;
}

// A receiver of the caller's, the folders it lists as the medium holds
// them.
struct HostReceiver {
  std::string folder;
  Receiver receiver;
  std::vector<platform::FolderEntry> gpxEntries;
  std::vector<platform::FolderEntry> ggzEntries;
};

// The caller's outputs, opened by name: where the command line writes a file
// of a folder or an archive, the caller gets an output of that name; into a
// receiver, of its path below the caller's folder.
class HostOutputs final : public RunOutputs {
 public:
  HostOutputs(const TrailmarkHost& host, const HostReceiver* receiver)
      : host_(host), receiver_(receiver) {}
  std::unique_ptr<Output> Open(std::optional<std::string_view> path, OutputForm /*form*/,
                               const Input* /*input*/) override {
    std::string_view name = path.value_or(std::string_view());
    if (receiver_ != nullptr && name.starts_with(receiver_->folder + "/")) {
      name.remove_prefix(receiver_->folder.size() + 1);
    }
    if (host_.open(host_.state, TextOf(name)) != 0) {
      FatalPrintable(ExitStatus::kOutputOpen, OutputOpenMessage(name));
    }
    return std::make_unique<HostOutput>(host_);
  }
  std::optional<std::string> FolderProblem(const std::string& /*path*/) override {
    return std::nullopt;
  }
  // The caller makes the folders as it writes into them.
  std::string MakeReceiverFolder(const std::string& root, std::string_view relative) override {
    return ReceiverPathBelow(root, relative);
  }
  std::optional<std::vector<platform::FolderEntry>> ReceiverEntries(
      const std::string& path) override {
    if (const auto* entries = EntriesAt(path)) return *entries;
    return std::nullopt;
  }
  // FAT finds a name in any case.
  bool ReceiverHolds(const std::string& path) override {
    const std::string_view name = platform::LastPathComponent(path);
    if (name.size() >= path.size()) return false;
    const auto* entries = EntriesAt(path.substr(0, path.size() - name.size() - 1));
    if (entries == nullptr) return false;
    return std::any_of(entries->begin(), entries->end(),
                       [&](const auto& entry) { return EqualsFolded(entry.name, name); });
  }
  // The caller tells what it replaced as it writes.
  void ReceiverNotice(bool warning, std::string_view line) override {
    if (!warning) return;
    if (line.ends_with('\n')) line.remove_suffix(1);
    Record(host_, TRAILMARK_RECORD_WARNING, 0, {line});
  }

 private:
  const std::vector<platform::FolderEntry>* EntriesAt(const std::string& folder) const {
    if (receiver_ == nullptr) return nullptr;
    const Receiver& receiver = receiver_->receiver;
    if (folder == ReceiverPathBelow(receiver.root, receiver.gpxFolder)) {
      return &receiver_->gpxEntries;
    }
    if (folder == ReceiverPathBelow(receiver.root, receiver.ggzFolder)) {
      return &receiver_->ggzEntries;
    }
    return nullptr;
  }

  const TrailmarkHost& host_;
  const HostReceiver* receiver_;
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

// The caller's outputs as a destination of the run: a file, folder or
// archive by its name, never a receiver's.
Destination DestinationOf(DestinationKind kind, std::string_view path) {
  Destination destination;
  destination.kind = kind;
  destination.path = std::string(path);
  return destination;
}

// Where TRAILMARK_OUTPUT_GPX goes: every document as `-t` writes it, or,
// for an output named `.gpx` over more than one document, the document
// `-o NAME.gpx` joins. An archive that cannot be listed counts as more than
// one: the run ends with its failure either way.
Destination GpxDestination(RunInputList& inputs, std::string_view name) {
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
  if (documents > 1 && KindByName(name) == DestinationKind::kGpx) {
    return DestinationOf(DestinationKind::kGpx, name);
  }
  return DestinationOf(DestinationKind::kDirectory, {});
}

int EngineCheck(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText name) {
  InstallOutOfMemoryHandler();
  SettingsInput input(View(settings));
  const SettingsCheck check = CheckSettingsInput(input, View(name));
  for (const CheckSetting& setting : check.settings) {
    Record(host, TRAILMARK_RECORD_SETTING, setting.line, {setting.key, setting.value});
  }
  for (const CheckFinding& finding : check.findings) {
    Record(host, TRAILMARK_RECORD_FINDING, finding.line, {finding.text});
  }
  if (check.otherKind) {
    const SettingsFileKind kind = *check.otherKind;
    const int number = kind == SettingsFileKind::kArchive ? 1
                       : kind == SettingsFileKind::kXml   ? 2
                                                          : 3;
    Record(host, TRAILMARK_RECORD_NOT_SETTINGS, static_cast<std::uint64_t>(number), {});
  } else {
    Record(host, TRAILMARK_RECORD_CHECK_SUMMARY, 0, {check.summary});
  }
  return static_cast<int>(check.status);
}

int EnginePreview(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, std::size_t count, std::size_t rowLimit) {
  InstallOutOfMemoryHandler();
  SettingsList list = LoadRunSettingsText(View(settings), View(settingsName));
  HostInputs sources(host, inputs, count);
  const RunInputList runInputs = InputsOf(sources, inputs, count);
  const Preview preview = PreviewInputs(std::move(list), runInputs);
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
  for (const std::string& line : PreviewSummary(preview.rows, preview.uniqueNames, display)) {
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
  for (const std::size_t index : preview.emptyInputs) {
    Record(host, TRAILMARK_RECORD_EMPTY_INPUT, index, {});
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

// The receiver the caller gives a run.
HostReceiver ReceiverOf(const TrailmarkReceiver& given) {
  HostReceiver host;
  host.folder = std::string(View(given.folder));
  host.receiver.root = std::string(View(given.root));
  host.receiver.model = std::string(View(given.model));
  host.receiver.gpxFolder = std::string(View(given.gpxFolder));
  host.receiver.ggzFolder = std::string(View(given.ggzFolder));
  host.receiver.card = given.card != 0;
  host.gpxEntries = EntriesOf(given.gpxEntries, given.gpxEntryCount);
  host.ggzEntries = EntriesOf(given.ggzEntries, given.ggzEntryCount);
  return host;
}

// Where a run into a receiver writes, as `--receiver=ROOT` with the
// output's name as `-o` takes it: none for GPX files under their own names.
std::string ReceiverOutputName(int kind, std::string_view name) {
  if (kind == TRAILMARK_OUTPUT_GPX && KindByName(name) != DestinationKind::kGpx) return {};
  std::string named(name);
  if (auto problem = ReceiverOutputProblem(named)) {
    FatalPrintable(ExitStatus::kIncorrectArguments, *problem);
  }
  return named;
}

int EngineRun(const TrailmarkHost& host, TrailmarkText settings, TrailmarkText settingsName,
              const TrailmarkInput* inputs, std::size_t count, int kind, TrailmarkText outputName,
              const TrailmarkReceiver* receiver) {
  InstallOutOfMemoryHandler();
  const std::string_view name = View(outputName);
  // The order of the command line's refusals: no input, then the name.
  if (count == 0) {
    const std::string_view option = receiver != nullptr            ? "--receiver"
                                    : kind == TRAILMARK_OUTPUT_GPX ? "-t"
                                                                   : "-o";
    FatalPrintable(ExitStatus::kIncorrectArguments,
                   IncorrectArgumentsMessage(NoInputReason(option)));
  }
  std::optional<HostReceiver> into;
  Destination destination;
  if (receiver != nullptr) {
    into = ReceiverOf(*receiver);
    destination.kind = DestinationKind::kReceiver;
    destination.outputName = ReceiverOutputName(kind, name);
  }
  SettingsList list = LoadRunSettingsText(View(settings), View(settingsName));
  HostInputs sources(host, inputs, count);
  RunInputList runInputs = InputsOf(sources, inputs, count);
  if (into) {
    AimAtReceiver(destination, into->receiver);
  } else {
    switch (kind) {
      case TRAILMARK_OUTPUT_GPX:
        destination = GpxDestination(runInputs, name);
        break;
      case TRAILMARK_OUTPUT_ZIP:
        destination = DestinationOf(DestinationKind::kZip, name);
        break;
      case TRAILMARK_OUTPUT_GGZ:
        destination = DestinationOf(DestinationKind::kGgz, name);
        break;
      default:
        Fatal(ExitStatus::kIncorrectArguments, "Unknown output kind\n");
    }
  }
  HostOutputs outputs(host, into ? &*into : nullptr);
  RunInputs(std::move(list), runInputs, destination, outputs);
  return static_cast<int>(ExitStatus::kSuccess);
}

int EngineReceiverRoots(const TrailmarkHost& host, TrailmarkText folder,
                        const TrailmarkFolderEntry* entries, std::size_t count) {
  InstallOutOfMemoryHandler();
  const std::vector<platform::FolderEntry> listed = EntriesOf(entries, count);
  std::vector<platform::FolderEntry> top;
  for (const platform::FolderEntry& entry : listed) {
    if (entry.name.find('/') == std::string::npos) top.push_back(entry);
  }
  const auto holds = [&listed](const std::string& child, std::string_view spelling) {
    const std::string path = child + "/" + std::string(spelling);
    return std::any_of(listed.begin(), listed.end(), [&](const platform::FolderEntry& entry) {
      return entry.isFolder && entry.name == path;
    });
  };
  const std::vector<std::string> roots = ReceiverRootsAmong(top, holds);
  if (roots.empty()) ReceiverOfRun({}, std::string(View(folder)), false, std::nullopt);
  for (const std::string& root : roots) {
    std::vector<platform::FolderEntry> entriesOfRoot;
    if (root.empty()) {
      entriesOfRoot = top;
    } else {
      const std::string prefix = root + "/";
      for (const platform::FolderEntry& entry : listed) {
        if (!entry.name.starts_with(prefix)) continue;
        platform::FolderEntry inRoot = entry;
        inRoot.name.erase(0, prefix.size());
        if (inRoot.name.find('/') == std::string::npos) entriesOfRoot.push_back(inRoot);
      }
    }
    Record(host, TRAILMARK_RECORD_RECEIVER_ROOT, 0,
           {root, GarminFolderAmong(entriesOfRoot).value_or("")});
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

int EngineReceiver(const TrailmarkHost& host, TrailmarkText folder,
                   const TrailmarkReceiverPlace* places, std::size_t count) {
  InstallOutOfMemoryHandler();
  std::vector<ReceiverReading> found;
  for (std::size_t i = 0; i < count; ++i) {
    const TrailmarkReceiverPlace& place = places[i];
    const std::optional<std::string_view> bytes =
        place.deviceFile != nullptr ? std::optional<std::string_view>(View(*place.deviceFile))
                                    : std::nullopt;
    found.push_back(ReceiverOfDeviceFile(std::string(View(place.root)), View(place.garminFolder),
                                         bytes, std::string(View(place.devicePath))));
  }
  const Receiver& receiver = ReceiverOfRun(found, std::string(View(folder)), false, std::nullopt);
  Record(host, TRAILMARK_RECORD_RECEIVER, receiver.card ? 1 : 0,
         {receiver.model, receiver.gpxFolder, receiver.ggzFolder, receiver.root});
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
  return trailmark::EnginePreview(*host, settings, settingsName, inputs, count, rowLimit);
}

int trailmark_run(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, size_t count, int kind, TrailmarkText outputName,
                  const TrailmarkReceiver* receiver) {
  return trailmark::EngineRun(*host, settings, settingsName, inputs, count, kind, outputName,
                              receiver);
}

int trailmark_receiver_roots(const TrailmarkHost* host, TrailmarkText folder,
                             const TrailmarkFolderEntry* entries, size_t count) {
  return trailmark::EngineReceiverRoots(*host, folder, entries, count);
}

int trailmark_receiver(const TrailmarkHost* host, TrailmarkText folder,
                       const TrailmarkReceiverPlace* places, size_t count) {
  return trailmark::EngineReceiver(*host, folder, places, count);
}

}  // extern "C"
