#include "trailmark.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display.hpp"
#include "file.hpp"
#include "ggz.hpp"
#include "mem_str.hpp"
#include "options.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

[[noreturn]] void IncorrectArguments() {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines);
  Fatal(ExitStatus::kIncorrectArguments, message);
}

// Ends a run over archives or several inputs: its message may name an
// archive's member, whose name comes from the archive, so each line is
// written as it shows on a terminal without acting on it.
[[noreturn]] void FatalNaming(ExitStatus status, std::string_view message) {
  Fatal(status, DisplayColumns().PrintableLines(message));
}

// Refuses an output path that names the input file (by any path) before
// opening it for writing, where a read-only input would give a misleading
// message; the output is then opened without truncating it and checked
// again, in case the path changed in between, before it is emptied.
FilePtr OpenOutputFile(const char* path, std::FILE* input) {
  const std::string failure = "Error opening output file: " + std::string(path) + "\n";
  const auto in = platform::IdentityOf(input);
  const auto isInput = [&](const std::optional<platform::FileIdentity>& file) {
    return in && file && *file == *in;
  };
  const std::string sameFile = failure + "The output file is the input file.\n";
  if (isInput(platform::IdentityOf(path))) Fatal(ExitStatus::kOutputOpen, sameFile);
  FilePtr file = platform::OpenForWritingKept(path);
  if (!file) Fatal(ExitStatus::kOutputOpen, failure);
  if (isInput(platform::IdentityOf(file.get()))) Fatal(ExitStatus::kOutputOpen, sameFile);
  if (platform::IsRegularFile(file.get()) && !platform::Truncate(file.get())) {
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  return file;
}

// The state of one document of a run, handed to the reader as its user data.
struct DocumentRun {
  RewriteContext& context;
  DocumentSink& sink;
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

// A parse error in an archive member names the archive and the member; the
// archive's own failures name them already.
ParseFailure InDocument(const InputDocument& document, ParseFailure failure, bool member) {
  if (member && failure.status == ExitStatus::kParseError) {
    failure.message = document.label + ": " + failure.message;
  }
  return failure;
}

std::string SameFileMessage(const std::string& path) {
  return "Error opening output file: " + path + "\nThe output file is the input file.\n";
}

// The file a run replaces, if any: a failure removes its temporary file
// before it ends the run, so that nothing half-written stays behind.
class RunOutput {
 public:
  void Create(const std::string& path) { file_ = std::make_unique<ReplacedFile>(path); }
  ReplacedFile* File() const { return file_.get(); }

  [[noreturn]] void Fail(const ParseFailure& failure) {
    if (file_) file_->Discard();
    FatalNaming(failure.status, failure.message);
  }
  void Check(const std::optional<ParseFailure>& failure) {
    if (failure) Fail(*failure);
  }

 private:
  std::unique_ptr<ReplacedFile> file_;
};

// Rewrites the current member of `reader` into `sink`.
std::optional<ParseFailure> RunMember(RewriteContext& context, ArchiveReader& reader,
                                      DocumentSink& sink) {
  const InputDocument document{std::string(MemberFileName(reader.Member().name)),
                               reader.MemberLabel(), reader.Data()};
  if (auto failure = TryRunDocument(context, document.bytes, sink)) {
    return InDocument(document, std::move(*failure), true);
  }
  return std::nullopt;
}

// `trailmark settings.ini archive.zip [output.zip]`, and an archive on
// standard input: the same members in the same order, the documents
// rewritten, the others copied. A caches member that the archive holds
// after its additional waypoints is rewritten first, into a temporary file,
// so that it gets the names first while the output keeps the archive order.
void RunArchive(RewriteContext& context, Input& input, const char* outputPath) {
  RunOutput output;
  int descriptor = platform::DescriptorOf(stdout);
  if (outputPath != nullptr) {
    if (IsSameFile(input.Stream(), outputPath)) {
      FatalNaming(ExitStatus::kOutputOpen, SameFileMessage(outputPath));
    }
    output.Create(outputPath);
    descriptor = output.File()->Descriptor();
  } else if (platform::StandardOutputIsTerminal()) {
    FatalNaming(
        ExitStatus::kOutputOpen,
        "Error: a zip archive is not written to a terminal; name an output file or redirect "
        "standard output\n");
  }

  std::vector<ArchiveMember> members;
  if (input.Path() != nullptr) output.Check(ListMembers(input, members));
  const std::vector<std::size_t> order = DocumentOrder(members);
  // The caches member to rewrite before each member that comes first in the
  // archive but second in the order.
  std::map<std::size_t, std::size_t> ahead;
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (order[i + 1] < order[i]) ahead.emplace(order[i + 1], order[i]);
  }

  ArchiveWriter writer(descriptor);
  ArchiveReader reader(input);
  std::map<std::size_t, FilePtr> spooled;
  bool anyDocument = false;
  while (reader.Next()) {
    const ArchiveMember& member = reader.Member();
    if (!member.document) {
      writer.Begin(reader.Entry(), true);
      output.Check(CopyBytes(reader.Data(), writer));
      writer.EndMember();
      output.Check(writer.Failure());
      continue;
    }
    anyDocument = true;
    writer.Begin(reader.Entry(), false);
    if (const auto done = spooled.find(member.index); done != spooled.end()) {
      std::rewind(done->second.get());
      output.Check(CopyBytes(FileByteSource(done->second.get()), writer));
      writer.EndMember();
      spooled.erase(done);
    } else {
      if (const auto first = ahead.find(member.index); first != ahead.end()) {
        ArchiveReader caches(input);
        if (!caches.SkipTo(first->second)) {
          output.Check(caches.Failure());
          output.Fail(
              ParseFailure{ExitStatus::kArchiveRead,
                           input.Label() + ": Error reading archive: a member is missing\n"});
        }
        FilePtr spool = platform::TemporaryFile();
        if (!spool) output.Fail(WriteFailure());
        StreamSink sink(spool.get());
        output.Check(RunMember(context, caches, sink));
        if (std::fflush(spool.get()) != 0) output.Fail(WriteFailure());
        spooled.emplace(first->second, std::move(spool));
      }
      ArchiveMemberSink sink(writer);
      output.Check(RunMember(context, reader, sink));
    }
    output.Check(writer.Failure());
  }
  output.Check(reader.Failure());
  if (!anyDocument) output.Fail(NoDocumentFailure(input));
  writer.Close();
  output.Check(writer.Failure());
  if (output.File() != nullptr) output.Check(output.File()->Commit());
}

// Where the documents of a run over several inputs go: each to a file of
// its own in a directory, or all into one archive.
struct Destination {
  enum class Kind { kDirectory, kGgz, kZip };
  Kind kind;
  std::string path;
};

// The archive of `-o FILE`: a GGZ or a zip by its name, none for any other.
std::optional<Destination::Kind> ArchiveKind(std::string_view path) {
  if (IsGgzName(path)) return Destination::Kind::kGgz;
  if (EndsWithFolded(path, ".zip")) return Destination::Kind::kZip;
  return std::nullopt;
}

// `trailmark -t DIR settings.ini INPUT...`: every document of every input
// into DIR, under its own name; `trailmark -o FILE settings.ini INPUT...`:
// every document into the one archive FILE, a GGZ or a zip with a member
// per document. The names are all known, and checked, before anything is
// written.
int RunDocuments(const Destination& destination, const char* settingsPath,
                 const std::vector<const char*>& paths) {
  RewriteContext context(LoadRunSettings(settingsPath));
  std::vector<std::unique_ptr<Input>> inputs;
  inputs.reserve(paths.size());
  for (const char* path : paths) inputs.push_back(std::make_unique<Input>(path));

  const bool toDirectory = destination.kind == Destination::Kind::kDirectory;
  const bool toGgz = destination.kind == Destination::Kind::kGgz;
  const std::string& directory = destination.path;
  if (toDirectory) {
    if (!platform::IsDirectory(directory.c_str())) {
      FatalNaming(ExitStatus::kOutputOpen, "Error opening target directory: " + directory + "\n");
    }
  } else {
    for (const auto& in : inputs) {
      if (IsSameFile(in->Stream(), destination.path)) {
        FatalNaming(ExitStatus::kOutputOpen, SameFileMessage(destination.path));
      }
    }
  }
  const std::string prefix = !toDirectory ? destination.path + ", member "
                             : platform::IsPathSeparator(directory.back()) ? directory
                                                                           : directory + "/";

  // Folded names, so that two names a case-blind file system takes for one
  // are refused too. A GGZ names its data files after the documents.
  std::map<std::string, std::string> written;  // folded name -> label
  std::vector<std::string> names;
  const auto claim = [&](std::string_view documentName, const std::string& label) {
    names.emplace_back(documentName);
    const std::string name =
        toGgz ? std::string(kGgzDataFolder) + GgzDataFileName(documentName) : names.back();
    const auto [it, added] = written.emplace(Folded(name), label);
    if (!added) {
      FatalNaming(ExitStatus::kTargetName, "Error: two documents would be written to " + prefix +
                                               name + ": " + it->second + " and " + label + "\n");
    }
    if (!toDirectory) return;
    for (const auto& in : inputs) {
      if (IsSameFile(in->Stream(), prefix + name)) {
        FatalNaming(ExitStatus::kOutputOpen, SameFileMessage(prefix + name));
      }
    }
  };
  for (const auto& input : inputs) {
    if (!input->IsArchive()) {
      claim(InputFileName(input->Label()), input->Label());
      continue;
    }
    std::vector<ArchiveMember> members;
    if (auto failure = ListMembers(*input, members)) FatalNaming(failure->status, failure->message);
    const std::vector<std::size_t> order = DocumentOrder(members);
    if (order.empty()) {
      const ParseFailure failure = NoDocumentFailure(*input);
      FatalNaming(failure.status, failure.message);
    }
    for (const std::size_t index : order) {
      const std::string label = input->Label() + ", member " + members[index].name;
      // An archive takes only the last component of a member's name, so the
      // rule matters where the name becomes a path.
      if (toDirectory && IsUnsafeMemberName(members[index].name)) {
        FatalNaming(
            ExitStatus::kTargetName,
            label + ": Error: the member's name leads out of the folder it is written to\n");
      }
      if (platform::IsReservedFileName(MemberFileName(members[index].name))) {
        FatalNaming(ExitStatus::kTargetName,
                    label + ": Error: the member's name is no file name this system can write\n");
      }
      claim(MemberFileName(members[index].name), label);
    }
  }

  if (toDirectory) {
    for (const auto& input : inputs) {
      const bool member = input->IsArchive();
      auto failure = ForEachDocument(*input, [&](const InputDocument& document) {
        ReplacedFile file(prefix + document.fileName);
        StreamSink sink(file.Stream());
        if (auto failed = TryRunDocument(context, document.bytes, sink)) {
          return std::optional(InDocument(document, std::move(*failed), member));
        }
        return file.Commit();
      });
      if (failure) FatalNaming(failure->status, failure->message);
    }
    return static_cast<int>(ExitStatus::kSuccess);
  }

  // One archive, replaced once it is complete; its member times are those
  // of the run. A reproducible archive (SOURCE_DATE_EPOCH) must not depend
  // on the machine's time zone either.
  const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  const std::int64_t time = GgzTime(sourceDateEpoch);
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') platform::UseUtcAsLocalTime();
  RunOutput output;
  output.Create(destination.path);
  std::optional<GgzWriter> ggz;
  std::optional<ArchiveWriter> zip;
  if (toGgz) {
    ggz.emplace(output.File()->Stream(), time, names);
  } else {
    zip.emplace(output.File()->Descriptor());
  }
  for (const auto& input : inputs) {
    const bool member = input->IsArchive();
    output.Check(ForEachDocument(*input, [&](const InputDocument& document) {
      std::optional<ParseFailure> failure;
      if (ggz) {
        GgzDocumentSink sink(*ggz, document.fileName);
        failure = TryRunDocument(context, document.bytes, sink);
      } else {
        zip->Begin(document.fileName, time);
        ArchiveMemberSink sink(*zip);
        failure = TryRunDocument(context, document.bytes, sink);
        if (!failure) failure = zip->Failure();
      }
      if (failure) return std::optional(InDocument(document, std::move(*failure), member));
      return failure;
    }));
  }
  if (ggz) {
    output.Check(ggz->Finish());
  } else {
    zip->Close();
    output.Check(zip->Failure());
  }
  output.Check(output.File()->Commit());
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace

std::optional<ParseFailure> TryRunDocument(RewriteContext& context, ByteSource source,
                                           DocumentSink& sink) {
  context.newline = NEWLINE_UNKNOWN;
  DocumentRun run{context, sink, false, {}};
  sink.Text(kDeclaration);
  const GpxLayout layout = sink.NeedsGpx10Layout() ? GpxLayout::kGpx10 : context.resolved.layout;
  ParseResult result =
      TryParseXML(source, WaypointHandler, NonWaypointHandler, &run, kDefaultChunkSize, layout);
  if (sink.failure) return sink.failure;
  if (result.failure) return std::move(result.failure);
  sink.Text(GetXMLNewline(result.newline));
  sink.End();
  return sink.failure;
}

int TrailmarkMain(int argc, char** argv) {
  InstallOutOfMemoryHandler();
  if (const auto status = RunOptionCommand(argc, argv)) return *status;

  const std::string_view first = argc >= 2 ? argv[1] : "";
  constexpr std::string_view kTargetOption = "--target-directory=";
  constexpr std::string_view kOutputOption = "--output=";
  const bool target = first == "-t" || first.starts_with(kTargetOption);
  if (target || first == "-o" || first.starts_with(kOutputOption)) {
    const bool separate = first == "-t" || first == "-o";
    const int settings = separate ? 3 : 2;
    // The settings file and at least one input follow the directory or file.
    if (argc < settings + 2) IncorrectArguments();
    Destination destination{
        Destination::Kind::kDirectory,
        std::string(separate ? std::string_view(argv[2])
                             : first.substr(target ? kTargetOption.size() : kOutputOption.size()))};
    if (destination.path.empty()) IncorrectArguments();
    if (!target) {
      const auto kind = ArchiveKind(destination.path);
      if (!kind) {
        Fatal(ExitStatus::kIncorrectArguments,
              "Error: the output of -o is an archive, named .ggz or .zip: " + destination.path +
                  "\n");
      }
      destination.kind = *kind;
    }
    return RunDocuments(destination, argv[settings],
                        std::vector<const char*>(argv + settings + 1, argv + argc));
  }
  if (argc < 2 || argc > 4) IncorrectArguments();
  // `trailmark settings.ini INPUT output.ggz`: a GGZ of the input's documents.
  if (argc == 4 && IsGgzName(argv[3])) {
    return RunDocuments({Destination::Kind::kGgz, argv[3]}, argv[1], {argv[2]});
  }

  RewriteContext context(LoadRunSettings(argv[1]));
  Input input(argc >= 3 ? argv[2] : nullptr);
  if (input.IsArchive()) {
    RunArchive(context, input, argc == 4 ? argv[3] : nullptr);
    return static_cast<int>(ExitStatus::kSuccess);
  }

  FilePtr outputFile;
  std::FILE* output = stdout;
  if (argc == 4) {
    outputFile = OpenOutputFile(argv[3], input.Stream());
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
  if (!flushed || !closed) Fatal(ExitStatus::kWriteError, "Error writing output\n");
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace trailmark
