// Runs into a receiver through the built program: `-t ROOT` and
// `--receiver`, the folders the outputs go into, `-o NAME`, the files it
// replaces, the warnings of the limits table, and how a file reaches the
// medium (the temporary name, the flush before the rename, a full card).
// Receivers mounted now are bind-mounted in Linux namespaces of the test's
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace trailmark {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::ReadFile;
using test::TempDir;

constexpr char kSeparator = test::kWindows ? '\\' : '/';

// `relative` (components separated by `/`) below `root`, joined as the
// program joins a receiver's folders.
std::string Below(std::string root, std::string_view relative) {
  if (relative.empty()) return root;
  root += kSeparator;
  for (const char c : relative) root += c == '/' ? kSeparator : c;
  return root;
}

// Obviously fake, as a device file holds the unit's serial number.
constexpr std::string_view kFakeSerial = "0000000000";

struct Declared {
  std::string_view type;
  std::string_view path;
};

// A device file in the shape units write it: the model, the serial number,
// then a data type per declared folder for GPX files.
std::string DeviceXml(std::string_view model,
                      const std::vector<Declared>& files = {{"GPSData", "Garmin/GPX"}}) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
      "<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\">\r\n"
      "  <Model>\r\n    <Description>" +
      std::string(model) + "</Description>\r\n  </Model>\r\n  <Id>" + std::string(kFakeSerial) +
      "</Id>\r\n  <MassStorageMode>\r\n";
  for (const Declared& file : files) {
    xml += "    <DataType>\r\n      <Name>" + std::string(file.type) +
           "</Name>\r\n      <File>\r\n        <Location>\r\n          <Path>" +
           std::string(file.path) +
           "</Path>\r\n          <FileExtension>GPX</FileExtension>\r\n        </Location>\r\n"
           "        <TransferDirection>InputOutput</TransferDirection>\r\n      </File>\r\n"
           "    </DataType>\r\n";
  }
  return xml + "  </MassStorageMode>\r\n</Device>\r\n";
}

// Creates `root/garmin` and, unless `xml` is empty, the device file in it;
// returns the root's path.
std::string MakeUnit(const fs::path& root, std::string_view garmin, std::string_view xml) {
  fs::create_directories(root / test::PathOf(garmin));
  if (!xml.empty()) {
    std::ofstream(root / test::PathOf(garmin) / "GarminDevice.xml", std::ios::binary) << xml;
  }
  return test::Utf8Of(root);
}

// A pocket query of `count` caches, GC1 and on.
std::string Caches(int count) {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" "
      "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\">\n";
  for (int i = 1; i <= count; ++i) {
    gpx += "<wpt lat=\"47.1\" lon=\"8.2\"><name>GC" + std::to_string(i) +
           "</name><sym>Geocache</sym><groundspeak:cache><groundspeak:type>Traditional "
           "Cache</groundspeak:type></groundspeak:cache></wpt>\n";
  }
  return gpx + "</gpx>\n";
}

constexpr std::string_view kSettings = "Waypoint_Format = %C%I\nGPX_Version = 1.0\n";

// What the program writes for `input` to standard output, as a file of a
// run into a receiver holds it.
std::string Rewritten(const std::string& settings, const std::string& input) {
  const auto result = test::Run({settings, input});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// `-t ROOT` and `--receiver=ROOT` write into the folder the unit reads GPX
// files from, made when it is missing, in the case the medium spells its
// folders.
TEST(ReceiverRun, EachDocumentGoesIntoTheGpxFolder) {
  struct Row {
    const char* label;
    std::string_view option;                                      // "-t" or "--receiver="
    std::vector<std::pair<std::string_view, std::string>> units;  // below ROOT: garmin, xml
    std::vector<std::string_view> folders;                        // that exist below ROOT
    std::string_view written;                                     // the folder below ROOT
  };
  const Row rows[] = {
      {"a unit declaring GPSData",
       "-t",
       {{"Garmin", DeviceXml("Trailfinder 64")}},
       {},
       "Garmin/GPX"},
      {"a unit declaring UserDataSync",
       "-t",
       {{"Garmin", DeviceXml("Trailfinder 66", {{"UserDataSync", "Garmin/UserData"}})}},
       {},
       "Garmin/UserData"},
      {"GARMIN in capitals, no GPX declared: the folder made in that case",
       "-t",
       {{"GARMIN", DeviceXml("Wristlet 945", {{"FITBinary", "GARMIN/NEWFILES"}})}},
       {},
       "GARMIN/GPX"},
      {"a folder that exists in another case is taken as it is spelt",
       "-t",
       {{"Garmin", DeviceXml("Trailfinder 64")}},
       {"Garmin/gpx"},
       "Garmin/gpx"},
      {"a unit's storages one level down, as MTP shows them: the unit's own before its card",
       "-t",
       {{"Internal Storage/Garmin", DeviceXml("Trailfinder 66")}, {"SD Card/Garmin", ""}},
       {},
       "Internal Storage/Garmin/GPX"},
      {"a card named by --receiver=", "--receiver=", {{"GARMIN", ""}}, {}, "GARMIN/GPX"},
      {"a unit named by --receiver=",
       "--receiver=",
       {{"Garmin", DeviceXml("Trailfinder 64")}},
       {},
       "Garmin/GPX"},
  };
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(2));
  const std::string expected = Rewritten(settings, input);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir out;
    const fs::path root = out.path() / "ROOT";
    for (const auto& [garmin, xml] : row.units) MakeUnit(root, garmin, xml);
    for (const std::string_view folder : row.folders) {
      fs::create_directories(root / test::PathOf(folder));
    }
    const std::string rootPath = test::Utf8Of(root);
    const std::vector<std::string> args =
        row.option == "-t"
            ? std::vector<std::string>{"-t", rootPath, settings, input}
            : std::vector<std::string>{std::string(row.option) + rootPath, settings, input};
    const auto result = test::Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const fs::path folder = root / test::PathOf(row.written);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"a.gpx"});
    EXPECT_EQ(ReadFile(test::Utf8Of(folder / "a.gpx")), expected);
  }
}

