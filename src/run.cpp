#include "run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "archive_copier.hpp"
#include "display.hpp"
#include "ggz.hpp"
#include "gpx_join.hpp"
#include "mem_str.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "selection.hpp"

namespace trailmark {

namespace {

// The state of one document of a run, handed to the reader as its user data.
struct DocumentRun {
  RewriteContext& context;
  DocumentSink& sink;
  /// Which waypoints are written; null: every one.
  Selection* selection;
  /// The line-end kind code `n` inserts, when it is not the document's own.
  std::optional<NewlineKind> lineEnds;
  /// False until the first piece of document text after the declaration.
  bool firstTextWritten = false;
  std::string originalName;
  /// True when the selection may leave waypoints out: the blanks since the
  /// last other text are then held, written before what follows them and
  /// dropped with a waypoint left out, so that no empty lines stand where
  /// it stood.
  bool holdsBlanks = false;
  std::string blanks;
};

// The most blanks held before a waypoint: a run of more (no document
// indents by 64 KiB) is written as it stands, and memory stays bounded.
constexpr std::size_t kHeldBlanks = std::size_t{64} << 10;

void WriteFirstNewline(DocumentRun& run) {
  if (run.firstTextWritten) return;
  run.firstTextWritten = true;
  run.sink.Text(GetXMLNewline(run.context.newline));
}

void WriteBlanks(DocumentRun& run) {
  if (run.blanks.empty()) return;
  run.sink.Text(run.blanks);
  run.blanks.clear();
}

void WaypointHandler(WaypointRecord& record, NewlineKind newline, void* userData) {
  auto& run = *static_cast<DocumentRun*>(userData);
  run.context.newline = newline;
  WriteFirstNewline(run);
  if (run.lineEnds) run.context.newline = *run.lineEnds;
  ++run.context.waypoints;
  // A waypoint left out never reaches the rewriting, so it takes no unique
  // name, and no sink sees it.
  Verdict verdict;
  if (run.selection != nullptr) {
    verdict = run.selection->Judge(record);
    if (verdict.leaveOut != LeaveOut::kWritten) {
      if (run.context.watcher != nullptr) {
        run.context.watcher->LeftOut(record, verdict, *run.selection);
      }
      run.blanks.clear();
      return;
    }
    WriteBlanks(run);
  }
  // The name and the symbol are noted before the rewriting replaces them,
  // for a sink that reads them.
  WaypointNotes notes{{}, false, newline};
  if (run.sink.NeedsNotes()) {
    run.originalName.assign(SpanText(record, &WaypointRecord::nameSpan));
    notes.originalName = run.originalName;
    notes.found = verdict.loggedFound ||
                  FoundStateOf(SpanText(record, &WaypointRecord::symSpan)) == FoundState::kFound;
  }
  WaypointWatcher* const watcher = run.context.watcher;
  if (watcher != nullptr) watcher->Before(record, run.context);
  WriteFormattedTags(record, run.context, verdict.loggedFound);
  if (watcher != nullptr) watcher->After(record);
  if (record.hasCacheData) ++run.sink.geocaches;
  run.sink.Waypoint(record, notes);
}

void NonWaypointHandler(const char* text, std::size_t length, NewlineKind newline, void* userData) {
  auto& run = *static_cast<DocumentRun*>(userData);
  run.context.newline = newline;
  WriteFirstNewline(run);
  const std::string_view piece(text, length);
  if (run.holdsBlanks) {
    if (IsEscapedBlankText(piece) && run.blanks.size() + piece.size() <= kHeldBlanks) {
      run.blanks.append(piece);
      return;
    }
    WriteBlanks(run);
  }
  run.sink.Text(piece);
}

// An input that held no waypoint is written as it is, which is rarely what
// was meant (a track, or a query that found nothing): said on standard
// error once the run has succeeded, the status unchanged.
void NoteIfNoWaypoints(RewriteContext& context, const Input& input, std::size_t before) {
  if (context.waypoints == before) context.waypointless.push_back(input.Label());
}

// The output a run writes, once opened: a failure discards it before it
// ends the run, so that nothing half-written replaces a file.
class RunOutput {
 public:
  void Open(RunOutputs& outputs, std::optional<std::string_view> path, OutputForm form) {
    output_ = outputs.Open(path, form, nullptr);
  }
  Output& Get() const { return *output_; }

