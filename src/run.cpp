#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "archive_copier.hpp"
#include "display.hpp"
#include "ggz.hpp"
#include "gpx_join.hpp"
#include "mem_str.hpp"
#include "output_names.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

using Inputs = std::vector<std::unique_ptr<Input>>;

// The state of one document of a run, handed to the reader as its user data.
struct DocumentRun {
  RewriteContext& context;
  DocumentSink& sink;
  /// The line-end kind code `n` inserts, when it is not the document's own.
  std::optional<NewlineKind> lineEnds;
  /// False until the first piece of document text after the declaration.
  bool firstTextWritten = false;
  std::string originalName;
};

void WriteFirstNewline(DocumentRun& run) {
  if (run.firstTextWritten) return;
  run.firstTextWritten = true;
  run.sink.Text(GetXMLNewline(run.context.newline));
}

void WaypointHandler(WaypointRecord& record, NewlineKind newline, void* userData) {
  auto& run = *static_cast<DocumentRun*>(userData);
  run.context.newline = newline;
  WriteFirstNewline(run);
  if (run.lineEnds) run.context.newline = *run.lineEnds;
  // The name and the symbol are noted before the rewriting replaces them,
  // for a sink that reads them.
  WaypointNotes notes{{}, false, newline};
  if (run.sink.NeedsNotes()) {
    run.originalName.assign(SpanText(record, &WaypointRecord::nameSpan));
    notes.originalName = run.originalName;
    notes.found = FoundStateOf(SpanText(record, &WaypointRecord::symSpan)) == FoundState::kFound;
  }
  WriteFormattedTags(record, run.context);
  run.sink.Waypoint(record, notes);
}

void NonWaypointHandler(const char* text, std::size_t length, NewlineKind newline, void* userData) {
  auto& run = *static_cast<DocumentRun*>(userData);
  run.context.newline = newline;
  WriteFirstNewline(run);
  run.sink.Text(std::string_view(text, length));
}

// What a run over inputs writes for one document: TryRunDocument, with a
// parse error naming the document where the run has more than one (an
// archive's member, or one of several inputs); the archive's own failures
// name it already.
std::optional<ParseFailure> RunDocument(RewriteContext& context, const InputDocument& document,
                                        DocumentSink& sink, bool named,
                                        std::optional<NewlineKind> lineEnds = std::nullopt) {
  auto failure = TryRunDocument(context, document.bytes, sink, lineEnds);
  if (failure && failure->status == ExitStatus::kParseError &&
      (named || document.member != nullptr)) {
    failure->message = document.label + ": " + failure->message;
  }
  return failure;
}

// The file a run replaces, if any: a failure removes its temporary file
// before it ends the run, so that nothing half-written stays behind.
class RunOutput {
 public:
  void Create(const std::string& path) { file_ = std::make_unique<ReplacedFile>(path); }
  ReplacedFile* File() const { return file_.get(); }

  [[noreturn]] void Fail(const ParseFailure& failure) {
    if (file_) file_->Discard();
    FatalPrintable(failure.status, failure.message);
  }
  void Check(const std::optional<ParseFailure>& failure) {
    if (failure) Fail(*failure);
  }

 private:
  std::unique_ptr<ReplacedFile> file_;
};

// An archive's bytes would only garble a terminal, standard output or a
// terminal named as the output alike; nothing is written then.
void RefuseTerminal(RunOutput& output, std::FILE* stream, const Destination& destination) {
  if (!platform::IsTerminal(stream)) return;
  if (destination.kind == DestinationKind::kStandardOutput) {
    output.Fail(ParseFailure{
        ExitStatus::kOutputOpen,
        "Error: a zip archive is not written to a terminal; name an output file or redirect "
        "standard output\n"});
  }
  output.Fail(ParseFailure{ExitStatus::kOutputOpen,
                           OutputOpenMessage(destination.path) +
                               "It is a terminal, which an archive is not written to.\n"});
}