// A folder that is no receiver's root stays the folder -t writes into, as
// it always was, also when it holds a folder named Garmin that is not on a
// mounted medium (an output folder named after garmin.ini) or is itself a
// unit's GPX folder.
TEST(ReceiverRun, AnyOtherFolderStaysAFolder) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(1));
  const std::string expected = Rewritten(settings, input);
  struct Row {
    const char* label;
    std::vector<std::string_view> folders;  // below the test's folder
    bool unit;                              // `unit` is a unit's root
    std::string_view target;
  };
  const Row rows[] = {
      {"a folder holding garmin", {"out/garmin", "out/car"}, false, "out"},
      {"a folder holding one that holds Garmin", {"out/old/Garmin"}, false, "out"},
      {"a unit's GPX folder", {"unit/Garmin/GPX"}, true, "unit/Garmin/GPX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir out;
    for (const std::string_view folder : row.folders) {
      fs::create_directories(out.path() / test::PathOf(folder));
    }
    if (row.unit) MakeUnit(out.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
    const std::string target = out.File(std::string(row.target));
    const auto result = test::Run({"-t", target, settings, input});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(target + "/a.gpx"), expected);
    for (const std::string_view folder : row.folders) {
      if (folder != row.target) {
        EXPECT_TRUE(fs::is_empty(out.path() / test::PathOf(folder))) << folder;
      }
    }
  }
}

// `--receiver=ROOT` and `-t ROOT` that name no receiver, or several, say
// what they found; one that cannot be used says why.
TEST(ReceiverRun, AFolderWithNoneOrSeveralReceivers) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(1));
  const std::string plain = dir.File("plain");
  fs::create_directory(plain);
  const std::string missing = dir.File("missing");
  const std::string two = test::Utf8Of(dir.path() / "two");
  MakeUnit(dir.path() / "two" / "A", "Garmin", DeviceXml("Trailfinder 64"));
  MakeUnit(dir.path() / "two" / "B", "GARMIN", DeviceXml("Trailfinder 20"));
  const std::string broken = MakeUnit(dir.path() / "broken", "Garmin", "<Device><Model>");
  const std::string lines =
      Below(two, "A") + ": Trailfinder 64; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE free\n" +
      Below(two, "B") + ": Trailfinder 20; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; SPACE free\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {{"--receiver=" + missing, settings, input},
       15,
       "Error: no receiver or Garmin card in " + missing + "\nNo such file or directory\n"},
      {{"--receiver=" + plain, settings, input},
       15,
       "Error: no receiver or Garmin card in " + plain +
           "\nNeither it nor a folder directly in it holds a Garmin folder.\n"},
      {{"--receiver=" + two, settings, input},
       15,
       "Error: " + two + " holds several receivers; write to one with --receiver=ROOT:\n" + lines},
      {{"-t", two, settings, input},
       15,
       "Error: " + two + " holds several receivers; write to one with -t ROOT:\n" + lines},
      {{"--receiver=" + broken, settings, input},
       16,
       "Error reading device file: " + Below(broken, "Garmin/GarminDevice.xml") +
           "\nParse error at line 1:\nno element found\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const auto result = test::Run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(test::WithoutFreeSpace(result.err), row.err);
    EXPECT_EQ(result.out, "");
  }
  // Nothing is written.
  for (const char* unit : {"A/Garmin", "B/GARMIN"}) {
    EXPECT_EQ(FilesIn(dir.path() / "two" / test::PathOf(unit)),
              std::vector<std::string>{"GarminDevice.xml"});
  }
}

