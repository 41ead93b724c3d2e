// A caller of the engine's C interface as a program of its own, for the
// tests of the engine's failures: a failure ends the process, as it ends the
// command line, so a test starts this program and reads its status, its
// standard error and what it wrote before.
//
//   trailmark_engine_driver check SETTINGS
//   trailmark_engine_driver preview SETTINGS INPUT...
//   trailmark_engine_driver run gpx|zip|ggz OUTPUT SETTINGS INPUT...
//   trailmark_engine_driver receiver FOLDER [PATH...]
//   trailmark_engine_driver into FOLDER gpx|zip|ggz OUTPUT SETTINGS INPUT... [-- PATH...]
//
// `receiver` answers for the folder FOLDER of the file system, named by its
// last component, as the browser's worker answers for the folder a user
// chose: each PATH below it (`""` for FOLDER itself) listed where it is a
// folder, read where it is a regular file. `into` runs into the receiver in
// FOLDER, answering for the PATHs after `--` the same way.
// Files are named to the engine by their last path component, as the
// browser names a file it is given. Standard output gets one line per call
// of the host: "reading N", "open NAME", "close COMMIT BYTES", and the
// records, "record KIND NUMBER" followed by "\tTEXT" for each text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "platform.hpp"

namespace {

struct File {
  std::string name;
  std::string bytes;
};

File Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(127);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return File{std::string(trailmark::platform::LastPathComponent(path)), bytes.str()};
}

struct Driver {
  std::vector<File> inputs;
  std::size_t written = 0;
};

void Line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed at once: a failure ends the process without flushing it.
  std::fflush(stdout);
}

TrailmarkHost HostOf(Driver& driver) {
  TrailmarkHost host{};
  host.state = &driver;
  host.read = [](void* state, std::uint32_t input, std::uint64_t offset, char* buffer,
                 std::size_t size) -> std::int64_t {
    const std::string& bytes = static_cast<Driver*>(state)->inputs[input].bytes;
    if (offset >= bytes.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(size, bytes.size() - at);
    bytes.copy(buffer, n, at);
    return static_cast<std::int64_t>(n);
  };
  host.reading = [](void* /*state*/, std::uint32_t input) {
    Line("reading " + std::to_string(input));
  };
  host.open = [](void* state, TrailmarkText name) {
    static_cast<Driver*>(state)->written = 0;
    Line("open " + std::string(name.data, name.size));
    return 0;
  };
  host.write = [](void* state, const char* /*data*/, std::size_t size) {
    static_cast<Driver*>(state)->written += size;
    return 0;
  };
  host.close = [](void* state, int commit) {
    Line("close " + std::to_string(commit) + " " +
         std::to_string(static_cast<Driver*>(state)->written));
    return 0;
  };
  host.record = [](void* /*state*/, int kind, std::uint64_t number, const TrailmarkText* texts,
                   std::size_t count) {
    std::string line = "record " + std::to_string(kind) + " " + std::to_string(number);
    for (std::size_t i = 0; i < count; ++i) {
      line.append("\t").append(texts[i].data, texts[i].size);
    }
    Line(line);
  };
  return host;
}

TrailmarkText TextOf(const std::string& text) {
  return TrailmarkText{text.data(), text.size()};
}

// The answers for the paths `paths` below the folder `folder`, as a medium.
struct Answers {
  Answers(const std::string& folder, std::vector<std::string> asked) : paths(std::move(asked)) {
    name = std::string(trailmark::platform::LastPathComponent(folder));
    names.resize(paths.size());
    entries.resize(paths.size());
    bytes.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string path = paths[i].empty() ? folder : folder + "/" + paths[i];
      TrailmarkAnswer answer{TextOf(paths[i]), TRAILMARK_ANSWER_NONE, nullptr, 0, {}};
      // Each entry's kind as it stands, asked of the entry itself: the web
      // build's listing shows a pipe as a file, and opening one to list it
      // would wait for a writer.
      const auto at = trailmark::platform::EntryAt(path);
      const bool other = at && at->isOther;
      if (const auto listed = other ? std::nullopt : trailmark::platform::ListFolder(path)) {
        for (const auto& entry : *listed) names[i].push_back(entry.name);
        for (std::size_t e = 0; e < listed->size(); ++e) {
          const auto entry =
              trailmark::platform::EntryAt(trailmark::platform::JoinPath(path, names[i][e]))
                  .value_or((*listed)[e]);
          const int kind = entry.isLink     ? TRAILMARK_ENTRY_LINK
                           : entry.isFolder ? TRAILMARK_ENTRY_FOLDER
                           : entry.isOther  ? TRAILMARK_ENTRY_OTHER
                                            : TRAILMARK_ENTRY_FILE;
          entries[i].push_back(TrailmarkFolderEntry{TextOf(names[i][e]), kind});
        }
        answer.kind = TRAILMARK_ANSWER_FOLDER;
        answer.entries = entries[i].data();
        answer.entryCount = entries[i].size();
      } else if (const auto file = trailmark::platform::OpenRegularForReading(path.c_str())) {
        char block[4096];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
          bytes[i].append(block, got);
        }
        answer.kind = TRAILMARK_ANSWER_FILE;
        answer.bytes = TextOf(bytes[i]);
      }
      handed.push_back(answer);
    }
    medium = TrailmarkMedium{TextOf(name), handed.data(), handed.size()};
  }
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> names;
  std::vector<std::vector<TrailmarkFolderEntry>> entries;
  std::vector<std::string> bytes;
  std::vector<TrailmarkAnswer> handed;
  TrailmarkMedium medium{};
};

