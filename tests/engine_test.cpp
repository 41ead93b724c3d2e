// The engine's C interface: its outputs byte for byte as the command line
// writes them from the same inputs, read in slices of several sizes; the
// preview's rows and the check's findings as data; a receiver from its
// device file's bytes; and a failure's message and status, with the input it
// belongs to, through a program of its own (tests/engine_driver.cpp).
#include "engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "receiver.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// What the command line writes and the engine is compared with: the times of
// zip members and of a GGZ come from it in both.
constexpr const char* kSourceDateEpoch = "1700000000";

std::string Example(std::string_view name) {
  return test::ReadFile(TRAILMARK_SOURCE_DIR "/examples/" + std::string(name));
}

struct NamedBytes {
  std::string name;
  std::string bytes;
};

// A caller of the engine in the test's own process: inputs from memory,
// outputs and records kept, and every read the engine asked for.
class TestHost {
 public:
  struct Output {
    std::string name;
    std::string bytes;
    std::optional<bool> committed;
  };
  struct Record {
    int kind = 0;
    std::uint64_t number = 0;
    std::vector<std::string> texts;
  };

  explicit TestHost(std::vector<NamedBytes> files, std::size_t sliceSize = 0)
      : files_(std::move(files)) {
    host_.state = this;
    host_.sliceSize = sliceSize;
    host_.read = [](void* state, std::uint32_t input, std::uint64_t offset, char* buffer,
                    std::size_t size) -> std::int64_t {
      auto& self = *static_cast<TestHost*>(state);
      self.largestRead = std::max(self.largestRead, size);
      const std::string& bytes = self.files_.at(input).bytes;
      if (offset >= bytes.size()) return 0;
      const auto at = static_cast<std::size_t>(offset);
      const std::size_t n = std::min(size, bytes.size() - at);
      bytes.copy(buffer, n, at);
      return static_cast<std::int64_t>(n);
    };
    host_.reading = [](void* state, std::uint32_t input) {
      static_cast<TestHost*>(state)->readings.push_back(input);
    };
    host_.open = [](void* state, TrailmarkText name) {
      auto& self = *static_cast<TestHost*>(state);
      EXPECT_TRUE(self.outputs.empty() || self.outputs.back().committed)
          << "an output opened before the last was closed";
      self.outputs.push_back(Output{std::string(name.data, name.size), {}, std::nullopt});
      return 0;
    };
    host_.write = [](void* state, const char* data, std::size_t size) {
      auto& self = *static_cast<TestHost*>(state);
      EXPECT_LE(size, std::size_t{1} << 20) << "an output block larger than 1 MiB";
      self.outputs.back().bytes.append(data, size);
      return 0;
    };
    host_.close = [](void* state, int commit) {
      static_cast<TestHost*>(state)->outputs.back().committed = commit == 1;
      return 0;
    };
    host_.record = [](void* state, int kind, std::uint64_t number, const TrailmarkText* texts,
                      std::size_t count) {
      Record record{kind, number, {}};
      for (std::size_t i = 0; i < count; ++i)
        record.texts.emplace_back(texts[i].data, texts[i].size);
      static_cast<TestHost*>(state)->records.push_back(std::move(record));
    };
    for (const NamedBytes& file : files_) {
      inputs_.push_back(TrailmarkInput{Text(file.name), file.bytes.size()});
    }
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  static TrailmarkText Text(const std::string& text) { return {text.data(), text.size()}; }

  int Run(const std::string& settings, int kind, const std::string& outputName) {
    return trailmark_run(&host_, Text(settings), Text(kSettingsName), inputs_.data(),
                         inputs_.size(), kind, Text(outputName), nullptr);
  }
  int RunPreview(const std::string& settings, int kind, const std::string& outputName,
                 std::size_t rowLimit) {
    return trailmark_run_preview(&host_, Text(settings), Text(kSettingsName), inputs_.data(),
                                 inputs_.size(), kind, Text(outputName), rowLimit);
  }
  int Preview(const std::string& settings, std::size_t rowLimit) {
    return trailmark_preview(&host_, Text(settings), Text(kSettingsName), inputs_.data(),
                             inputs_.size(), rowLimit);
  }
  int Check(const std::string& settings, const std::string& name) {
    return trailmark_check(&host_, Text(settings), Text(name));
  }
  const TrailmarkHost* Host() const { return &host_; }

  /// The texts of the records of `kind`, one per record, joined by TABs.
  std::vector<std::string> TextsOf(int kind) const {
    std::vector<std::string> found;
    for (const Record& record : records) {
      if (record.kind != kind) continue;
      std::string line;
      for (std::size_t i = 0; i < record.texts.size(); ++i) {
        line.append(i == 0 ? "" : "\t").append(record.texts[i]);
      }
      found.push_back(line);
    }
    return found;
  }

  std::vector<Output> outputs;
  std::vector<Record> records;
  std::vector<std::uint32_t> readings;
  std::size_t largestRead = 0;

  static constexpr const char* kSettingsName = "mine.ini";

 private:
  std::vector<NamedBytes> files_;
  std::vector<TrailmarkInput> inputs_;
  TrailmarkHost host_{};
};

// The made-up pocket query of examples/ as downloaded (its waypoints first,
// as some downloads have them) and its caches once more as a file of their
// own.
std::vector<NamedBytes> ExampleInputs() {
  const std::string zip = test::MakeZip({{"1234567-wpts.gpx", Example("sample-wpts.gpx")},
                                         {"readme.txt", "not a document"},
                                         {"1234567.gpx", Example("sample.gpx")}});
  return {{"pq.zip", zip}, {"other.gpx", Example("sample.gpx")}};
}

// Writes `files` into `dir` and returns their paths.
std::vector<std::string> Written(const TempDir& dir, const std::vector<NamedBytes>& files) {
  std::vector<std::string> paths;
  for (const NamedBytes& file : files) paths.push_back(dir.Write(file.name, file.bytes));
  return paths;
}

// The files the command line wrote, by name, in the order the engine wrote
// them.
void ExpectOutputs(const TestHost& host, const std::vector<NamedBytes>& expected) {
  ASSERT_EQ(host.outputs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(host.outputs[i].name, expected[i].name);
    EXPECT_EQ(host.outputs[i].committed, true);
    EXPECT_TRUE(host.outputs[i].bytes == expected[i].bytes)
        << host.outputs[i].bytes.size() << " bytes, the command line's "
        << expected[i].bytes.size();
  }
}

struct RunCase {
  const char* label;
  int kind;
  std::string outputName;
  /// The command line's arguments before the settings file, OUT standing
  /// for its output folder.
  std::vector<std::string> options;
  /// The names of what the command line writes into OUT.
  std::vector<std::string> written;
};

void ExpectRunsAsTheCommandLine(const std::vector<NamedBytes>& files, const std::string& settings,
                                const std::vector<RunCase>& cases,
                                const std::vector<std::size_t>& sliceSizes) {
  test::SetEnvironment("SOURCE_DATE_EPOCH", kSourceDateEpoch);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string settingsPath = dir.Write(TestHost::kSettingsName, settings);
    const std::vector<std::string> inputPaths = Written(dir, files);
    const std::string out = dir.File("out");
    std::filesystem::create_directory(test::PathOf(out));
    std::vector<std::string> args;
    for (const std::string& option : c.options) {
      args.push_back(option == "OUT"              ? out
                     : option.starts_with("OUT/") ? out + option.substr(3)
                                                  : option);
    }
    args.push_back(settingsPath);
    args.insert(args.end(), inputPaths.begin(), inputPaths.end());
    const test::RunResult cli = test::Run(args);
    ASSERT_EQ(cli.status, 0) << cli.err;
    std::vector<NamedBytes> expected;
    for (const std::string& name : c.written) {
      expected.push_back({name, test::ReadFile(out + "/" + name)});
    }
    for (const std::size_t slice : sliceSizes) {
      SCOPED_TRACE("slices of " + std::to_string(slice));
      TestHost host(files, slice);
      ASSERT_EQ(host.Run(settings, c.kind, c.outputName), 0);
      ExpectOutputs(host, expected);
      EXPECT_LE(host.largestRead, slice == 0 ? std::size_t{16} << 20 : slice);
      // Each input is told before it is read, first in run order.
      std::vector<std::uint32_t> firsts;
      for (const std::uint32_t input : host.readings) {
        if (std::find(firsts.begin(), firsts.end(), input) == firsts.end()) firsts.push_back(input);
      }
      std::vector<std::uint32_t> inOrder(files.size());
      for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = static_cast<std::uint32_t>(i);
      EXPECT_EQ(firsts, inOrder);
    }
  }
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

TEST(EngineRun, WritesWhatTheCommandLineWrites) {
  const std::vector<RunCase> cases = {
      {"one GPX file per document",
       TRAILMARK_OUTPUT_GPX,
       "",
       {"-t", "OUT"},
       {"1234567.gpx", "1234567-wpts.gpx", "other.gpx"}},
      {"one GPX file per document, the output's name not ending in .gpx",
       TRAILMARK_OUTPUT_GPX,
       "all.txt",
       {"-t", "OUT"},
       {"1234567.gpx", "1234567-wpts.gpx", "other.gpx"}},
      {"every document joined",
       TRAILMARK_OUTPUT_GPX,
       "all.gpx",
       {"-o", "OUT/all.gpx"},
       {"all.gpx"}},
      {"a zip archive", TRAILMARK_OUTPUT_ZIP, "all.zip", {"-o", "OUT/all.zip"}, {"all.zip"}},
      {"a GGZ", TRAILMARK_OUTPUT_GGZ, "all.ggz", {"-o", "OUT/all.ggz"}, {"all.ggz"}},
  };
  for (const char* settings : {"garmin.ini", "handheld.ini"}) {
    SCOPED_TRACE(settings);
    ExpectRunsAsTheCommandLine(ExampleInputs(), Example(settings), cases, {0, 4096, 999, 1});
  }
  // What the settings leave out, and the nearest caches, for which every
  // input is read twice.
  SCOPED_TRACE("the selection");
  ExpectRunsAsTheCommandLine(ExampleInputs(),
                             Example("garmin.ini") +
                                 "Leave_Out_Found = Yes\nLeave_Out_Types = Letterbox_Hybrid\n"
                                 "Home = N 47 22.500 E 008 32.400\nKeep_Nearest = 1\n",
                             cases, {0, 4096, 1});
}

TEST(EngineRun, ADocumentAloneIsWrittenAsTheCommandLineWritesIt) {
  const std::vector<RunCase> cases = {
      {"a GPX file under its own name", TRAILMARK_OUTPUT_GPX, "all.gpx", {"-t", "OUT"}, {"s.gpx"}},
  };
  const std::vector<NamedBytes> plain = {{"s.gpx", Example("sample.gpx")}};
  ExpectRunsAsTheCommandLine(plain, Example("handheld.ini"), cases, {0, 100});
  const std::vector<NamedBytes> oneMember = {
      {"pq.zip", test::MakeZip({{"q/s.gpx", Example("sample.gpx")}})}};
  ExpectRunsAsTheCommandLine(oneMember, Example("handheld.ini"), cases, {0, 100});
}

TEST(EngineRun, ARealPocketQueryAsTheCommandLineWritesIt) {
  const auto corpus = test::PublicCorpus();
  if (!corpus) GTEST_SKIP() << "the public corpus folder is absent: " << TRAILMARK_PUBLIC_CORPUS;
  const auto read = [&](std::string_view name) {
    return test::ReadFile(test::Utf8Of(*corpus / test::PathOf(name)));
  };
  const std::vector<NamedBytes> files = {
      {"6004539.zip",
       test::MakeZip({{"6004539.gpx", read("cachebox3-6004539_HomeZone.gpx")},
                      {"6004539-wpts.gpx", read("cachebox3-6004539_HomeZone-wpts.gpx")}})},
      {"tour.gpx", read("cgeo-gctour_gpx.gpx")}};
  const std::vector<RunCase> cases = {
      {"one GPX file per document",
       TRAILMARK_OUTPUT_GPX,
       "",
       {"-t", "OUT"},
       {"6004539.gpx", "6004539-wpts.gpx", "tour.gpx"}},
      {"a GGZ", TRAILMARK_OUTPUT_GGZ, "all.ggz", {"-o", "OUT/all.ggz"}, {"all.ggz"}},
  };
  ExpectRunsAsTheCommandLine(files, Example("garmin.ini"), cases, {0, 65536});
}

// The lines of `text`, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EnginePreview, GivesTheRowsSectionsAndSummaryThePreviewPrints) {
  TempDir dir;
  const std::vector<NamedBytes> files = ExampleInputs();
  const std::string settings = Example("handheld.ini");
  std::vector<std::string> args = {"--preview", dir.Write(TestHost::kSettingsName, settings)};
  for (const std::string& path : Written(dir, files)) args.push_back(path);
  const test::RunResult cli = test::Run(args);
  ASSERT_EQ(cli.status, 0) << cli.err;
  std::vector<std::string> printed = LinesOf(cli.out);
  // The command line names the files by the paths it was given, the browser
  // by their names: a plain file's line names no folder.
  for (std::string& line : printed) {
    for (const std::string& where : {" (in " + test::Utf8Of(dir.path()) + ")", dir.File("")}) {
      for (std::size_t at; (at = line.find(where)) != std::string::npos;)
        line.erase(at, where.size());
    }
  }