// With -o NAME the one output of the run goes into the folder for its
// kind, as -o FILE writes it elsewhere: a GGZ into the GGZ folder, every
// document joined into one GPX document into the GPX folder, a single
// document too.
TEST(ReceiverRun, TheOutputNamedByOGoesIntoTheFolderForItsKind) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string a = dir.Write("a.gpx", Caches(2));
  const std::string b = dir.Write("b.gpx", Caches(3));
  test::SetEnvironment("SOURCE_DATE_EPOCH", "1798406000");
  const auto plain = test::Run({"-o", dir.File("plain.ggz"), settings, a, b});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string root = MakeUnit(dir.path() / "unit", "GARMIN", DeviceXml("Trailfinder 64"));
  const auto result = test::Run({"--receiver=" + root, "-o", "region.ggz", settings, a, b});
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(FilesIn(dir.path() / "unit" / "GARMIN"),
            (std::vector<std::string>{"GGZ", "GarminDevice.xml"}));
  EXPECT_EQ(ReadFile(Below(root, "GARMIN/GGZ/region.ggz")), ReadFile(dir.File("plain.ggz")));

  const auto joined = test::Run({"-o", dir.File("plain.gpx"), settings, a, b});
  ASSERT_EQ(joined.status, 0) << joined.err;
  for (const auto& [inputs, expected] :
       {std::pair{std::vector<std::string>{a, b}, ReadFile(dir.File("plain.gpx"))},
        std::pair{std::vector<std::string>{a}, Rewritten(settings, a)}}) {
    SCOPED_TRACE(inputs.size());
    TempDir out;
    const std::string unit = MakeUnit(out.path() / "unit", "GARMIN", DeviceXml("Trailfinder 64"));
    std::vector<std::string> args = {"--receiver=" + unit, "-o", "all.gpx", settings};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto gpx = test::Run(args);
    EXPECT_EQ(gpx.status, 0) << gpx.err;
    EXPECT_EQ(gpx.err, "");
    EXPECT_EQ(FilesIn(out.path() / "unit" / "GARMIN" / "GPX"), std::vector<std::string>{"all.gpx"});
    EXPECT_EQ(ReadFile(Below(unit, "GARMIN/GPX/all.gpx")), expected);
  }
}

// A folder where a file of a run into a receiver goes ends the run with
// status 4 before anything is written, as for any other output.
TEST(ReceiverRun, AFolderWhereAFileGoesEndsTheRunFirst) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string a = dir.Write("a.gpx", Caches(1));
  const std::string b = dir.Write("b.gpx", Caches(1));
  struct Row {
    const char* label;
    std::string folder;  // below the root
    std::string file;    // in the folder
    std::vector<std::string> options;
  };
  const std::string root = test::Utf8Of(dir.path() / "unit");
  const Row rows[] = {
      {"-t ROOT, the second document's name", "Garmin/GPX", "b.gpx", {"-t", root}},
      {"--receiver -o GGZ", "Garmin/GGZ", "a.ggz", {"--receiver=" + root, "-o", "a.ggz"}},
      {"--receiver -o GPX", "Garmin/GPX", "all.gpx", {"--receiver=" + root, "-o", "all.gpx"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(root);
    MakeUnit(root, "Garmin", DeviceXml("GPSMAP 66sr"));
    const std::string folder = Below(root, row.folder + "/" + row.file);
    fs::create_directories(test::PathOf(folder));
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {settings, a, b});
    const auto r = test::Run(args);
    EXPECT_EQ(r.status, 4);
    // A file of -t is named with a `/` after the folder on every system.
    const std::string shown =
        row.options[0] == "-t" ? Below(root, row.folder) + "/" + row.file : folder;
    EXPECT_EQ(r.err, "Error opening output file: " + shown + "\nIt is a folder, not a file\n");
    EXPECT_EQ(FilesIn(test::PathOf(folder).parent_path()), std::vector<std::string>{row.file});
    EXPECT_TRUE(fs::is_empty(test::PathOf(folder)));
  }
}

// A file of the run's name that was on the receiver before is named as
// replaced, one line each, after it is written; the status stays 0.
TEST(ReceiverRun, NamesTheFilesItReplaces) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string a = dir.Write("a.gpx", Caches(1));
  const std::string b = dir.Write("b.gpx", Caches(1));
  const std::string c = dir.Write("c.gpx", Caches(1));
  const std::string root = MakeUnit(dir.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
  fs::create_directories(dir.path() / "unit" / "Garmin" / "GPX");
  fs::create_directories(dir.path() / "unit" / "Garmin" / "GGZ");
  const std::string gpx = Below(root, "Garmin/GPX");
  for (const char* name : {"a.gpx", "c.gpx"}) {
    std::ofstream(test::PathOf(gpx + "/" + name), std::ios::binary) << "old";
  }
  std::ofstream(test::PathOf(Below(root, "Garmin/GGZ/region.ggz")), std::ios::binary) << "old";
  const auto result = test::Run({"-t", root, settings, a, b, c});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "Replaced on the receiver: " + gpx +
                            "/a.gpx\n"
                            "Replaced on the receiver: " +
                            gpx + "/c.gpx\n");
  EXPECT_EQ(ReadFile(gpx + "/a.gpx"), Rewritten(settings, a));
  // A second run replaces what the first wrote: the unit holds no other
  // files of the run's names.
  const auto again = test::Run({"--receiver=" + root, settings, b});
  EXPECT_EQ(again.err, "Replaced on the receiver: " + gpx + "/b.gpx\n");
  const auto ggz = test::Run({"--receiver=" + root, "-o", "region.ggz", settings, a});
  EXPECT_EQ(ggz.status, 0) << ggz.err;
  EXPECT_EQ(ggz.err, "Replaced on the receiver: " + Below(root, "Garmin/GGZ/region.ggz") + "\n");
  const auto joined = test::Run({"--receiver=" + root, "-o", "a.gpx", settings, b, c});
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.err, "Replaced on the receiver: " + Below(root, "Garmin/GPX/a.gpx") + "\n");
}