// Refuses an output path that names the input file (by any path) before
// opening it for writing, where a read-only input would give a misleading
// message; the output is then opened without truncating it and checked
// again, in case the path changed in between, before it is emptied.
FilePtr OpenOutputFile(const std::string& path, const Input& input) {
  const std::string failure = OutputOpenMessage(path);
  const auto isInput = [&](const std::optional<platform::FileIdentity>& file) {
    return input.Identity() && file == input.Identity();
  };
  const ParseFailure sameFile = OutputIsInputFailure(path);
  if (isInput(platform::IdentityOf(path.c_str()))) Fatal(sameFile.status, sameFile.message);
  FilePtr file = platform::OpenForWritingKept(path.c_str());
  if (!file) Fatal(ExitStatus::kOutputOpen, failure);
  if (isInput(platform::IdentityOf(file.get()))) Fatal(sameFile.status, sameFile.message);
  if (platform::IsRegularFile(file.get()) && !platform::Truncate(file.get())) {
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  return file;
}

// `trailmark settings.ini [INPUT [OUTPUT]]` on a plain document.
void RunPlainDocument(RewriteContext& context, Input& input, const Destination& destination) {
  FilePtr outputFile;
  std::FILE* output = stdout;
  if (destination.kind != DestinationKind::kStandardOutput) {
    outputFile = OpenOutputFile(destination.path, input);
    output = outputFile.get();
  }
  // One large buffer: the output is written in many small pieces.
  std::setvbuf(output, nullptr, _IOFBF, 1 << 16);

  StreamSink sink(output);
  if (auto failure = TryRunDocument(context, input.Bytes(), sink)) {
    Fatal(failure->status, failure->message);
  }

  // Only a flushed and closed output is a finished one: a full disk shows
  // up here at the latest.
  const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
  const bool closed = !outputFile || std::fclose(outputFile.release()) == 0;
  if (!flushed || !closed) Fatal(ExitStatus::kWriteError, kWriteErrorMessage);
}

// `trailmark settings.ini archive.zip [output.zip]`, and an archive on
// standard input: the same members in the same order, the documents
// rewritten, the others copied.
void RunArchiveCopy(RewriteContext& context, Input& input, const Destination& destination) {
  RunOutput output;
  std::FILE* stream = stdout;
  if (destination.kind == DestinationKind::kFile) {
    if (IsSameFile(input.Identity(), destination.path)) {
      output.Fail(OutputIsInputFailure(destination.path));
    }
    output.Create(destination.path);
    stream = output.File()->Stream();
  }
  RefuseTerminal(output, stream, destination);
  ArchiveWriter writer(StreamByteSink(stream));
  output.Check(CopyArchive(input, writer, [&](const InputDocument& document, DocumentSink& sink) {
    return RunDocument(context, document, sink, true);
  }));
  writer.Close();
  output.Check(writer.Failure());
  if (output.File() != nullptr) {
    output.Check(output.File()->Commit());
  } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    output.Fail(WriteFailure());
  }
}