[[noreturn]] void Usage() {
  std::cerr << "usage: trailmark_engine_driver check|preview|run|into|receiver ...\n";
  std::exit(127);
}

int DriverMain(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) Usage();
  Driver driver;
  const TrailmarkHost host = HostOf(driver);
  const std::string& command = args[0];
  if (command == "check") {
    const File settings = Load(args[1]);
    return trailmark_check(&host, TextOf(settings.bytes), TextOf(settings.name));
  }
  if (command == "receiver") {
    const Answers answers(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    return trailmark_receiver(&host, &answers.medium);
  }
  // A run into a receiver: its folder first, the paths answered last.
  std::vector<std::string> rest = args;
  std::optional<Answers> into;
  if (command == "into") {
    const auto end = std::find(rest.begin(), rest.end(), "--");
    into.emplace(rest[1], std::vector<std::string>(end + (end == rest.end() ? 0 : 1), rest.end()));
    rest.erase(end, rest.end());
    rest.erase(rest.begin() + 1);
  }
  std::size_t first = 2;
  int kind = 0;
  std::string output;
  if (command == "run" || command == "into") {
    if (rest.size() < 4) Usage();
    const std::string& kindName = rest[1];
    kind = kindName == "gpx"   ? TRAILMARK_OUTPUT_GPX
           : kindName == "zip" ? TRAILMARK_OUTPUT_ZIP
           : kindName == "ggz" ? TRAILMARK_OUTPUT_GGZ
                               : 0;
    output = rest[2];
    first = 4;
  } else if (command != "preview") {
    Usage();
  }
  const File settings = Load(rest[first - 1]);
  std::vector<TrailmarkInput> inputs;
  for (std::size_t i = first; i < rest.size(); ++i) driver.inputs.push_back(Load(rest[i]));
  for (const File& input : driver.inputs) {
    inputs.push_back(TrailmarkInput{TextOf(input.name), input.bytes.size()});
  }
  if (command == "preview") {
    return trailmark_preview(&host, TextOf(settings.bytes), TextOf(settings.name), inputs.data(),
                             inputs.size(), 1000);
  }
  return trailmark_run(&host, TextOf(settings.bytes), TextOf(settings.name), inputs.data(),
                       inputs.size(), kind, TextOf(output), into ? &into->medium : nullptr);
}

}  // namespace

// Started as the command line is: UTF-8 arguments and binary standard
// streams, so that the messages are the same bytes on every system.
int main(int argc, char** argv) {
  return trailmark::platform::RunProgram(argc, argv, DriverMain);
}