// A file is never written through a link in a receiver's folder, nor into
// a pipe there, by any way of writing into it: the run ends with status 16
// before it writes anything, and what the link leads to keeps its content.
TEST(ReceiverRun, WritesNoFileThroughALinkOrIntoAPipe) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links and pipes, which Wine does not make";
  struct Row {
    const char* label;
    std::vector<std::string> args;  // ROOT stands for the unit's root
    std::string file;               // below the root
  };
  const Row rows[] = {
      {"-t ROOT", {"-t", "ROOT"}, "Garmin/GPX/a.gpx"},
      {"--receiver", {"--receiver=ROOT"}, "Garmin/GPX/a.gpx"},
      {"-o a joined GPX", {"--receiver=ROOT", "-o", "all.gpx"}, "Garmin/GPX/all.gpx"},
      {"-o a GGZ", {"--receiver=ROOT", "-o", "all.ggz"}, "Garmin/GGZ/all.ggz"},
  };
  for (const bool pipe : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.label) + (pipe ? ", a pipe" : ", a link"));
      TempDir dir;
      const std::string settings = dir.Write("s.ini", std::string(kSettings));
      const std::string a = dir.Write("a.gpx", Caches(1));
      const std::string outside = dir.Write("outside.gpx", "kept");
      const std::string root = MakeUnit(dir.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
      const std::string file = Below(root, row.file);
      fs::create_directories(fs::path(test::PathOf(file)).parent_path());
      if (pipe) {
        ASSERT_TRUE(test::MakePipe(file));
      } else {
        fs::create_symlink(test::PathOf(outside), test::PathOf(file));
      }
      std::vector<std::string> args;
      for (const std::string& arg : row.args) {
        args.push_back(arg == "ROOT" ? root : arg.ends_with("ROOT") ? "--receiver=" + root : arg);
      }
      args.push_back(settings);
      args.push_back(a);
      const auto result = test::Run(args);
      EXPECT_EQ(result.status, 16);
      EXPECT_EQ(result.err, "Error using receiver: " + root + "\n" +
                                (pipe ? "It writes no file into a pipe or device: "
                                      : "It writes no file through a link: ") +
                                file + "\n");
      EXPECT_EQ(ReadFile(outside), "kept");
    }
  }
}

// Of a device file and the Garmin folder only what stands on the medium is
// read: a pipe holds no run up, a link is followed nowhere, and a file
// larger than any device file is not read, with `--receiver=ROOT`, `-t
// ROOT` and `--receivers` alike.
TEST(ReceiverRun, ReadsOnlyARegularDeviceFile) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links and pipes, which Wine does not make";
  enum class Shape { kPipe, kLink, kGarminLink, kLarge };
  struct Row {
    const char* label;
    Shape shape;
    int status;
    std::string message;  // ROOT and FILE stand for the root and its device file
  };
  const std::string notRead =
      "Error reading device file: FILE\nIt is a link or no regular file, which is not read.\n";
  const Row rows[] = {
      {"a pipe", Shape::kPipe, 16, notRead},
      {"a link off the medium", Shape::kLink, 16, notRead},
      {"a Garmin folder that is a link off the medium", Shape::kGarminLink, 15,
       "Error: no receiver or Garmin card in ROOT\nNeither it nor a folder directly in it holds a "
       "Garmin folder.\n"},
      {"a device file larger than any", Shape::kLarge, 16,
       "Error reading device file: FILE\nIt is larger than any device file.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string settings = dir.Write("s.ini", std::string(kSettings));
    const std::string a = dir.Write("a.gpx", Caches(1));
    fs::create_directories(dir.path() / "OUT" / "GPX");
    const std::string outside = dir.Write("OUT/Device.xml", DeviceXml("Trailfinder 64"));
    fs::create_directories(dir.path() / "unit");
    const std::string root = dir.File("unit");
    if (row.shape != Shape::kGarminLink) fs::create_directories(dir.path() / "unit" / "Garmin");
    const std::string device = Below(root, "Garmin/GarminDevice.xml");
    switch (row.shape) {
      case Shape::kPipe:
        ASSERT_TRUE(test::MakePipe(device));
        break;
      case Shape::kLink:
        fs::create_symlink(test::PathOf(outside), test::PathOf(device));
        break;
      case Shape::kGarminLink:
        fs::create_directory_symlink(dir.path() / "OUT", dir.path() / "unit" / "Garmin");
        break;
      case Shape::kLarge:
        dir.Write("unit/Garmin/GarminDevice.xml", std::string((std::size_t{1} << 20) + 1, ' '));
        break;
    }
    std::string expected = row.message;
    for (const auto& [name, path] :
         {std::pair{std::string("FILE"), Below(root, "Garmin/GarminDevice.xml")},
          std::pair{std::string("ROOT"), root}}) {
      if (const std::size_t at = expected.find(name); at != std::string::npos) {
        expected.replace(at, name.size(), path);
      }
    }
    const auto run = test::Run({"--receiver=" + root, settings, a});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, expected);
    if (row.status == 16) {
      const auto target = test::Run({"-t", root, settings, a});
      EXPECT_EQ(target.status, 16);
      EXPECT_EQ(target.err, expected);
    }
    EXPECT_TRUE(FilesIn(dir.File("OUT/GPX")).empty());
  }
}

