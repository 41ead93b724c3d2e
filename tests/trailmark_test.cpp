// The command line read into the description of a run, before anything is
// opened.
#include "trailmark.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trailmark {
namespace {

using Command = RunPlan::Command;
using Kind = DestinationKind;

TEST(ReadCommandLine, EveryFormGivesItsPlan) {
  struct Row {
    std::vector<std::string_view> args;
    Command command;
    std::string settings;
    std::vector<std::string> inputs;
    Kind kind;
    std::string path;
  };
  // A value may be attached, as in -td or --output=all.ZIP. For -t and -o it may also be the next
  // word, which is taken even when it looks like an option: -t -d names the folder -d. After --
  // the words -s.ini and -a are plain file names.
  const Row rows[] = {
      {{"s.ini"}, Command::kRun, "s.ini", {}, Kind::kStandardOutput, ""},
      {{"s.ini", "in.gpx"}, Command::kRun, "s.ini", {"in.gpx"}, Kind::kStandardOutput, ""},
      {{"s.ini", "pq.zip", "out.zip"}, Command::kRun, "s.ini", {"pq.zip"}, Kind::kZip, "out.zip"},
      {{"s.ini", "pq.zip", "out.dat"}, Command::kRun, "s.ini", {"pq.zip"}, Kind::kFile, "out.dat"},
      {{"s.ini", "pq.zip", "Home.GGZ"}, Command::kRun, "s.ini", {"pq.zip"}, Kind::kGgz, "Home.GGZ"},
      {{"-t", "d", "s.ini", "a", "b"}, Command::kRun, "s.ini", {"a", "b"}, Kind::kDirectory, "d"},
      {{"-td", "s.ini", "a"}, Command::kRun, "s.ini", {"a"}, Kind::kDirectory, "d"},
      {{"s.ini", "a", "--target-directory", "d", "b"},
       Command::kRun,
       "s.ini",
       {"a", "b"},
       Kind::kDirectory,
       "d"},
      {{"--output=all.ZIP", "s.ini", "a"}, Command::kRun, "s.ini", {"a"}, Kind::kZip, "all.ZIP"},
      {{"-o", "all.ggz", "s.ini", "a"}, Command::kRun, "s.ini", {"a"}, Kind::kGgz, "all.ggz"},
      {{"-t", "-d", "--", "-s.ini", "-a"}, Command::kRun, "-s.ini", {"-a"}, Kind::kDirectory, "-d"},
      {{"s.ini", "-"}, Command::kRun, "s.ini", {"-"}, Kind::kStandardOutput, ""},
      {{"--check", "s.ini"}, Command::kCheck, "s.ini", {}, Kind::kStandardOutput, ""},
      {{"--preview", "s.ini", "a", "b"},
       Command::kPreview,
       "s.ini",
       {"a", "b"},
       Kind::kStandardOutput,
       ""},
      {{"--preview", "s.ini"}, Command::kPreview, "s.ini", {}, Kind::kStandardOutput, ""},
      {{"--help"}, Command::kHelp, "", {}, Kind::kStandardOutput, ""},
      {{"--version"}, Command::kVersion, "", {}, Kind::kStandardOutput, ""},
      {{"--receivers"}, Command::kReceivers, "", {}, Kind::kStandardOutput, ""},
      {{"--receiver", "s.ini", "a"}, Command::kRun, "s.ini", {"a"}, Kind::kReceiver, ""},
      {{"--receiver=/media/GARMIN", "s.ini", "a"},
       Command::kRun,
       "s.ini",
       {"a"},
       Kind::kReceiver,
       "/media/GARMIN"},
      // The folder only attached: a word after --receiver is the settings file.
      {{"--receiver", "/media/GARMIN", "s.ini"},
       Command::kRun,
       "/media/GARMIN",
       {"s.ini"},
       Kind::kReceiver,
       ""},
  };
  for (const Row& row : rows) {
    std::string label;
    for (std::string_view arg : row.args) label.append(arg).append(" ");
    SCOPED_TRACE(label);
    const auto line = ReadCommandLine(row.args);
    // The streamed text is evaluated only when the assertion fails, so fetching the ArgumentError
    // does not throw for a line that holds a plan. A failed assertion leaves the whole test, and
    // later rows are then not tried.
    ASSERT_TRUE(std::holds_alternative<RunPlan>(line)) << std::get<ArgumentError>(line).message;
    const RunPlan& plan = std::get<RunPlan>(line);
    EXPECT_EQ(plan.command, row.command);
    EXPECT_EQ(plan.settingsPath, row.settings);
    EXPECT_EQ(plan.inputs, row.inputs);
    EXPECT_EQ(plan.destination.kind, row.kind);
    EXPECT_EQ(plan.destination.path, row.path);
  }
}

// With a receiver, -o names the run's one output without a folder, in
// either order.
TEST(ReadCommandLine, TheOutputOfARunIntoAReceiver) {
  // outputName and outputKind belong to -o, while path stays the folder given to --receiver, empty
  // when none was given. Without -o the name is empty and the kind is kDirectory.
  struct Row {
    std::vector<std::string_view> args;
    std::string path;
    std::string outputName;
    Kind outputKind;
  };
  const Row rows[] = {
      {{"--receiver", "-o", "region.ggz", "s.ini", "a"}, "", "region.ggz", Kind::kGgz},
      {{"-oRegion.GGZ", "--receiver=E:\\", "s.ini", "a"}, "E:\\", "Region.GGZ", Kind::kGgz},
      {{"--receiver=/media/GARMIN", "s.ini", "a"}, "/media/GARMIN", "", Kind::kDirectory},
      {{"--receiver", "--output=All.GPX", "s.ini", "a", "b"}, "", "All.GPX", Kind::kGpx},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const auto line = ReadCommandLine(row.args);
    ASSERT_TRUE(std::holds_alternative<RunPlan>(line)) << std::get<ArgumentError>(line).message;
    const Destination& destination = std::get<RunPlan>(line).destination;
    // The kind stays kReceiver even with -o; the extension of the named output goes to outputKind
    // instead. Region.GGZ keeps its spelling in outputName and still gives kGgz.
    EXPECT_EQ(destination.kind, Kind::kReceiver);
    EXPECT_EQ(destination.path, row.path);
    EXPECT_EQ(destination.outputName, row.outputName);
    EXPECT_EQ(destination.outputKind, row.outputKind);
  }
  struct Refusal {
    std::string_view name;
    std::string message;
  };
  // Both slashes count as folder separators on every platform, so a backslash is refused even
  // where it could be part of a file name. A zip has its own reason, apart from the one for other
  // extensions such as .txt.
  const Refusal refusals[] = {
      {"GGZ/region.ggz",
       "Error: with --receiver the output of -o is a file name without a folder: GGZ/region.ggz\n"},
      {"..\\region.ggz",
       "Error: with --receiver the output of -o is a file name without a folder: ..\\region.ggz\n"},
      {"pq.zip",
       "Error: with --receiver the output of -o is named .ggz or .gpx, as a receiver reads no zip "
       "archive: pq.zip\n"},
      {"region.txt", "Error: with --receiver the output of -o is named .ggz or .gpx: region.txt\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto line = ReadCommandLine({"--receiver", "-o", refusal.name, "s.ini", "a"});
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(line));
    // The whole message is the one Error line, without the usage that the argument errors below
    // print before their reason.
    EXPECT_EQ(std::get<ArgumentError>(line).message, refusal.message);
  }
}

// What was wrong stands on the last line of the message, after the usage.
TEST(ReadCommandLine, ArgumentErrorsEndWithTheReason) {
  struct Row {
    std::vector<std::string_view> args;
    std::string reason;
  };
  // A conflict names the earlier option first: --receiver before -t gives "--receiver and -t", the
  // reverse order gives "-t and --receiver". A long form is reported under its short name, so
  // --output alone says that -o needs a file, and an empty value counts as a missing one.
  const Row rows[] = {
      {{"-t"}, "-t needs a folder."},
      {{"-o", ""}, "-o needs a file."},
      {{"--output"}, "-o needs a file."},
      {{"-y", "s.ini"}, "Unknown option: -y (a file of that name is given as ./-y or after --)"},
      {{"--target-directory-x", "d"},
       "Unknown option: --target-directory-x (a file of that name is given as "
       "./--target-directory-x or after --)"},
      {{"--receiver=", "s.ini", "a"}, "--receiver= needs a folder."},
      {{"--receiver", "s.ini"},
       "No input follows the settings file; --receiver needs at least one."},
      {{"--receiver", "--receiver=/media/GARMIN", "s.ini", "a"}, "--receiver is given twice."},
      {{"-o", "a.ggz", "--receiver", "-o", "b.ggz", "s.ini", "a"}, "-o is given twice."},
      {{"--receiver", "-t", "d", "s.ini", "a"}, "--receiver and -t cannot be given together."},
      {{"-t", "d", "--receiver", "s.ini", "a"}, "-t and --receiver cannot be given together."},
      {{"--receiver", "-o", "a.ggz", "-t", "d", "s.ini", "a"},
       "--receiver and -t cannot be given together."},
      {{"--receivers", "--receiver"}, "--receivers and --receiver cannot be given together."},
      {{"--receiver-x"},
       "Unknown option: --receiver-x (a file of that name is given as ./--receiver-x or after --)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto line = ReadCommandLine(row.args);
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(line));
    const std::string& message = std::get<ArgumentError>(line).message;
    // Only the two ends are compared: the banner with its Error line, and the last usage line
    // directly followed by the reason. The usage text between them can change without touching
    // these rows.
    EXPECT_TRUE(
        message.starts_with("trailmark - Part of trailkit 1.2\nError:  Incorrect arguments\n"))
        << message;
    EXPECT_TRUE(message.ends_with("    trailmark --version\n" + row.reason + "\n")) << message;
  }
}

}  // namespace
}  // namespace trailmark