// `trailmark -t DIR settings.ini INPUT...`: every document of every input
// into DIR, under its own name; `trailmark -o FILE settings.ini INPUT...`:
// every document into the one archive FILE, a GGZ or a zip with a member
// per document. The names are all known, and checked, before anything is
// written.
void RunNamedDocuments(RewriteContext& context, Inputs& inputs, const Destination& destination) {
  const bool toDirectory = destination.kind == DestinationKind::kDirectory;
  const bool toGgz = destination.kind == DestinationKind::kGgz;
  if (toDirectory) {
    if (const auto problem = platform::FolderProblem(destination.path.c_str())) {
      Fatal(ExitStatus::kOutputOpen,
            "Error opening target directory: " + destination.path + "\n" + *problem + "\n");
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
  const bool named = inputs.size() > 1;

  if (toDirectory) {
    for (const auto& input : inputs) {
      input->Open();
      auto failure = ForEachDocument(*input, [&](const InputDocument& document) {
        ReplacedFile file(names.PathOf(DocumentFileName(*input, document.member)));
        StreamSink sink(file.Stream());
        if (auto failed = RunDocument(context, document, sink, named)) return failed;
        return file.Commit();
      });
      if (failure) FatalPrintable(failure->status, failure->message);
      input->Release();
    }
    return;
  }

  // One archive, replaced once it is complete; its member times are those
  // of the run. A reproducible archive (SOURCE_DATE_EPOCH) must not depend
  // on the machine's time zone either.
  const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  const std::int64_t time = GgzTime(sourceDateEpoch);
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') platform::UseUtcAsLocalTime();
  RunOutput output;
  output.Create(destination.path);
  RefuseTerminal(output, output.File()->Stream(), destination);
  std::optional<GgzWriter> ggz;
  std::optional<ArchiveWriter> zip;
  if (toGgz) {
    ggz.emplace(output.File()->Stream(), time, names.Names());
  } else {
    zip.emplace(StreamByteSink(output.File()->Stream()));
  }
  for (const auto& input : inputs) {
    input->Open();
    output.Check(ForEachDocument(*input, [&](const InputDocument& document) {
      const std::string name = DocumentFileName(*input, document.member);
      if (ggz) {
        GgzDocumentSink sink(*ggz, name);
        return RunDocument(context, document, sink, named);
      }
      zip->Begin(name, time);
      ArchiveMemberSink sink(*zip);
      auto failure = RunDocument(context, document, sink, named);
      if (!failure) failure = zip->Failure();
      return failure;
    }));
    input->Release();
  }
  if (ggz) {
    output.Check(ggz->Finish());
  } else {
    zip->Close();
    output.Check(zip->Failure());
  }
  output.Check(output.File()->Commit());
}

// `trailmark settings.ini pq.zip out.gpx`, `trailmark -o all.gpx
// settings.ini INPUT...`: every document of every input joined into one GPX
// document, replaced once it is complete. A path written as it stands (a
// link, a device, a pipe) gets the document only once it is complete, from
// a temporary file: a document the join refuses comes to light only as it is
// read, and the destination keeps what it held then too.
void RunJoinedDocuments(RewriteContext& context, Inputs& inputs, const Destination& destination) {
  for (const auto& input : inputs) {
    input->Open();
    if (IsSameFile(input->Identity(), destination.path)) {
      const ParseFailure failure = OutputIsInputFailure(destination.path);
      Fatal(failure.status, failure.message);
    }
    input->Release();
  }
  RunOutput output;
  FilePtr staged;
  std::FILE* stream = nullptr;
  if (platform::IsWrittenInPlace(destination.path)) {
    staged = platform::TemporaryFile();
    if (!staged) Fatal(ExitStatus::kOutputOpen, OutputOpenMessage(destination.path));
    stream = staged.get();
  } else {
    output.Create(destination.path);
    stream = output.File()->Stream();
  }
  JoinedGpxSink sink(stream, context.resolved.layout == GpxLayout::kGpx10);
  // The line ends of the joined document are the first document's, also
  // where a later one's waypoints insert one.
  std::optional<NewlineKind> lineEnds;
  const bool named = inputs.size() > 1;
  for (const auto& input : inputs) {
    input->Open();
    output.Check(ForEachDocument(*input, [&](const InputDocument& document) {
      sink.StartDocument(document.label);
      auto failure = RunDocument(context, document, sink, named, lineEnds);
      if (!lineEnds) lineEnds = context.newline;
      return failure;
    }));
    input->Release();
  }
  output.Check(sink.Finish());
  if (staged) {
    if (std::fflush(staged.get()) != 0 || std::fseek(staged.get(), 0, SEEK_SET) != 0) {
      Fatal(ExitStatus::kWriteError, kWriteErrorMessage);
    }
    output.Create(destination.path);
    std::string block(std::size_t{64} * 1024, '\0');
    for (std::size_t got = block.size(); got == block.size();) {
      got = std::fread(block.data(), 1, block.size(), staged.get());
      if (std::ferror(staged.get()) != 0 ||
          std::fwrite(block.data(), 1, got, output.File()->Stream()) != got) {
        output.Fail(WriteFailure());
      }
    }
  }
  output.Check(output.File()->Commit());
}

}  // namespace

std::optional<DestinationKind> KindByName(std::string_view path) {
  if (IsGgzName(path)) return DestinationKind::kGgz;
  if (EndsWithFolded(path, ".gpx")) return DestinationKind::kGpx;
  if (EndsWithFolded(path, ".zip")) return DestinationKind::kZip;
  return std::nullopt;
}

std::optional<ParseFailure> TryRunDocument(RewriteContext& context, ByteSource source,
                                           DocumentSink& sink,
                                           std::optional<NewlineKind> lineEnds) {
  context.newline = NEWLINE_UNKNOWN;
  DocumentRun run{context, sink, lineEnds, false, {}};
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
  context.newline = result.newline;
  if (sink.failure) return sink.failure;
  if (result.failure) return std::move(result.failure);
  sink.Text(GetXMLNewline(result.newline));
  sink.End();
  return sink.failure;
}

int Run(const RunPlan& plan) {
  RewriteContext context(LoadRunSettings(plan.settingsPath.c_str()));
  Inputs inputs;
  inputs.reserve(std::max<std::size_t>(plan.inputs.size(), 1));
  for (const std::string& path : plan.inputs) inputs.push_back(std::make_unique<Input>(path));
  if (inputs.empty()) inputs.push_back(std::make_unique<Input>(std::nullopt));
  for (const auto& input : inputs) input->CheckReadable();

  switch (plan.destination.kind) {
    case DestinationKind::kStandardOutput:
    case DestinationKind::kFile: {
      Input& input = *inputs.front();
      input.Open();
      if (input.IsArchive()) {
        RunArchiveCopy(context, input, plan.destination);
      } else {
        RunPlainDocument(context, input, plan.destination);
      }
      break;
    }
    case DestinationKind::kDirectory:
    case DestinationKind::kZip:
    case DestinationKind::kGgz:
      RunNamedDocuments(context, inputs, plan.destination);
      break;
    case DestinationKind::kGpx: {
      // One plain document is written as it always was, into the file
      // emptied first; anything else is joined.
      Input& input = *inputs.front();
      input.Open();
      if (inputs.size() == 1 && !input.IsArchive()) {
        RunPlainDocument(context, input, plan.destination);
        break;
      }
      input.Release();
      RunJoinedDocuments(context, inputs, plan.destination);
      break;
    }
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace trailmark