// Only the folder a run writes into is refused for leading out of the
// root: a GPX run into a unit whose GGZ folder leads out writes its GPX
// files, a GGZ run is refused.
TEST(ReceiverRun, RefusesOnlyTheFolderItWritesInto) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string a = dir.Write("a.gpx", Caches(1));
  std::string xml = DeviceXml("Trailfinder 64");
  const std::string ggz =
      "    <DataType>\r\n      <Name>Geocaches</Name>\r\n      <File>\r\n        <Location>\r\n"
      "          <Path>../GGZ</Path>\r\n          <FileExtension>ggz</FileExtension>\r\n"
      "        </Location>\r\n        <TransferDirection>InputToUnit</TransferDirection>\r\n"
      "      </File>\r\n    </DataType>\r\n";
  xml.insert(xml.find("  </MassStorageMode>"), ggz);
  const std::string root = MakeUnit(dir.path() / "unit", "Garmin", xml);
  const auto gpxRun = test::Run({"--receiver=" + root, settings, a});
  EXPECT_EQ(gpxRun.status, 0) << gpxRun.err;
  EXPECT_EQ(ReadFile(Below(root, "Garmin/GPX/a.gpx")), Rewritten(settings, a));
  const auto ggzRun = test::Run({"--receiver=" + root, "-o", "all.ggz", settings, a});
  EXPECT_EQ(ggzRun.status, 16);
  EXPECT_EQ(ggzRun.err,
            "Error using receiver: " + root + "\nIts GGZ folder leads out of it: ../GGZ\n");
  EXPECT_FALSE(fs::exists(dir.path() / "GGZ"));
}

// Where the limits table knows the model, a run warns of what the unit
// will not show; for a model it does not hold and for a card nothing is
// guessed. The status stays 0.
TEST(ReceiverRun, WarnsOfTheModelsLimits) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string caches2000 = dir.Write("c2000.gpx", Caches(2000));
  const std::string caches2001 = dir.Write("c2001.gpx", Caches(2001));
  const std::string caches2500 = dir.Write("c2500.gpx", Caches(2500));
  const std::string caches2501 = dir.Write("c2501.gpx", Caches(2501));
  const std::string one = dir.Write("one.gpx", Caches(1));
  const std::string other = dir.Write("other.gpx", Caches(1));
  const std::string another = dir.Write("another.gpx", Caches(1));
  struct Row {
    const char* label;
    std::string model;       // empty: a card
    std::size_t filesThere;  // GPX files in the GPX folder before the run, one of them one.gpx
    std::vector<std::string> inputs;
    std::string output;  // -o NAME, or empty
    std::string err;     // FOLDER stands for the GPX folder, FILE for the first file written
  };
  const Row rows[] = {
      {"more geocaches in a file than an eTrex 10 shows",
       "eTrex 10",
       0,
       {caches2001},
       "",
       "Warning: FILE holds 2001 geocaches, of which the eTrex 10 shows at most 2000, so it does "
       "not show 1 of them; Home with Keep_Nearest = Receiver keeps the nearest it shows\n"},
      {"as many as it shows", "eTrex 10", 0, {caches2000}, "", ""},
      {"more in the files of a run than an eTrex 20 shows",
       "eTrex 20",
       0,
       {caches2500, caches2501},
       "",
       "Warning: the 2 GPX files written hold 5001 geocaches, of which the eTrex 20 shows at most "
       "5000, so it does not show 1 of them; Home with Keep_Nearest = Receiver keeps the nearest "
       "it shows\n"},
      {"more GPX files than an eTrex 10 reads",
       "eTrex 10",
       499,
       {other, another},
       "",
       "Warning: FOLDER will hold 501 GPX files, of which the eTrex 10 reads at most 500\n"},
      {"as many as it reads, a file replaced counted once",
       "eTrex 10",
       499,
       {one, other},
       "",
       "Replaced on the receiver: FOLDER/one.gpx\n"},
      {"a GGZ for an eTrex 30",
       "eTrex 30",
       0,
       {one},
       "region.ggz",
       "Warning: the eTrex 30 reads no GGZ files and does not show FILE; it reads the GPX files "
       "--receiver writes without -o\n"},
      {"a GGZ for a GPSMAP 66sr", "GPSMAP 66sr", 0, {caches2501}, "region.ggz", ""},
      {"more geocaches in one joined GPX than an eTrex 10 shows",
       "eTrex 10",
       0,
       {caches2000, one},
       "all.gpx",
       "Warning: FILE holds 2001 geocaches, of which the eTrex 10 shows at most 2000, so it does "
       "not show 1 of them; Home with Keep_Nearest = Receiver keeps the nearest it shows\n"},
      {"more GPX files with a joined one than an eTrex 10 reads",
       "eTrex 10",
       500,
       {one},
       "all.gpx",
       "Warning: FOLDER will hold 501 GPX files, of which the eTrex 10 reads at most 500\n"},
      {"a model the table does not hold", "Trailfinder 10", 600, {caches2500, caches2501}, "", ""},
      {"a card", "", 600, {caches2500, caches2501}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir out;
    const std::string root =
        MakeUnit(out.path() / "unit", "Garmin", row.model.empty() ? "" : DeviceXml(row.model));
    const std::string folder = Below(root, "Garmin/GPX");
    fs::create_directories(test::PathOf(folder));
    for (std::size_t i = 0; i < row.filesThere; ++i) {
      std::ofstream(test::PathOf(folder + "/" + (i == 0 ? "one" : std::to_string(i)) + ".gpx"));
    }
    std::vector<std::string> args = {"--receiver=" + root};
    if (!row.output.empty()) args.insert(args.end(), {"-o", row.output});
    args.push_back(settings);
    args.insert(args.end(), row.inputs.begin(), row.inputs.end());
    const auto result = test::Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected = row.err;
    const std::string file =
        row.output.empty() ? folder + "/" + test::Utf8Of(test::PathOf(row.inputs[0]).filename())
        : row.output.ends_with(".ggz") ? Below(root, "Garmin/GGZ/" + row.output)
                                       : Below(root, "Garmin/GPX/" + row.output);
    for (const auto& [name, text] :
         {std::pair{std::string("FOLDER"), folder}, std::pair{std::string("FILE"), file}}) {
      if (const std::size_t at = expected.find(name); at != std::string::npos) {
        expected.replace(at, name.size(), text);
      }
    }
    EXPECT_EQ(result.err, expected);
  }
}