  [[noreturn]] void Fail(const ParseFailure& failure) {
    std::optional<ParseFailure> own;
    if (output_) {
      own = output_->WriteProblem();
      output_->Discard();
    }
    const ParseFailure& shown = own ? *own : failure;
    FatalPrintable(shown.status, shown.message, shown.facts);
  }
  void Check(const std::optional<ParseFailure>& failure) {
    if (failure) Fail(*failure);
  }
  void Commit() {
    auto failure = output_->Commit();
    output_.reset();
    Check(failure);
  }

 private:
  std::unique_ptr<Output> output_;
};

// Standard output, which stays open for the rest of the process.
class StandardOutput final : public Output {
 public:
  bool Write(std::string_view bytes) override {
    return platform::WriteUnlocked(bytes.data(), bytes.size(), stdout) == bytes.size();
  }
  std::optional<ParseFailure> Commit() override {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return WriteFailure();
    return std::nullopt;
  }
  void Discard() override {}
};

// A file emptied and written where it stands, closed by Commit.
class EmptiedFile final : public Output {
 public:
  EmptiedFile(std::string path, FilePtr file) : path_(std::move(path)), file_(std::move(file)) {}
  bool Write(std::string_view bytes) override {
    if (platform::WriteUnlocked(bytes.data(), bytes.size(), file_.get()) == bytes.size()) {
      return true;
    }
    NoteProblem();
    return false;
  }
  std::optional<ParseFailure> Commit() override {
    // Only a flushed and closed output is a finished one: a full disk
    // shows up here at the latest.
    bool done = std::fflush(file_.get()) == 0;
    if (!done) NoteProblem();
    done = done && !std::ferror(file_.get());
    if (std::fclose(file_.release()) != 0 && done) {
      NoteProblem();
      done = false;
    }
    if (done) return std::nullopt;
    NoteProblem();
    return WriteProblem();
  }
  void Discard() override {}
  std::optional<ParseFailure> WriteProblem() const override {
    if (!problem_) return std::nullopt;
    return FileWriteFailure(path_, *problem_);
  }

 private:
  // The system's words for the first failure.
  void NoteProblem() {
    if (!problem_) problem_ = platform::ErrorText();
  }

  std::string path_;
  FilePtr file_;
  std::optional<std::string> problem_;
};

// A path written in place that gets a document only once it is complete:
// a document the join refuses comes to light only as it is read, and the
// path keeps what it held then too. The document waits in a temporary file
// until Commit.
class StagedFile final : public Output {
 public:
  explicit StagedFile(std::string path)
      : path_(std::move(path)), staged_(platform::TemporaryFile()) {
    if (!staged_) Fatal(ExitStatus::kOutputOpen, OutputOpenMessage(path_));
  }
  bool Write(std::string_view bytes) override {
    return platform::WriteUnlocked(bytes.data(), bytes.size(), staged_.get()) == bytes.size();
  }
  std::optional<ParseFailure> Commit() override {
    if (std::fflush(staged_.get()) != 0 || std::fseek(staged_.get(), 0, SEEK_SET) != 0) {
      return WriteFailure();
    }
    ReplacedFile file(path_);
    std::string block(std::size_t{64} * 1024, '\0');
    for (std::size_t got = block.size(); got == block.size();) {
      got = std::fread(block.data(), 1, block.size(), staged_.get());
      if (std::ferror(staged_.get()) != 0) return WriteFailure();
      if (!file.Write(std::string_view(block.data(), got))) return file.WriteProblem();
    }
    return file.Commit();
  }
  void Discard() override { staged_.reset(); }