  for (const std::size_t rowLimit : {std::size_t{3}, std::size_t{1000}}) {
    SCOPED_TRACE("row limit " + std::to_string(rowLimit));
    TestHost host(files);
    ASSERT_EQ(host.Preview(settings, rowLimit), 0);
    const std::vector<std::string> rows = host.TextsOf(TRAILMARK_RECORD_ROW);
    const std::vector<std::string> summary = host.TextsOf(TRAILMARK_RECORD_SUMMARY);
    const std::size_t rowCount = 5 + 9 + 5;
    ASSERT_EQ(rows.size(), std::min(rowLimit, rowCount));
    EXPECT_EQ(rows[0], "GC1A2B3\tT1A2B3\tGeocache\tTM 1.5/2 Fish & Chips");
    ASSERT_EQ(host.TextsOf(TRAILMARK_RECORD_ROW_COUNT).size(), 1u);
    for (const auto& record : host.records) {
      if (record.kind == TRAILMARK_RECORD_ROW_COUNT) {
        EXPECT_EQ(record.number, rowCount);
      }
    }
    // The summary ends the printed preview; each section stands on the line
    // before its first row (after the heading and the sections before it).
    ASSERT_GE(printed.size(), summary.size());
    EXPECT_EQ(std::vector<std::string>(printed.end() - static_cast<std::ptrdiff_t>(summary.size()),
                                       printed.end()),
              summary);
    std::size_t sectionsBefore = 0;
    std::vector<std::string> titles;
    for (const auto& record : host.records) {
      if (record.kind != TRAILMARK_RECORD_SECTION) continue;
      titles.push_back(record.texts.at(0));
      const std::size_t line = 1 + static_cast<std::size_t>(record.number) + sectionsBefore++;
      ASSERT_LT(line, printed.size());
      EXPECT_EQ(printed[line], record.texts.at(0));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"1234567.gpx (in pq.zip)",
                                                "1234567-wpts.gpx (in pq.zip)", "other.gpx"}));
    // Each row's texts stand on its printed line in order.
    std::size_t row = 0;
    for (std::size_t line = 1; line < printed.size() && row < rows.size(); ++line) {
      if (std::find(titles.begin(), titles.end(), printed[line]) != titles.end()) continue;
      std::size_t at = 0;
      std::istringstream cells(rows[row]);
      for (std::string cell; std::getline(cells, cell, '\t');) {
        at = printed[line].find(cell, at);
        EXPECT_NE(at, std::string::npos) << "row " << row << ": " << cell;
      }
      ++row;
    }
    EXPECT_EQ(row, rows.size());
    // What the summary says, as counts: 19 waypoints, of which the 8
    // geocaches of the two copies of sample.gpx, no name shared.
    EXPECT_EQ(host.TextsOf(TRAILMARK_RECORD_PREVIEW_COUNTS),
              std::vector<std::string>{"19\t8\t0\t0\t0\t0\t0"});
    EXPECT_TRUE(host.TextsOf(TRAILMARK_RECORD_EMPTY_INPUT).empty());
  }
}