// The MTP mount of a made-up unit as GNOME names it, after the unit's USB
// vendor, model and serial number.
constexpr std::string_view kMtpMount =
    "/run/user/0/gvfs/mtp:host=Made_Up_Trailfinder_66_0000C0FFEE00";

// `--receiver` alone writes to the one receiver mounted now: a unit before
// the card beside it, a card where no unit is; with none or several it
// says what it found. `-t` takes a card on a mounted medium for a card.
TEST(ReceiverRun, TheReceiverMountedNow) {
  if (test::kWindows) GTEST_SKIP() << "mounts folders in Linux namespaces";
#ifndef _WIN32
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(1));
  const std::string expected = Rewritten(settings, input);
  const std::string unitLine =
      "/media/root/GARMIN: Trailfinder 64; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE free\n";
  const std::string cardLine =
      "/media/root/4A2F-1C3B: Garmin card; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; SPACE free\n";
  struct Row {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string_view>> mounts;  // folder, fixture
    int status;
    std::string err;
    std::string_view written;  // the fixture's folder that gets a.gpx
  };
  const Row rows[] = {
      {"none mounted",
       {"--receiver"},
       {},
       15,
       "Error: no receiver or Garmin card is mounted\n",
       ""},
      {"a unit and its card",
       {"--receiver"},
       {{"/media/root/GARMIN", "unit"}, {"/media/root/4A2F-1C3B", "card"}},
       0,
       "",
       "unit/Garmin/GPX"},
      {"a card alone",
       {"--receiver"},
       {{"/media/root/4A2F-1C3B", "card"}},
       0,
       "",
       "card/GARMIN/GPX"},
      {"a unit over MTP with its card",
       {"--receiver"},
       {{std::string(kMtpMount), "mtp"}},
       0,
       "",
       "mtp/Internal Storage/Garmin/GPX"},
      {"two units",
       {"--receiver"},
       {{"/media/root/GARMIN", "unit"}, {std::string(kMtpMount), "mtp"}},
       15,
       "Error: several receivers are mounted; write to one with --receiver=ROOT:\n" + unitLine +
           "/run/user/0/gvfs/mtp:host=\u2026/Internal Storage: Trailfinder 66; GPX to Garmin/GPX, "
           "GGZ to Garmin/GGZ; SPACE free\n"
           "/run/user/0/gvfs/mtp:host=\u2026/SD Card: Garmin card; GPX to Garmin/GPX, GGZ to "
           "Garmin/GGZ; SPACE free\n",
       ""},
      {"two cards",
       {"--receiver"},
       {{"/media/root/4A2F-1C3B", "card"}, {"/media/root/9C1E-0D2A", "card2"}},
       15,
       "Error: several receivers are mounted; write to one with --receiver=ROOT:\n" + cardLine +
           "/media/root/9C1E-0D2A: Garmin card; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE free\n",
       ""},
      {"-t to a mounted card",
       {"-t", "/media/root/4A2F-1C3B"},
       {{"/media/root/4A2F-1C3B", "card"}},
       0,
       "",
       "card/GARMIN/GPX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir media;
    MakeUnit(media.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
    MakeUnit(media.path() / "card", "GARMIN", "");
    MakeUnit(media.path() / "card2", "Garmin", "");
    MakeUnit(media.path() / "mtp" / "Internal Storage", "Garmin", DeviceXml("Trailfinder 66"));
    MakeUnit(media.path() / "mtp" / "SD Card", "Garmin", "");
    std::vector<test::Mount> mounts;
    for (const auto& [folder, fixture] : row.mounts) {
      mounts.emplace_back(folder, media.path() / test::PathOf(fixture));
    }
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {settings, input});
    const auto result = test::RunWithMounts(mounts, args);
    if (!result)
      GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
    EXPECT_EQ(result->status, row.status);
    EXPECT_EQ(test::WithoutFreeSpace(result->err), row.err);
    // The serial numbers, the unit's and its USB one, appear nowhere.
    EXPECT_EQ(result->err.find("C0FFEE"), std::string::npos);
    EXPECT_EQ(result->err.find(kFakeSerial), std::string::npos);
    for (const char* fixture : {"unit", "card", "card2", "mtp/Internal Storage", "mtp/SD Card"}) {
      for (const char* garmin : {"Garmin", "GARMIN"}) {
        const fs::path gpx = media.path() / test::PathOf(fixture) / garmin / "GPX";
        const bool written =
            !row.written.empty() &&
            fs::path(test::PathOf(row.written)) == fs::path(test::PathOf(fixture)) / garmin / "GPX";
        EXPECT_EQ(fs::exists(gpx / "a.gpx"), written) << fixture;
        if (written) {
          EXPECT_EQ(ReadFile(test::Utf8Of(gpx / "a.gpx")), expected);
        }
      }
    }
  }
#endif
}