 private:
  std::string path_;
  FilePtr staged_;
};

// An archive's bytes would only garble a terminal, standard output or a
// terminal named as the output alike; nothing is written then.
void RefuseTerminal(Output& output, std::FILE* stream, std::optional<std::string_view> path) {
  if (!platform::IsTerminal(stream)) return;
  output.Discard();
  if (!path) {
    Fatal(ExitStatus::kOutputOpen,
          "Error: a zip archive is not written to a terminal; name an output file or redirect "
          "standard output\n");
  }
  FatalPrintable(
      ExitStatus::kOutputOpen,
      OutputOpenMessage(*path) + "It is a terminal, which an archive is not written to.\n");
}

// Refuses an output path that names the input file (by any path) before
// opening it for writing, where a read-only input would give a misleading
// message; the output is then opened without truncating it and checked
// again, in case the path changed in between, before it is emptied.
FilePtr OpenOutputFile(const std::string& path, const Input& input) {
  const auto isInput = [&](const std::optional<platform::FileIdentity>& file) {
    return input.Identity() && file == input.Identity();
  };
  const ParseFailure sameFile = OutputIsInputFailure(path);
  if (isInput(platform::IdentityOf(path.c_str())))
    Fatal(sameFile.status, sameFile.message, sameFile.facts);
  FilePtr file = platform::OpenForWritingKept(path.c_str());
  if (!file) FatalOutputOpen(path);
  if (isInput(platform::IdentityOf(file.get())))
    Fatal(sameFile.status, sameFile.message, sameFile.facts);
  if (platform::IsRegularFile(file.get()) && !platform::Truncate(file.get())) {
    FatalOutputOpen(path);
  }
  return file;
}

// The outputs of the command line: files by their paths and standard
// output.

class FileOutputs final : public RunOutputs {
 public:
  std::unique_ptr<Output> Open(std::optional<std::string_view> path, OutputForm form,
                               const Input* input) override {
    // One large buffer: a document is written in many small pieces.
    constexpr std::size_t kBufferSize = std::size_t{1} << 16;
    const bool archive = form == OutputForm::kArchive;
    if (!path) {
      auto output = std::make_unique<StandardOutput>();
      if (archive) RefuseTerminal(*output, stdout, path);
      if (form == OutputForm::kEmptied) std::setvbuf(stdout, nullptr, _IOFBF, kBufferSize);
      return output;
    }
    const std::string file(*path);
    if (form == OutputForm::kEmptied) {
      FilePtr emptied = OpenOutputFile(file, *input);
      std::setvbuf(emptied.get(), nullptr, _IOFBF, kBufferSize);
      return std::make_unique<EmptiedFile>(file, std::move(emptied));
    }
    if (form == OutputForm::kWhole && platform::IsWrittenInPlace(file)) {
      return std::make_unique<StagedFile>(file);
    }
    auto replaced = std::make_unique<ReplacedFile>(file);
    if (archive) RefuseTerminal(*replaced, replaced->Stream(), path);
    return replaced;
  }
  std::optional<std::string> FolderProblem(const std::string& path) override {
    return platform::FolderProblem(path.c_str());
  }
  Medium& ReceiverMedium() override { return medium_; }
  std::optional<std::string> OutputProblem(const std::string& path) override {
    return platform::OutputProblem(path.c_str());
  }
  void ReceiverNotice(bool /*warning*/, const Message& notice) override {
    WriteStandardError(notice.text);
  }
  void Notice(const Message& notice) override { WriteStandardError(notice.text); }