TEST(EnginePreview, NamesTheInputsWithoutWaypoints) {
  const std::vector<NamedBytes> files = {
      {"route.gpx",
       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
       "xmlns=\"http://www.topografix.com/GPX/1/1\"><rte/></gpx>\n"},
      {"one.gpx", Example("sample.gpx")},
      {"empty.gpx",
       "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" "
       "xmlns=\"http://www.topografix.com/GPX/1/0\"/>\n"}};
  TestHost host(files);
  ASSERT_EQ(host.Preview(Example("handheld.ini"), 0), 0);
  std::vector<std::uint64_t> empty;
  for (const auto& record : host.records) {
    if (record.kind == TRAILMARK_RECORD_EMPTY_INPUT) empty.push_back(record.number);
  }
  EXPECT_EQ(empty, (std::vector<std::uint64_t>{0, 2}));
}

// One pass gives both: the preview's records as the preview gives them, the
// outputs as the run writes them, for every kind of output and inputs with
// and without sections, one of them without waypoints.
TEST(EngineRunPreview, GivesThePreviewAndTheOutputsOfOnePass) {
  test::SetEnvironment("SOURCE_DATE_EPOCH", kSourceDateEpoch);
  std::vector<NamedBytes> withEmpty = ExampleInputs();
  withEmpty.push_back({"empty.gpx",
                       "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" "
                       "xmlns=\"http://www.topografix.com/GPX/1/0\"/>\n"});
  struct Row {
    const char* label;
    std::vector<NamedBytes> files;
    int kind;
    std::string name;
    std::string settings;
  };
  const std::string garmin = Example("garmin.ini");
  const Row rows[] = {
      {"a document alone",
       {{"other.gpx", Example("sample.gpx")}},
       TRAILMARK_OUTPUT_GPX,
       "",
       garmin},
      {"GPX files", withEmpty, TRAILMARK_OUTPUT_GPX, "", garmin},
      {"a joined GPX", ExampleInputs(), TRAILMARK_OUTPUT_GPX, "all.gpx", garmin},
      {"a zip", withEmpty, TRAILMARK_OUTPUT_ZIP, "all.zip", garmin},
      {"a GGZ", ExampleInputs(), TRAILMARK_OUTPUT_GGZ, "all.ggz", garmin},
      {"caches left out", ExampleInputs(), TRAILMARK_OUTPUT_GGZ, "all.ggz",
       garmin + "Leave_Out_Found = Yes\nHome = N 47 22.5 E 8 32.4\nKeep_Nearest = 2\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string& settings = row.settings;
    TestHost both(row.files);
    ASSERT_EQ(both.RunPreview(settings, row.kind, row.name, 3), 0);
    TestHost preview(row.files);
    ASSERT_EQ(preview.Preview(settings, 3), 0);
    TestHost run(row.files);
    ASSERT_EQ(run.Run(settings, row.kind, row.name), 0);
    for (const int kind :
         {TRAILMARK_RECORD_ROW, TRAILMARK_RECORD_ROW_COUNT, TRAILMARK_RECORD_SECTION,
          TRAILMARK_RECORD_SUMMARY, TRAILMARK_RECORD_PREVIEW_COUNTS, TRAILMARK_RECORD_EMPTY_INPUT,
          TRAILMARK_RECORD_LEFT_OUT, TRAILMARK_RECORD_NEAREST}) {
      SCOPED_TRACE("record kind " + std::to_string(kind));
      std::vector<std::string> got;
      std::vector<std::string> expected;
      for (const auto* host : {&both, &preview}) {
        auto& into = host == &both ? got : expected;
        for (const auto& record : host->records) {
          if (record.kind != kind) continue;
          std::string line = std::to_string(record.number);
          for (const std::string& text : record.texts) line += "\t" + text;
          into.push_back(line);
        }
      }
      EXPECT_EQ(got, expected);
    }
    if (row.settings != garmin) {
      // The found cache left out, and caches beyond the nearest 2.
      EXPECT_EQ(both.TextsOf(TRAILMARK_RECORD_LEFT_OUT).size(), 2u);
      EXPECT_EQ(both.TextsOf(TRAILMARK_RECORD_NEAREST).size(), 1u);
    }
    ASSERT_EQ(both.outputs.size(), run.outputs.size());
    for (std::size_t i = 0; i < run.outputs.size(); ++i) {
      EXPECT_EQ(both.outputs[i].name, run.outputs[i].name);
      EXPECT_EQ(both.outputs[i].bytes, run.outputs[i].bytes);
    }
  }
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

TEST(EngineCheck, GivesTheFindingsAndSummaryTheCheckPrints) {
  struct Row {
    const char* label;
    std::string settings;
    int status;
    // The settings read, "LINE KEY=VALUE" each, or the kind of another file.
    std::vector<std::string> read;
    std::uint64_t otherKind;
  };
  const Row rows[] = {
      {"the shipped example", Example("garmin.ini"), 0, {}, 0},
      {"mistakes on three lines",
       "Waypoint_Fromat = %C%I\nDesc_Format = %Q\n\nno equals sign here\nDesc_Format = %D\n",
       8,
       {"1 Waypoint_Fromat=%C%I", "2 Desc_Format=%Q", "5 Desc_Format=%D"},
       0},
      {"a GPX file given as settings", "\n\n" + Example("sample.gpx"), 14, {}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string path = dir.Write("mine.ini", row.settings);
    const test::RunResult cli = test::Run({"--check", path});
    EXPECT_EQ(cli.status, row.status);

    TestHost host({});
    EXPECT_EQ(host.Check(row.settings, "mine.ini"), row.status);
    std::string text;
    std::vector<std::string> read;
    std::uint64_t otherKind = 0;
    for (const auto& record : host.records) {
      if (record.kind == TRAILMARK_RECORD_SETTING) {
        ASSERT_EQ(record.texts.size(), 2u);
        read.push_back(std::to_string(record.number) + " " + record.texts[0] + "=" +
                       record.texts[1]);
        continue;
      }
      if (record.kind == TRAILMARK_RECORD_NOT_SETTINGS) {
        EXPECT_TRUE(record.texts.empty());
        otherKind = record.number;
        continue;
      }
      if (record.kind == TRAILMARK_RECORD_FINDING) {
        // The text, then the code of every finding and its values.
        ASSERT_GE(record.texts.size(), 2u);
        EXPECT_NE(record.texts[1], "0") << record.texts[0];
        text += "mine.ini:" + std::to_string(record.number) + ": " + record.texts[0] + "\n";
      } else {
        ASSERT_EQ(record.texts.size(), 1u);
        EXPECT_EQ(record.kind, TRAILMARK_RECORD_CHECK_SUMMARY);
        text += "mine.ini: " + record.texts[0] + "\n";
      }
    }
    std::string printed = cli.out;
    for (std::size_t at; (at = printed.find(path)) != std::string::npos;) {
      printed.replace(at, path.size(), "mine.ini");
    }
    EXPECT_EQ(text, printed);
    if (!row.read.empty()) {
      EXPECT_EQ(read, row.read);
    }
    EXPECT_EQ(otherKind, row.otherKind);
  }
}

TEST(Engine, NamesItsVersion) {
  EXPECT_EQ(std::string(trailmark_version()), "1.2");
}

// ---- failures: through the driver program --------------------------------------

struct DriverResult {
  test::RunResult run;
  /// The input of the last "reading" line, none without one.
  std::optional<int> failedInput;
  std::vector<std::string> lines;
};

DriverResult RunDriver(const std::vector<std::string>& args) {
  test::RunOptions options;
  options.program = TRAILMARK_ENGINE_DRIVER;
  DriverResult result{test::Run(args, options), std::nullopt, {}};
  result.lines = LinesOf(result.run.out);
  for (const std::string& line : result.lines) {
    if (line.starts_with("reading ")) result.failedInput = std::stoi(line.substr(8));
  }
  return result;
}

TEST(EngineFailure, EndsWithTheCommandLinesMessageAndStatusAfterNamingTheInput) {
  const std::string zip = ExampleInputs()[0].bytes;
  const std::string sample = Example("sample.gpx");
  struct Row {
    const char* label;
    std::vector<NamedBytes> files;
    std::string settings;
    int status;
    /// The input the failure belongs to, the last the engine took up.
    std::optional<int> failedInput;
    /// The FAILURE record: its code, the member and the values.
    std::string failure;
  };
  const Row rows[] = {
      {"a zip archive cut short, second",
       {{"a.gpx", sample}, {"pq.zip", zip.substr(0, zip.size() / 2)}},
       "",
       11,
       1,
       "record 23 20\t\tZIP decompression failed (-5)"},
      // Its members were listed before the third was read: the failure is
      // the second's all the same.
      {"a zip archive cut short, second of three",
       {{"a.gpx", sample}, {"pq.zip", zip.substr(0, zip.size() / 2)}, {"c.gpx", sample}},
       "",
       11,
       1,
       "record 23 20\t\tZIP decompression failed (-5)"},
      {"a malformed document, first",
       {{"bad.gpx", "<gpx>\n<wpt>\n</gpx>\n"}, {"b.gpx", sample}},
       "",
       6,
       0,
       "record 23 23\t\t3\tmismatched tag"},
      {"an archive without documents, third",
       {{"a.gpx", sample}, {"b.gpx", sample}, {"notes.zip", test::MakeZip({{"notes.txt", "x"}})}},
       "",
       12,
       2,
       "record 23 21\t"},
      {"a document's member that holds no GPX",
       {{"pq.zip", test::MakeZip({{"q.gpx", "not xml"}})}},
       "",
       6,
       0,
       "record 23 23\tq.gpx\t1\tsyntax error"},
      {"settings that are a zip archive",
       {{"a.gpx", sample}},
       zip,
       14,
       std::nullopt,
       "record 23 10\t\tmine.ini\t1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string settings = dir.Write(TestHost::kSettingsName, row.settings);
    const std::vector<std::string> paths = Written(dir, row.files);
    const std::string out = dir.File("out");
    std::filesystem::create_directory(test::PathOf(out));
    std::vector<std::string> args = {"-t", out, settings};
    args.insert(args.end(), paths.begin(), paths.end());
    const test::RunResult cli = test::Run(args);
    // The command line names the files by the paths it was given.
    std::string message = cli.err;
    for (std::size_t at; (at = message.find(dir.File(""))) != std::string::npos;) {
      message.erase(at, dir.File("").size());
    }
    ASSERT_EQ(cli.status, row.status) << cli.err;

    std::vector<std::string> driverArgs = {"run", "gpx", "", settings};
    driverArgs.insert(driverArgs.end(), paths.begin(), paths.end());
    const DriverResult engine = RunDriver(driverArgs);
    EXPECT_EQ(engine.run.status, row.status);
    EXPECT_EQ(engine.run.err, message);
    EXPECT_EQ(engine.failedInput, row.failedInput);
    // Its code and values, the last thing the engine hands over.
    ASSERT_FALSE(engine.lines.empty());
    EXPECT_EQ(engine.lines.back(), row.failure);
    // Nothing is committed by a run that fails.
    for (const std::string& line : engine.lines) EXPECT_FALSE(line.starts_with("close 1"));
  }
}

TEST(EngineFailure, TwoFilesOfOneNameAreRefusedByTheSecond) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  std::filesystem::create_directory(dir.path() / "b");
  const std::string sample = Example("sample.gpx");
  const DriverResult engine =
      RunDriver({"run", "zip", "all.zip", dir.Write("mine.ini", ""), dir.Write("a/x.gpx", sample),
                 dir.Write("b/x.gpx", sample)});
  EXPECT_EQ(engine.run.status, 13);
  EXPECT_EQ(engine.run.err,
            "Error: two documents would be written to all.zip, member x.gpx: x.gpx and x.gpx\n");
  EXPECT_EQ(engine.failedInput, 1);
  // Nothing is opened before the failure.
  EXPECT_EQ(engine.lines,
            (std::vector<std::string>{"reading 0", "reading 1",
                                      "record 23 27\t\tall.zip, member x.gpx\tx.gpx\tx.gpx"}));
}

// A call as the browser's worker makes it: each LIST and READ record of a
// call answered from the folder (the paths after `args`), the call made
// again with the answers, until one asks for nothing; that call's result.
// A call that asks has read no input and opened no output: the inputs are
// read once, by the last call.
DriverResult Answered(std::vector<std::string> args) {
  for (int call = 0; call < 20; ++call) {
    DriverResult result = RunDriver(args);
    std::vector<std::string> asked;
    for (const std::string& line : result.lines) {
      if (line.starts_with("record 15 ") || line.starts_with("record 16 ")) {
        asked.push_back(line.substr(line.find('\t') + 1));
      }
    }
    if (asked.empty()) return result;
    for (const std::string& line : result.lines) {
      EXPECT_FALSE(line.starts_with("reading ") || line.starts_with("open ")) << line;
    }
    args.insert(args.end(), asked.begin(), asked.end());
  }
  ADD_FAILURE() << "the engine keeps asking";
  return {};
}

// The receiver call, answered.
DriverResult AskReceiver(const std::string& folder) {
  return Answered({"receiver", folder});
}

// Into a receiver, the kind the caller asks for goes into the folder for
// that kind, or the run is refused before anything is opened: the unit reads
// a GGZ by the ending of its name, and no zip archive.
TEST(EngineFailure, AReceiverGetsTheKindAskedForOrNothing) {
  TempDir dir;
  const std::string settings = dir.Write("mine.ini", "");
  const std::string a = dir.Write("a.gpx", Example("sample.gpx"));
  const std::string b = dir.Write("b.gpx", Example("sample-wpts.gpx"));
  std::filesystem::create_directories(dir.path() / "CARD" / "Garmin");
  struct Row {
    const char* kind;
    const char* name;
    int status;
    std::vector<std::string> placed;
    std::string err;
    /// The FAILURE record's code and values, where the run is refused.
    std::string failure = {};
  };
  const Row rows[] = {
      {"ggz", "all.ggz", 0, {"Garmin/GGZ/all.ggz"}, ""},
      {"ggz",
       "all.gpx",
       1,
       {},
       "Error: with --receiver a GGZ is named .ggz: all.gpx\n",
       "record 23 5\t\tall.gpx"},
      {"zip",
       "all.gpx",
       1,
       {},
       "Error: with --receiver the output of -o is named .ggz or .gpx, as a receiver reads no zip "
       "archive: all.gpx\n",
       "record 23 3\t\tall.gpx"},
      {"gpx", "all.gpx", 0, {"Garmin/GPX/all.gpx"}, ""},
      {"gpx", "all.ggz", 0, {"Garmin/GPX/a.gpx", "Garmin/GPX/b.gpx"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " named " + row.name);
    const DriverResult engine =
        Answered({"into", dir.File("CARD"), row.kind, row.name, settings, a, b, "--"});
    std::vector<std::string> placed;
    for (const std::string& line : engine.lines) {
      if (!line.starts_with("record 18 ")) continue;
      const std::size_t path = line.find('\t') + 1;
      placed.push_back(line.substr(path, line.find('\t', path) - path));
    }
    EXPECT_EQ(engine.run.status, row.status);
    EXPECT_EQ(engine.run.err, row.err);
    EXPECT_EQ(placed, row.placed);
    if (!row.failure.empty()) {
      EXPECT_EQ(engine.lines.back(), row.failure);
    }
  }
}

// Found_Logs = Receiver through the caller's answers: the visits file the
// unit's device file declares (UTF-16LE, CR LF, as units write it) is read
// as the command line reads it, the default place not, and the caches found
// there are found, or left out; Keep_Nearest = Receiver takes the number of
// the limits table for the unit's model.
TEST(EngineRun, ReadsTheFindsLoggedOnTheReceiverAsTheCommandLineDoes) {
  TempDir dir;
  const fs::path unit = dir.path() / "UNIT";
  fs::create_directories(unit / "Garmin" / "Logs");
  // Made-up ids, as a device file holds the unit's serial number.
  dir.Write("UNIT/Garmin/GarminDevice.xml",
            "<?xml version=\"1.0\"?>\n<Device "
            "xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\"><Model><Description>eTrex "
            "10</Description></Model><Id>0000000000</Id><MassStorageMode><DataType><Name>"
            "geocache_visits</Name><File><Location><Path>Garmin/Logs</Path><BaseName>visits"
            "</BaseName><FileExtension>txt</FileExtension></Location><TransferDirection>"
            "OutputFromUnit</TransferDirection></File></DataType></MassStorageMode></Device>\n");
  std::string visits = "\xFF\xFE";
  for (const char c : std::string_view("GC1AAAA,2024-05-01T10:00Z,Found it,\"\"\r\n")) {
    visits += c;
    visits += '\0';
  }
  dir.Write("UNIT/Garmin/Logs/visits.txt", visits);
  dir.Write("UNIT/Garmin/geocache_visits.txt",
            "GC2BBBB,2024-05-01T10:00Z,Found it,\"\"\nGC3CCCC,2024-05-01T10:00Z,Found it,\"\"\n");
  std::string gpx =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" "
      "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\">\n";
  for (const char* code : {"GC1AAAA", "GC2BBBB", "GC3CCCC"}) {
    gpx += std::string("  <wpt lat=\"47\" lon=\"8\"><name>") + code +
           "</name><sym>Geocache</sym><groundspeak:cache available=\"True\"/></wpt>\n";
  }
  const std::string query = dir.Write("pq.gpx", gpx + "</gpx>\n");
  struct Row {
    const char* label;
    std::string settings;
    std::string notice;
  };
  const Row rows[] = {
      {"found", "Found_Logs = Receiver\n", ""},
      {"left out, the nearest the unit shows",
       "Found_Logs = Receiver\nLeave_Out_Found = Yes\nHome = 47 8\nKeep_Nearest = Receiver\n",
       "Left out 1 of 3 waypoints: 1 found on the unit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string settings = dir.Write("mine.ini", row.settings);
    const DriverResult engine =
        Answered({"into", test::Utf8Of(unit), "gpx", "", settings, query, "--"});
    EXPECT_EQ(engine.run.status, 0) << engine.run.err;
    std::vector<std::string> notices;
    std::optional<std::string> closed;
    for (const std::string& line : engine.lines) {
      // The notice's text, then its values; its code kLeftOut.
      if (line.starts_with("record 20 204\t")) {
        notices.push_back(line.substr(14, line.find('\t', 14) - 14));
      }
      if (line.starts_with("close 1 ")) closed = line.substr(8);
    }
    EXPECT_EQ(notices, row.notice.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{row.notice});
    // The command line, into a copy of the unit.
    const fs::path copy = dir.path() / "COPY";
    fs::remove_all(copy);
    fs::copy(unit, copy, fs::copy_options::recursive);
    const auto cli = test::Run({"--receiver=" + test::Utf8Of(copy), settings, query});
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.err, row.notice.empty() ? "" : row.notice + "\n");
    EXPECT_EQ(closed, std::to_string(fs::file_size(copy / "Garmin" / "GPX" / "pq.gpx")));
  }
}

// A visits or logs file of the receiver that is a link or a pipe (as the
// caller lists its kind) ends the run with the command line's status and
// message, before any output is opened: what the unit logged is never taken
// for nothing.
TEST(EngineFailure, AVisitsFileOfTheReceiverThatIsNoRegularFileIsRefused) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links and pipes, which Wine does not make";
  struct Row {
    const char* label;
    const char* file;  // below the root, as the device file declares it where it is in Logs
    bool pipe;
  };
  const Row rows[] = {
      {"a visits file that is a link", "Garmin/geocache_visits.txt", false},
      {"a logs file that is a pipe", "Garmin/geocache_logs.xml", true},
      {"the visits file the device file declares, a link", "Garmin/Logs/visits.txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const fs::path unit = dir.path() / "UNIT";
    fs::create_directories(unit / "Garmin" / "Logs");
    // Made-up ids, as a device file holds the unit's serial number.
    dir.Write("UNIT/Garmin/GarminDevice.xml",
              "<?xml version=\"1.0\"?>\n<Device><Model><Description>eTrex 10</Description></Model>"
              "<Id>0000000000</Id><MassStorageMode><DataType><Name>geocache_visits</Name><File>"
              "<Location><Path>Garmin/Logs</Path><BaseName>visits</BaseName><FileExtension>txt"
              "</FileExtension></Location></File></DataType></MassStorageMode></Device>\n");
    if (std::string_view(row.file) != "Garmin/Logs/visits.txt")
      fs::remove(unit / "Garmin" / "Logs");
    const std::string visits = dir.Write("visits.txt", "GC1AAAA,2024-05-01T10:00Z,Found it,\"\"\n");
    const std::string file = test::Utf8Of(unit) + "/" + row.file;
    if (row.pipe) {
      ASSERT_TRUE(test::MakePipe(file));
    } else {
      fs::create_symlink(test::PathOf(visits), test::PathOf(file));
    }
    const std::string settings = dir.Write("mine.ini", "Found_Logs = Receiver\n");
    const std::string query = dir.Write("pq.gpx", Example("sample.gpx"));
    const auto cli = test::Run({"--receiver=" + test::Utf8Of(unit), settings, query});
    EXPECT_EQ(cli.status, 18);
    EXPECT_EQ(cli.err, "Error reading found logs: " + file +
                           "\nIt is a link or no regular file, which is not read.\n");
    const DriverResult engine =
        Answered({"into", test::Utf8Of(unit), "gpx", "", settings, query, "--"});
    EXPECT_EQ(engine.run.status, 18);
    EXPECT_EQ(engine.run.err, "Error reading found logs: UNIT/" + std::string(row.file) +
                                  "\nIt is a link or no regular file, which is not read.\n");
    for (const std::string& line : engine.lines) EXPECT_FALSE(line.starts_with("open ")) << line;
  }
}

// A folder chosen in the browser is looked into as `--receiver=ROOT` looks:
// the folder itself, else the folders directly in it, as an MTP mount shows
// a unit's storages; the device file read, a link followed nowhere.
TEST(EngineFailure, TheReceiversOfAFolderAreFoundAsTheCommandLineFindsThem) {
  const std::string device =
      "<?xml version=\"1.0\"?>\n<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\">"
      "<Model><Description>Trailfinder 66</Description></Model><Id>0000000000</Id>"
      "<MassStorageMode><DataType><Name>GPSData</Name><File><Location><Path>Garmin/Caches</Path>"
      "<FileExtension>GPX</FileExtension></Location><TransferDirection>InputToUnit"
      "</TransferDirection></File></DataType><DataType><Name>Geocaches</Name><File><Location>"
      "<Path>Garmin/Bundles</Path><FileExtension>ggz</FileExtension></Location>"
      "<TransferDirection>InputOutput</TransferDirection></File></DataType></MassStorageMode>"
      "</Device>\n";
  std::string etrex = device;
  etrex.replace(etrex.find("Trailfinder 66"), 14, "eTrex 10");
  const std::string gpxOut =
      "<Device><MassStorageMode><DataType><Name>GPSData</Name><File><Location><Path>"
      "../GPX</Path><FileExtension>gpx</FileExtension></Location><TransferDirection>"
      "InputToUnit</TransferDirection></File></DataType></MassStorageMode></Device>";
  struct Row {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // a folder's path ends in `/`
    int status;
    std::vector<std::string> lines;
    std::string err;
  };
  const Row rows[] = {
      {"a device file",
       {{"Garmin/GarminDevice.xml", device}, {"Garmin/Caches/", ""}},
       0,
       {"record 7 0\tTrailfinder 66\tGarmin/Caches\tGarmin/Bundles"},
       ""},
      {"a unit the limits table knows",
       {{"Garmin/GarminDevice.xml", etrex}},
       0,
       {"record 7 0\teTrex 10\tGarmin/Caches\tGarmin/Bundles", "record 10 0\t500\t2000\t0"},
       ""},
      {"its own Garmin folder, in any case: a card",
       {{"GARMIN/", ""}, {"Music/Garmin/", ""}},
       0,
       {"record 7 1\t\tGARMIN/GPX\tGARMIN/GGZ"},
       ""},
      {"a storage one level down",
       {{"Internal Storage/Garmin/", ""}, {"Music/", ""}},
       0,
       {"record 7 1\t\tInternal Storage/Garmin/GPX\tInternal Storage/Garmin/GGZ"},
       ""},
      {"a file named Garmin, and a Garmin folder two levels down",
       {{"Garmin", "not a folder"}, {"Docs/Old/Garmin/", ""}},
       15,
       {"record 23 50\t\tUSB\t"},
       "Error: no receiver or Garmin card in USB\nNeither it nor a folder directly in it holds a "
       "Garmin folder.\n"},
      {"two storages",
       {{"Phone/garmin/", ""}, {"Card/GARMIN/", ""}},
       15,
       {"record 23 51\t\tUSB\tUSB/Card\t\t1\tUSB/Phone\t\t1"},
       "Error: USB holds several receivers; write to one with --receiver=ROOT:\nUSB/Card: Garmin "
       "card; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; free space unknown\nUSB/Phone: Garmin card; "
       "GPX to garmin/GPX, GGZ to garmin/GGZ; free space unknown\n"},
      {"a device file that is not well-formed",
       {{"Garmin/GarminDevice.xml", "<Device>"}},
       16,
       {"record 23 55\t\tUSB/Garmin/GarminDevice.xml\t1\tno element found"},
       "Error reading device file: USB/Garmin/GarminDevice.xml\nParse error at line 1:\nno "
       "element found\n"},
      {"a device file larger than any",
       {{"Garmin/GarminDevice.xml", std::string(kDeviceFileCap + 1, ' ')}},
       16,
       {"record 23 54\t\tUSB/Garmin/GarminDevice.xml"},
       "Error reading device file: USB/Garmin/GarminDevice.xml\nIt is larger than any device "
       "file.\n"},
      // Only the folder a run writes into is refused for leading out.
      {"a GPX folder that leads out of the root",
       {{"Garmin/GarminDevice.xml", gpxOut}},
       0,
       {"record 7 0\t\t../GPX\tGarmin/GGZ"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    fs::create_directory(dir.path() / "USB");
    for (const auto& [file, bytes] : row.files) {
      if (file.ends_with('/')) {
        fs::create_directories(dir.path() / "USB" / test::PathOf(file));
      } else {
        fs::create_directories((dir.path() / "USB" / test::PathOf(file)).parent_path());
        dir.Write("USB/" + file, bytes);
      }
    }
    const DriverResult engine = AskReceiver(dir.File("USB"));
    EXPECT_EQ(engine.run.status, row.status);
    EXPECT_EQ(engine.lines, row.lines);
    EXPECT_EQ(engine.run.err, row.err);
  }
}

}  // namespace
}  // namespace trailmark