// strace writes a call that another traced thread interrupts on two lines,
// "PID name(arguments <unfinished ...>" and later "PID <... name resumed>)
// = result"; node runs threads beside the web build's program. Each such
// pair becomes one line where the call ended, as an uninterrupted call is
// written.
#ifndef _WIN32
std::string JoinInterruptedCalls(const std::string& trace) {
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::string kResumed = " resumed>";
  std::istringstream lines(trace);
  std::map<std::string, std::string> started;
  std::string joined;
  std::string line;
  while (std::getline(lines, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    if (line.ends_with(kUnfinished)) {
      started[thread] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    const std::size_t resumed = line.find(kResumed);
    const auto call = started.find(thread);
    if (resumed != std::string::npos && line.find("<... ") != std::string::npos &&
        call != started.end()) {
      const std::string rest = line.substr(resumed + kResumed.size());
      line = call->second + std::regex_replace(rest, std::regex(" += "), " = ",
                                               std::regex_constants::format_first_only);
      started.erase(call);
    }
    joined += line + "\n";
  }
  return joined;
}
#endif

// Each file reaches the medium before it takes its name: its temporary
// file, whose name a receiver does not read as GPX or GGZ, is flushed to
// the device (fsync) before it is renamed over the name, and the folder,
// which holds the name, after it.
TEST(ReceiverRun, EachFileIsOnTheDeviceBeforeItIsRenamed) {
  if (test::kWindows) GTEST_SKIP() << "traces the system calls of a Linux process";
#ifndef _WIN32
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace processes here";
  }
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(3));
  const std::string root = MakeUnit(dir.path() / "unit", "Garmin", DeviceXml("GPSMAP 66sr"));
  struct Row {
    const char* label;
    std::vector<std::string> options;
    std::string written;
  };
  const Row rows[] = {
      {"-t", {"-t", root}, Below(root, "Garmin/GPX") + "/a.gpx"},
      {"-o GGZ", {"--receiver=" + root, "-o", "a.ggz"}, Below(root, "Garmin/GGZ/a.ggz")},
      {"the first run's file replaced", {"-t", root}, Below(root, "Garmin/GPX") + "/a.gpx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string trace = dir.File("trace");
    // LeakSanitizer, in a sanitized build, cannot run under a tracer.
    std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e "
        "trace=openat,open,creat,fsync,fdatasync,rename,renameat,renameat2 -o " +
        test::ShellQuoted(trace) + " " + test::ProgramShellWords();
    for (const std::string& arg : row.options) command += " " + test::ShellQuoted(arg);
    command += " " + test::ShellQuoted(settings) + " " + test::ShellQuoted(input);
    const auto result = test::Shell(dir.path(), command);
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string text = JoinInterruptedCalls(ReadFile(trace));
    std::smatch renamed;
    const std::regex renameCall("rename(?:at2?)?\\((?:AT_FDCWD, )?\"([^\"]+)\", (?:AT_FDCWD, )?\"" +
                                row.written + "\"[^\n]*\\) = 0");
    ASSERT_TRUE(std::regex_search(text, renamed, renameCall)) << text;
    const std::string temporary = renamed[1];
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(row.written).parent_path());
    const std::string name = fs::path(temporary).filename().string();
    EXPECT_TRUE(name.starts_with(".")) << name;
    for (const std::string_view extension : {".gpx", ".ggz", ".GPX", ".GGZ"}) {
      EXPECT_FALSE(name.ends_with(extension)) << name;
    }
    std::smatch opened;
    ASSERT_TRUE(std::regex_search(
        text, opened,
        std::regex("open(?:at)?\\((?:AT_FDCWD, )?\"" + temporary + "\"[^\n]*\\) = ([0-9]+)")))
        << text;
    const std::size_t openedAt = static_cast<std::size_t>(opened.position(0));
    const std::size_t renamedAt = static_cast<std::size_t>(renamed.position(0));
    const std::string between = text.substr(openedAt, renamedAt - openedAt);
    EXPECT_TRUE(
        std::regex_search(between, std::regex("f(?:data)?sync\\(" + opened[1].str() + "\\) += 0")))
        << text;
    // After the rename, the folder that holds the new name is opened and
    // flushed too.
    const std::string after = text.substr(renamedAt);
    std::smatch folder;
    ASSERT_TRUE(std::regex_search(
        after, folder,
        std::regex("open(?:at)?\\((?:AT_FDCWD, )?\"" +
                   fs::path(row.written).parent_path().string() + "/?\"[^\n]*\\) = ([0-9]+)")))
        << text;
    EXPECT_TRUE(std::regex_search(after.substr(static_cast<std::size_t>(folder.position(0))),
                                  std::regex("f(?:data)?sync\\(" + folder[1].str() + "\\) += 0")))
        << text;
  }
#endif
}