 private:
  SystemMedium medium_;
};

// The file a destination of one output names, none for standard output.
std::optional<std::string_view> PathOf(const Destination& destination) {
  if (destination.kind == DestinationKind::kStandardOutput) return std::nullopt;
  return destination.path;
}

// Every kind of run comes here with the paths of all the files it writes,
// once their names are known and before it writes anything, so that a file
// that cannot be written at its name (a folder stands there) ends the run
// before any work instead of once the work is done, at the rename.
void CheckOutputPaths(RunOutputs& outputs, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (const auto problem = outputs.OutputProblem(path)) {
      const ParseFailure failure = OutputOpenFailure(path, *problem);
      FatalPrintable(failure.status, failure.message, failure.facts);
    }
  }
}

// The paths of a destination of one output: none for standard output.
std::vector<std::string> PathsOf(const Destination& destination) {
  if (destination.kind == DestinationKind::kStandardOutput) return {};
  return {destination.path};
}

// `trailmark settings.ini [INPUT [OUTPUT]]` on a plain document.
void RunPlainDocument(RewriteContext& context, Selection& selection, Input& input,
                      const Destination& destination, RunOutputs& outputs) {
  CheckOutputPaths(outputs, PathsOf(destination));
  const std::unique_ptr<Output> output =
      outputs.Open(PathOf(destination), OutputForm::kEmptied, &input);
  OutputSink sink(*output);
  if (auto failure = TryRunDocument(context, input.Bytes(), sink, std::nullopt, &selection)) {
    if (const auto own = output->WriteProblem())
      FatalPrintable(own->status, own->message, own->facts);
    Fatal(failure->status, failure->message, failure->facts);
  }
  if (auto failure = output->Commit())
    FatalPrintable(failure->status, failure->message, failure->facts);
}

// `trailmark settings.ini archive.zip [output.zip]`, and an archive on
// standard input: the same members in the same order, the documents
// rewritten, the others copied.
void RunArchiveCopy(RewriteContext& context, Selection& selection, Input& input,
                    const Destination& destination, RunOutputs& outputs) {
  if (destination.kind != DestinationKind::kStandardOutput &&
      IsSameFile(input.Identity(), destination.path)) {
    const ParseFailure failure = OutputIsInputFailure(destination.path);
    FatalPrintable(failure.status, failure.message, failure.facts);
  }
  CheckOutputPaths(outputs, PathsOf(destination));
  RunOutput output;
  output.Open(outputs, PathOf(destination), OutputForm::kArchive);
  ArchiveWriter writer(OutputByteSink(output.Get()));
  output.Check(CopyArchive(input, writer, [&](const InputDocument& document, DocumentSink& sink) {
    return RunInputDocument(context, document, sink, false, std::nullopt, &selection);
  }));
  writer.Close();
  output.Check(writer.Failure());
  output.Commit();
}

// Finds the receiver that `destination` names, if any, and makes the
// destination that of the folder or file the run writes in it: a
// kReceiver, and a kDirectory that holds a receiver; any other stays as it
// is.
void FindReceiver(Destination& destination, Medium& medium) {
  const bool target = destination.kind == DestinationKind::kDirectory;
  if (!target && destination.kind != DestinationKind::kReceiver) return;
  if (auto receiver = FindReceiverOfRun(medium, destination.path, target)) {
    AimAtReceiver(destination, *receiver, medium);
  }
}

// The notices of a run into `destination`'s receiver, if any.
ReceiverNotices NoticesOf(const Destination& destination, RunOutputs& outputs,
                          const Selection& selection) {
  return ReceiverNotices(destination.receiver ? &*destination.receiver : nullptr, destination.kind,
                         outputs, selection.NeedsSurvey());
}

// `trailmark -t DIR settings.ini INPUT...`: every document of every input
// into DIR, under its own name; `trailmark -o FILE settings.ini INPUT...`:
// every document into the one archive FILE, a GGZ or a zip with a member
// per document. The names are all known, and checked, before anything is
// written.
void RunNamedDocuments(RewriteContext& context, Selection& selection, RunInputList& inputs,
                       const Destination& destination, RunOutputs& outputs) {
  const bool toDirectory = destination.kind == DestinationKind::kDirectory;
  const bool toGgz = destination.kind == DestinationKind::kGgz;
  // A receiver's folder is made once the names are known to be good.
  if (toDirectory && !destination.receiver) {
    if (const auto problem = outputs.FolderProblem(destination.path)) {
      Fatal(ExitStatus::kOutputOpen,
            "Error opening target directory: " + destination.path + "\n" + *problem + "\n",
            FactsOf(FactCode::kTargetFolder, {destination.path, *problem}));
    }
  }
  OutputNames names(toDirectory ? NameScope::kFolder
                    : toGgz     ? NameScope::kGgz
                                : NameScope::kZip,
                    destination.path);
  for (const auto& input : inputs) {
    input->Open();
    names.Claim(*input);
    input->Release();
  }
  names.CheckNotAnInput(inputs);
  std::vector<std::string> paths;
  if (toDirectory) {
    for (const std::string& name : names.Names()) paths.push_back(names.PathOf(name));
  } else {
    paths.push_back(destination.path);
  }
  CheckOutputPaths(outputs, paths);
  const bool severalInputs = inputs.size() > 1;
  ReceiverNotices notices = NoticesOf(destination, outputs, selection);
  if (destination.receiver) notices.BeforeWriting(paths);

  if (toDirectory) {
    for (const auto& input : inputs) {
      const std::size_t before = context.waypoints;
      input->Open();
      auto failure = ForEachDocument(*input, [&](const InputDocument& document) {
        const std::string path = names.PathOf(DocumentFileName(*input, document.member));
        RunOutput output;
        output.Open(outputs, path, OutputForm::kReplaced);
        OutputSink sink(output.Get());
        output.Check(
            RunInputDocument(context, document, sink, severalInputs, std::nullopt, &selection));
        output.Commit();
        notices.Written(path, sink.geocaches);
        return std::optional<ParseFailure>();
      });
      if (failure) FatalPrintable(failure->status, failure->message, failure->facts);
      input->Release();
      NoteIfNoWaypoints(context, *input, before);
    }
    notices.AfterWriting();
    return;
  }

  // One archive, replaced once it is complete; its member times are those
  // of the run. A reproducible archive (SOURCE_DATE_EPOCH) must not depend
  // on the machine's time zone either.
  const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  const std::int64_t time = GgzTime(sourceDateEpoch);
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') platform::UseUtcAsLocalTime();
  RunOutput output;
  output.Open(outputs, destination.path, OutputForm::kArchive);
  std::optional<GgzWriter> ggz;
  std::optional<ArchiveWriter> zip;
  if (toGgz) {
    ggz.emplace(OutputByteSink(output.Get()), time, names.Names());
  } else {
    zip.emplace(OutputByteSink(output.Get()));
  }
  for (const auto& input : inputs) {
    const std::size_t before = context.waypoints;
    input->Open();
    output.Check(ForEachDocument(*input, [&](const InputDocument& document) {
      const std::string name = DocumentFileName(*input, document.member);
      if (ggz) {
        GgzDocumentSink sink(*ggz, name);
        return RunInputDocument(context, document, sink, severalInputs, std::nullopt, &selection);
      }
      zip->Begin(name, time);
      ArchiveMemberSink sink(*zip);
      auto failure =
          RunInputDocument(context, document, sink, severalInputs, std::nullopt, &selection);
      if (!failure) failure = zip->Failure();
      return failure;
    }));
    input->Release();
    NoteIfNoWaypoints(context, *input, before);
  }
  if (ggz) {
    output.Check(ggz->Finish());
  } else {
    zip->Close();
    output.Check(zip->Failure());
  }
  output.Commit();
  notices.Written(destination.path, 0);
  notices.AfterWriting();
}

// `trailmark settings.ini pq.zip out.gpx`, `trailmark -o all.gpx
// settings.ini INPUT...`: every document of every input joined into one GPX
// document, replaced once it is complete. A path written as it stands (a
// link, a device, a pipe) gets the document only once it is complete, from
// a temporary file: a document the join refuses comes to light only as it is
// read, and the destination keeps what it held then too.
void RunJoinedDocuments(RewriteContext& context, Selection& selection, RunInputList& inputs,
                        const Destination& destination, RunOutputs& outputs) {
  for (const auto& input : inputs) {
    input->Open();
    if (IsSameFile(input->Identity(), destination.path)) {
      const ParseFailure failure = OutputIsInputFailure(destination.path);
      Fatal(failure.status, failure.message, failure.facts);
    }
    input->Release();
  }
  CheckOutputPaths(outputs, {destination.path});
  ReceiverNotices notices = NoticesOf(destination, outputs, selection);
  notices.BeforeWriting({destination.path});
  RunOutput output;
  output.Open(outputs, destination.path, OutputForm::kWhole);
  JoinedGpxSink sink(output.Get(), context.resolved.layout == GpxLayout::kGpx10);
  // The line ends of the joined document are the first document's, also
  // where a later one's waypoints insert one.
  std::optional<NewlineKind> lineEnds;
  const bool severalInputs = inputs.size() > 1;
  for (const auto& input : inputs) {
    const std::size_t before = context.waypoints;
    input->Open();
    output.Check(ForEachDocument(*input, [&](const InputDocument& document) {
      sink.StartDocument(document.label);
      auto failure = RunInputDocument(context, document, sink, severalInputs, lineEnds, &selection);
      if (!lineEnds) lineEnds = context.newline;
      return failure;
    }));
    input->Release();
    NoteIfNoWaypoints(context, *input, before);
  }
  output.Check(sink.Finish());
  output.Commit();
  notices.Written(destination.path, sink.geocaches);
  notices.AfterWriting();
}

}  // namespace

