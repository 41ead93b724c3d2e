#include "trailmark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.hpp"
#include "options.hpp"

namespace trailmark {

namespace {

void WriteFirstNewline(RewriteContext& context) {
  if (context.firstOutputWritten) return;
  context.firstOutputWritten = true;
  WriteOutput(context, GetXMLNewline(context.newline));
}

[[noreturn]] void IncorrectArguments() {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines);
  Fatal(ExitStatus::kIncorrectArguments, message);
}

// Refuses an output path that names the input file (by any path) before
// opening it for writing, where a read-only input would give a misleading
// message; the output is then opened without truncating it and checked
// again, in case the path changed in between, before it is emptied.
FilePtr OpenOutputFile(const char* path, std::FILE* input) {
  const std::string failure = "Error opening output file: " + std::string(path) + "\n";
  struct stat in {};
  const bool inputKnown = ::fstat(fileno(input), &in) == 0;
  const auto isInput = [&](const struct stat& s) {
    return inputKnown && s.st_dev == in.st_dev && s.st_ino == in.st_ino;
  };
  const std::string sameFile = failure + "The output file is the input file.\n";
  struct stat named {};
  if (::stat(path, &named) == 0 && isInput(named)) Fatal(ExitStatus::kOutputOpen, sameFile);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fatal(ExitStatus::kOutputOpen, failure);
  struct stat out {};
  if (::fstat(fd, &out) == 0 && isInput(out)) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, sameFile);
  }
  if (S_ISREG(out.st_mode) && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  return file;
}

}  // namespace

void WriteOutput(RewriteContext& context, std::string_view text) {
  if (text.empty()) return;
  if (fwrite_unlocked(text.data(), 1, text.size(), context.output) != text.size()) {
    Fatal(ExitStatus::kWriteError, "Error writing output\n");
  }
}

void WaypointHandler(WaypointRecord& record, NewlineKind newline, void* userData) {
  auto& context = *static_cast<RewriteContext*>(userData);
  context.newline = newline;
  WriteFirstNewline(context);
  WriteFormattedTags(record, context);
  WriteOutput(context, record.rawText);
}

void NonWaypointHandler(const char* text, std::size_t length, NewlineKind newline, void* userData) {
  auto& context = *static_cast<RewriteContext*>(userData);
  context.newline = newline;
  WriteFirstNewline(context);
  WriteOutput(context, std::string_view(text, length));
}

std::optional<ParseFailure> TryRunDocument(RewriteContext& context, std::FILE* input) {
  WriteOutput(context, kDeclaration);
  ParseResult result = TryParseXML(input, WaypointHandler, NonWaypointHandler, &context);
  if (result.failure) return std::move(result.failure);
  WriteOutput(context, GetXMLNewline(result.newline));
  return std::nullopt;
}

int TrailmarkMain(int argc, char** argv) {
  InstallOutOfMemoryHandler();
  if (const auto status = RunOptionCommand(argc, argv)) return *status;
  if (argc < 2 || argc > 4) IncorrectArguments();

  RewriteContext context(LoadRunSettings(argv[1]));

  FilePtr inputFile;
  if (argc >= 3) inputFile = OpenInputFile(argv[2]);
  std::FILE* input = inputFile ? inputFile.get() : stdin;

  FilePtr outputFile;
  context.output = stdout;
  if (argc == 4) {
    outputFile = OpenOutputFile(argv[3], input);
    context.output = outputFile.get();
  }
  // One large buffer: the output is written in many small pieces.
  std::setvbuf(context.output, nullptr, _IOFBF, 1 << 16);

  if (auto failure = TryRunDocument(context, input)) Fatal(failure->status, failure->message);

  inputFile.reset();
  // Only a flushed and closed output is a finished one: a full disk shows
  // up here at the latest.
  const bool flushed = std::fflush(context.output) == 0 && !std::ferror(context.output);
  const bool closed = !outputFile || std::fclose(outputFile.release()) == 0;
  if (!flushed || !closed) Fatal(ExitStatus::kWriteError, "Error writing output\n");
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace trailmark