// A card that fills up while a file is written keeps the file it had and
// gets no temporary file; the run ends with status 7, naming the file and
// the system's reason.
TEST(ReceiverRun, AFullCardKeepsTheOldFile) {
  if (test::kWindows) GTEST_SKIP() << "mounts a small file system in Linux namespaces";
#ifndef _WIN32
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  // Text that deflate cannot shrink much, so that the GGZ fills the card
  // too.
  std::string text;
  std::uint32_t state = 1;
  for (int i = 0; i < 1 << 20; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
  }
  const std::string input =
      dir.Write("big.gpx",
                "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\"><wpt "
                "lat=\"1\" lon=\"2\"><name>GC1</name><cmt>" +
                    text + "</cmt></wpt></gpx>\n");
  const std::string device = dir.Write("GarminDevice.xml", DeviceXml("Trailfinder 64"));
  const std::string script =
      "set -e\nmount -t tmpfs -o size=256k tmpfs /mnt\n"
      "mkdir -p /mnt/Garmin/GPX /mnt/Garmin/GGZ\ncp " +
      test::ShellQuoted(device) +
      " /mnt/Garmin/\n"
      "printf old > /mnt/Garmin/GPX/big.gpx\nprintf old > /mnt/Garmin/GGZ/big.ggz\nset +e\n"
      "trailmark -t /mnt " +
      test::ShellQuoted(settings) + " " + test::ShellQuoted(input) +
      "\necho \"status $?\"\n"
      "trailmark --receiver=/mnt -o big.ggz " +
      test::ShellQuoted(settings) + " " + test::ShellQuoted(input) +
      "\necho \"status $?\"\n"
      "ls -A /mnt/Garmin/GPX /mnt/Garmin/GGZ\n"
      "cat /mnt/Garmin/GPX/big.gpx /mnt/Garmin/GGZ/big.ggz\n";
  const auto result = test::RunInMountNamespace(script);
  if (!result) GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
  EXPECT_EQ(result->out,
            "status 7\nstatus 7\n/mnt/Garmin/GGZ:\nbig.ggz\n\n/mnt/Garmin/GPX:\nbig.gpx\noldold");
  EXPECT_EQ(result->err,
            "Error writing output file: /mnt/Garmin/GPX/big.gpx\nNo space left on device\n"
            "Error writing output file: /mnt/Garmin/GGZ/big.ggz\nNo space left on device\n");
#endif
}

// A card that is read-only (its lock switch, a file system mounted so)
// keeps every file it had and gets no temporary file: each run ends before
// writing with status 4, naming the file and the system's reason, into the
// receiver as into a plain folder or file on it.
TEST(ReceiverRun, AReadOnlyCardKeepsTheOldFile) {
  if (test::kWindows) GTEST_SKIP() << "mounts a file system in Linux namespaces";
#ifndef _WIN32
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kSettings));
  const std::string input = dir.Write("a.gpx", Caches(1));
  const std::string device = dir.Write("GarminDevice.xml", DeviceXml("Trailfinder 64"));
  const std::string runs[] = {
      "-t /mnt S IN",
      "--receiver=/mnt -o a.ggz S IN",
      "-t /mnt/plain S IN",
      "S IN /mnt/plain/a.gpx",
  };
  std::string script =
      "set -e\nmount -t tmpfs tmpfs /mnt\n"
      "mkdir -p /mnt/Garmin/GPX /mnt/Garmin/GGZ /mnt/plain\ncp " +
      test::ShellQuoted(device) +
      " /mnt/Garmin/\n"
      "printf old > /mnt/Garmin/GPX/a.gpx\nprintf old > /mnt/Garmin/GGZ/a.ggz\n"
      "printf old > /mnt/plain/a.gpx\nmount -o remount,ro /mnt\nset +e\n";
  for (const std::string& run : runs) {
    const std::string args = std::regex_replace(
        std::regex_replace(run, std::regex("\\bS\\b"), test::ShellQuoted(settings)),
        std::regex("\\bIN\\b"), test::ShellQuoted(input));
    script += "trailmark " + args + "\necho \"status $?\"\n";
  }
  script +=
      "ls -A /mnt/Garmin/GPX /mnt/Garmin/GGZ /mnt/plain\n"
      "cat /mnt/Garmin/GPX/a.gpx /mnt/Garmin/GGZ/a.ggz /mnt/plain/a.gpx\n";
  const auto result = test::RunInMountNamespace(script);
  if (!result) GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
  EXPECT_EQ(result->out,
            "status 4\nstatus 4\nstatus 4\nstatus 4\n/mnt/Garmin/GGZ:\na.ggz\n\n/mnt/Garmin/GPX:\n"
            "a.gpx\n\n/mnt/plain:\na.gpx\noldoldold");
  const std::string readOnly = "\nRead-only file system\n";
  EXPECT_EQ(result->err, "Error opening output file: /mnt/Garmin/GPX/a.gpx" + readOnly +
                             "Error opening output file: /mnt/Garmin/GGZ/a.ggz" + readOnly +
                             "Error opening output file: /mnt/plain/a.gpx" + readOnly +
                             "Error opening output file: /mnt/plain/a.gpx" + readOnly);
#endif
}

}  // namespace
}  // namespace trailmark