void AimAtReceiver(Destination& destination, const Receiver& receiver, const Medium& medium) {
  const DestinationKind kind = destination.kind == DestinationKind::kReceiver
                                   ? destination.outputKind
                                   : DestinationKind::kDirectory;
  destination.kind = kind;
  destination.path = ReceiverTarget(medium, receiver, kind, destination.outputName);
  destination.receiver = receiver;
}

std::optional<ParseFailure> TryRunDocument(RewriteContext& context, ByteSource source,
                                           DocumentSink& sink, std::optional<NewlineKind> lineEnds,
                                           Selection* selection) {
  context.newline = NEWLINE_UNKNOWN;
  if (context.watcher != nullptr) context.watcher->DocumentStarts();
  DocumentRun run{
      context, sink, selection, lineEnds, false, {}, selection != nullptr && selection->Active(),
      {}};
  sink.Text(kDeclaration);
  const GpxLayout layout = sink.NeedsGpx10Layout() ? GpxLayout::kGpx10 : context.resolved.layout;
  // Once the sink has failed nothing it is given is written, so the rest
  // of the document is not read: the source ends with the sink's failure.
  struct Guarded {
    ByteSource source;
    const DocumentSink& sink;
  } guarded{source, sink};
  const auto read = [](void* state, char* buffer, std::size_t size,
                       std::optional<ParseFailure>& failure) -> std::size_t {
    auto& g = *static_cast<Guarded*>(state);
    if (g.sink.failure) {
      failure = g.sink.failure;
      return 0;
    }
    return g.source.read(g.source.state, buffer, size, failure);
  };
  ParseResult result = TryParseXML(ByteSource{read, &guarded}, WaypointHandler, NonWaypointHandler,
                                   &run, kDefaultChunkSize, layout);
  WriteBlanks(run);
  context.newline = result.newline;
  if (sink.failure) return sink.failure;
  if (result.failure) return std::move(result.failure);
  sink.Text(GetXMLNewline(result.newline));
  sink.End();
  return sink.failure;
}

std::optional<ParseFailure> RunInputDocument(RewriteContext& context, const InputDocument& document,
                                             DocumentSink& sink, bool severalInputs,
                                             std::optional<NewlineKind> lineEnds,
                                             Selection* selection) {
  return LabelledFailure(TryRunDocument(context, document.bytes, sink, lineEnds, selection),
                         document, severalInputs);
}

void RunInputs(SettingsList settings, RunInputList& inputs, const Destination& destination,
               RunOutputs& outputs, FoundLogs foundLogs, WaypointWatcher* watcher) {
  RewriteContext context(std::move(settings));
  context.watcher = watcher;
  Selection selection =
      SelectionOfRun(context.settings, destination.receiver ? &*destination.receiver : nullptr,
                     std::move(foundLogs));
  if (watcher != nullptr) watcher->RunStarts();
  if (selection.NeedsSurvey()) {
    // Every document is read in the settings' layout, or in the GPX 1.0
    // layout where a GGZ's sink takes no other (NeedsGpx10Layout).
    const GpxLayout layout =
        destination.kind == DestinationKind::kGgz ? GpxLayout::kGpx10 : context.resolved.layout;
    SurveyInputs(inputs, selection, layout);
  }
  switch (destination.kind) {
    case DestinationKind::kStandardOutput:
    case DestinationKind::kFile: {
      Input& input = *inputs.front();
      input.Open();
      if (input.IsArchive()) {
        RunArchiveCopy(context, selection, input, destination, outputs);
      } else {
        RunPlainDocument(context, selection, input, destination, outputs);
      }
      NoteIfNoWaypoints(context, input, 0);
      break;
    }
    case DestinationKind::kZip:
      if (destination.copiesArchive) {
        Input& input = *inputs.front();
        input.Open();
        if (input.IsArchive()) {
          RunArchiveCopy(context, selection, input, destination, outputs);
          NoteIfNoWaypoints(context, input, 0);
          break;
        }
        input.Release();
      }
      RunNamedDocuments(context, selection, inputs, destination, outputs);
      break;
    case DestinationKind::kDirectory:
    case DestinationKind::kGgz:
      RunNamedDocuments(context, selection, inputs, destination, outputs);
      break;
    case DestinationKind::kReceiver:
      // FindReceiver has made it the kind of the folder or file it names.
      break;
    case DestinationKind::kGpx: {
      // One plain document is written as it always was, into the file
      // emptied first; anything else is joined, and so is what goes into a
      // receiver, which is replaced only once it is complete.
      Input& input = *inputs.front();
      input.Open();
      if (inputs.size() == 1 && !input.IsArchive() && !destination.receiver) {
        RunPlainDocument(context, selection, input, destination, outputs);
        NoteIfNoWaypoints(context, input, 0);
        break;
      }
      input.Release();
      RunJoinedDocuments(context, selection, inputs, destination, outputs);
      break;
    }
  }
  if (watcher != nullptr) watcher->Finished(selection);
  if (const Message notice = LeftOutNotice(selection); !notice.text.empty()) {
    outputs.Notice(notice);
  }
  const DisplayColumns display;
  for (const std::string& label : context.waypointless) {
    WriteStandardError("Warning: " + display.Printable(label) + " holds no waypoints\n");
  }
}

int Run(const RunPlan& plan) {
  SettingsList settings = LoadRunSettings(plan.settingsPath.c_str());
  RunInputList inputs;
  inputs.reserve(std::max<std::size_t>(plan.inputs.size(), 1));
  for (const std::string& path : plan.inputs) inputs.push_back(std::make_unique<Input>(path));
  if (inputs.empty()) inputs.push_back(std::make_unique<Input>(std::nullopt));
  for (const auto& input : inputs) input->CheckReadable();
  Destination destination = plan.destination;
  FileOutputs outputs;
  FindReceiver(destination, outputs.ReceiverMedium());
  FoundLogs foundLogs = FoundLogsOfRun(ReadSelectionSettings(settings), plan.settingsPath,
                                       destination.receiver ? &*destination.receiver : nullptr,
                                       outputs.ReceiverMedium());
  RunInputs(std::move(settings), inputs, destination, outputs, std::move(foundLogs));
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace trailmark
