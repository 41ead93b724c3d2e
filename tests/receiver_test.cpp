// The receiver module: device files in the shapes units write them, cards,
// the folders looked in, the refusals and the limits table.
#include "receiver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "receiver_limits.hpp"
#include "test_util.hpp"
#include "xml_parser.hpp"

namespace trailmark {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The receivers of the file systems, as the command line reads them.
std::optional<ReceiverReading> ReadReceiver(const std::string& root) {
  // The system's medium lasts for this one call, so what a test checks later comes from the
  // returned reading. The qualified name picks the module's function, which takes a medium, over
  // this wrapper of the same name.
  SystemMedium medium;
  return trailmark::ReadReceiver(medium, root);
}
std::vector<ReceiverReading> ReceiversIn(const std::string& folder) {
  SystemMedium medium;
  return trailmark::ReceiversIn(medium, folder);
}
std::vector<ReceiverReading> FindReceivers(const std::vector<std::string>& folders) {
  SystemMedium medium;
  return trailmark::FindReceivers(medium, folders);
}

// The namespace DeviceXml writes unless told otherwise. Other rows carry v3, v9, a prefix or no
// namespace at all and are expected to be read the same way, so the version decides nothing here.
constexpr std::string_view kNamespaceV2 = "http://www.garmin.com/xmlschemas/GarminDevice/v2";

// Obviously fake personal data, as a device file holds it: the unit's
// serial number and the unlock code of a map.
constexpr std::string_view kFakeSerial = "0000000000";

// One File element of a data type. The members are views, so the text behind them has to outlive
// the DeviceXml call that copies it into the document; string literals do. A row that leaves out
// the direction declares a folder the unit reads from.
struct FileDeclaration {
  std::string_view path;
  std::string_view extension;
  std::string_view direction = "InputToUnit";
};

// One DataType element with its files in the order they are written. A type may declare several
// folders, as GPSData does in kHandheldTypes.
struct DataTypeDeclaration {
  std::string_view name;
  std::vector<FileDeclaration> files;
};

// A device file as units write one: model, serial number, unlocks, then the
// data types of mass-storage mode, one element a line with CR LF (each file's
// format identifier, which the reader does not look at, left out).
std::string DeviceXml(std::string_view model, const std::vector<DataTypeDeclaration>& types,
                      std::string_view ns = kNamespaceV2) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n";
  xml += "<Device xmlns=\"" + std::string(ns) +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n";
  xml += "  <Model>\r\n    <PartNumber>006-B0000-00</PartNumber>\r\n";
  xml += "    <SoftwareVersion>100</SoftwareVersion>\r\n";
  // An empty model leaves the whole Description element out rather than writing an empty one. The
  // text goes in unescaped, which lets a later test pass "&model;" and have it stand as an entity
  // reference.
  if (!model.empty()) xml += "    <Description>" + std::string(model) + "</Description>\r\n";
  xml += "  </Model>\r\n  <Id>" + std::string(kFakeSerial) + "</Id>\r\n";
  // The unlock code is the fake serial number written twice, so a single search for the serial
  // number finds a leak of either.
  xml += "  <RegisteredUnlocks>\r\n    <Unlock>\r\n      <Id>" + std::string(kFakeSerial) +
         "</Id>\r\n      <UnlockCode>" + std::string(kFakeSerial) + std::string(kFakeSerial) +
         "</UnlockCode>\r\n    </Unlock>\r\n  </RegisteredUnlocks>\r\n";
  xml += "  <MassStorageMode>\r\n";
  // Types and files keep the caller's order, since one row declares UserDataSync ahead of GPSData
  // to show that the position does not decide which one is used.
  for (const DataTypeDeclaration& type : types) {
    xml += "    <DataType>\r\n      <Name>" + std::string(type.name) + "</Name>\r\n";
    for (const FileDeclaration& file : type.files) {
      xml += "      <File>\r\n        <Location>\r\n";
      xml += "          <Path>" + std::string(file.path) + "</Path>\r\n";
      xml += "          <FileExtension>" + std::string(file.extension) + "</FileExtension>\r\n";
      xml += "        </Location>\r\n";
      xml += "        <TransferDirection>" + std::string(file.direction) +
             "</TransferDirection>\r\n      </File>\r\n";
    }
    xml += "    </DataType>\r\n";
  }
  // Without types the MassStorageMode element stays, empty. That is still a well-formed device
  // file, and the cut document is made from one.
  return xml + "  </MassStorageMode>\r\n</Device>\r\n";
}

// Creates `root/garmin` and, unless `deviceName` is empty, the device file
// in it; returns the root's path.
std::string MakeRoot(const fs::path& root, std::string_view garmin,
                     std::string_view deviceName = "", std::string_view xml = "") {
  // Creates the root as well when it is missing, so callers need no step of their own before this.
  fs::create_directories(root / test::PathOf(garmin));
  if (!deviceName.empty()) {
    // Binary mode keeps the CR LF of the document as they are on Windows, where text mode would
    // turn each LF into CR LF. The stream is a temporary that closes at the end of the statement,
    // so the file is complete before the root is returned.
    std::ofstream(root / test::PathOf(garmin) / test::PathOf(deviceName), std::ios::binary) << xml;
  }
  return test::Utf8Of(root);
}

// Two GPX folders, of which the second is only written by the unit: GPX goes to Garmin/GPX, not to
// Garmin/GPX/Current. The photo type has another extension and a folder that must not be taken for
// either result.
const std::vector<DataTypeDeclaration> kHandheldTypes = {
    {"GPSData",
     {{"Garmin/GPX", "GPX", "InputOutput"}, {"Garmin/GPX/Current", "GPX", "OutputFromUnit"}}},
    {"GeotaggedPhotos", {{"DCIM", "JPG", "OutputFromUnit"}}},
};

// Each row builds one root on disk, reads it and compares the fields of the Receiver. Expected
// folders are relative to the root, with forward slashes and no slash at the end; an empty GPX
// folder means the root itself.
TEST(Receiver, DeviceFilesInTheShapesUnitsWrite) {
  struct Row {
    const char* label;
    std::string_view garmin;      // the folder as the medium spells it
    std::string_view deviceName;  // the device file's name
    std::string xml;
    std::vector<std::string_view> folders;  // further folders that exist below the root
    std::string model;
    std::string gpx;
    std::string ggz;
    // Tells a GGZ folder named by the device file from the default one. The folder text alone
    // cannot: the row with a declared GGZ type and the rows without one both expect "Garmin/GGZ".
    bool ggzDeclared;
  };
  // Differs from DeviceXml's output in more than its line ends: it has no XML declaration,
  // namespace v3 and the extension in lower case.
  const std::string oneLine =
      "<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v3\"><Model><Description>"
      "Trailfinder 3</Description></Model><MassStorageMode><DataType><Name>GPSData</Name><File>"
      "<Location><Path>Garmin/GPX</Path><FileExtension>gpx</FileExtension></Location>"
      "<TransferDirection>InputToUnit</TransferDirection></File></DataType></MassStorageMode>"
      "</Device>";
  // A declared path is matched to the medium without regard to case: "Garmin/GPX" below a folder
  // GARMIN gives "GARMIN/GPX", and with Garmin/gpx on disk it gives "Garmin/gpx". Dots are
  // resolved step by step: "Garmin/../Garmin/./GPX" goes down, back to the root, down again and
  // ends as "Garmin/GPX". Where no usable folder is declared, the defaults are GPX and GGZ below
  // the folder as it is spelled on the medium.
  const Row rows[] = {
      {"a handheld: GPSData in Garmin/GPX",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 64", kHandheldTypes),
       {},
       "Trailfinder 64",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"GARMIN in capitals, the device file in any case: the medium's spelling",
       "GARMIN",
       "GARMINDEVICE.XML",
       DeviceXml("Trailfinder 20", kHandheldTypes),
       {},
       "Trailfinder 20",
       "GARMIN/GPX",
       "GARMIN/GGZ",
       false},
      {"an existing folder keeps its spelling",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 64", kHandheldTypes),
       {"Garmin/gpx", "Garmin/Ggz"},
       "Trailfinder 64",
       "Garmin/gpx",
       "Garmin/Ggz",
       false},
      {"UserDataSync, its path ending in a slash, the extension with a dot",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 66", {{"UserDataSync", {{"Garmin/GPX/", ".gpx", "InputOutput"}}}}),
       {},
       "Trailfinder 66",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"GPSData before UserDataSync, whichever comes first",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 66", {{"UserDataSync", {{"Garmin/Sync", "gpx", "InputOutput"}}},
                                    {"GPSData", {{"Garmin/GPX", "GPX"}}}}),
       {},
       "Trailfinder 66",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"GPX the unit only writes out is not where GPX goes",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 7", {{"GPSData", {{"Garmin/GPX/Current", "GPX", "OutputFromUnit"}}},
                                   {"UserDataSync", {{"Garmin/Sync", "GPX", "InputOutput"}}}}),
       {},
       "Trailfinder 7",
       "Garmin/Sync",
       "Garmin/GGZ",
       false},
      {"a watch with only NEWFILES: the defaults in its own case",
       "GARMIN",
       "GarminDevice.xml",
       DeviceXml("Wristlet 945", {{"FITBinary", {{"GARMIN/NEWFILES", "FIT"}}},
                                  {"FIT_TYPE_4", {{"GARMIN/ACTIVITY", "FIT", "OutputFromUnit"}}}}),
       {"GARMIN/NEWFILES"},
       "Wristlet 945",
       "GARMIN/GPX",
       "GARMIN/GGZ",
       false},
      {"the root itself as the path",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 1", {{"GPSData", {{".", "GPX"}}}}),
       {},
       "Trailfinder 1",
       "",
       "Garmin/GGZ",
       false},
      {"Garmin as the path, and a declared GGZ type",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 2", {{"GPSData", {{"Garmin", "GPX"}}},
                                   {"Geocaches", {{"Garmin/GGZ/", ".GGZ", "InputOutput"}}}}),
       {},
       "Trailfinder 2",
       "Garmin",
       "Garmin/GGZ",
       true},
      {"a .. that stays inside",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 2", {{"GPSData", {{"Garmin/../Garmin/./GPX", "GPX"}}}}),
       {},
       "Trailfinder 2",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"an unknown namespace version",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("Trailfinder 9", kHandheldTypes,
                 "http://www.garmin.com/xmlschemas/GarminDevice/v9"),
       {},
       "Trailfinder 9",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"a prefixed namespace",
       "Garmin",
       "GarminDevice.xml",
       "<g:Device xmlns:g=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\"><g:Model>"
       "<g:Description>Trailfinder 5</g:Description></g:Model><g:MassStorageMode><g:DataType>"
       "<g:Name>GPSData</g:Name><g:File><g:Location><g:Path>Garmin/Caches</g:Path>"
       "<g:FileExtension>GPX</g:FileExtension></g:Location><g:TransferDirection>InputToUnit"
       "</g:TransferDirection></g:File></g:DataType></g:MassStorageMode></g:Device>",
       {},
       "Trailfinder 5",
       "Garmin/Caches",
       "Garmin/GGZ",
       false},
      {"one line without a line end",
       "Garmin",
       "GarminDevice.xml",
       oneLine,
       {},
       "Trailfinder 3",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"no model named",
       "Garmin",
       "GarminDevice.xml",
       DeviceXml("", kHandheldTypes),
       {},
       "",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
      {"a Description outside Model is no model",
       "Garmin",
       "GarminDevice.xml",
       "<Device><Description>Not a model</Description><Model><PartNumber>006</PartNumber>"
       "</Model></Device>",
       {},
       "",
       "Garmin/GPX",
       "Garmin/GGZ",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new folder for every row, so that a spelling left by one row, such as Garmin/gpx, cannot
    // change what the next one finds.
    TempDir dir;
    const std::string root = MakeRoot(dir.path() / "unit", row.garmin, row.deviceName, row.xml);
    for (const std::string_view folder : row.folders) {
      // These have to exist before the root is read, because an existing folder's spelling
      // replaces the declared one in the result.
      fs::create_directories(dir.path() / "unit" / test::PathOf(folder));
    }
    const auto reading = ReadReceiver(root);
    // An empty optional would mean that the root is no receiver at all, which is a different
    // outcome from a receiver that cannot be used.
    ASSERT_TRUE(reading);
    const auto* receiver = std::get_if<Receiver>(&*reading);
    // The message after the assertion is evaluated only when the pointer is null. Taking the
    // failure out of a reading that holds a Receiver would throw.
    ASSERT_TRUE(receiver) << std::get<ReceiverFailure>(*reading).message;
    EXPECT_EQ(receiver->root, root);
    EXPECT_FALSE(receiver->card);
    EXPECT_EQ(receiver->model, row.model);
    EXPECT_EQ(receiver->gpxFolder, row.gpx);
    EXPECT_EQ(receiver->ggzFolder, row.ggz);
    EXPECT_EQ(receiver->ggzDeclared, row.ggzDeclared);
  }
}

// A root whose folder holds no device file is read as a card: no model, and default folders that
// follow the folder's spelling, "GARMIN/GPX" for GARMIN. Without such a folder the result is an
// empty optional, not a failure.
TEST(Receiver, CardsAndFoldersThatAreNone) {
  TempDir dir;
  for (const std::string_view garmin : {"Garmin", "GARMIN"}) {
    SCOPED_TRACE(garmin);
    // Roots of their own: a Windows file system takes both names for one.
    const std::string root = MakeRoot(dir.path() / (garmin == "Garmin" ? "one" : "two"), garmin);
    const auto reading = ReadReceiver(root);
    ASSERT_TRUE(reading);
    const auto& card = std::get<Receiver>(*reading);
    EXPECT_TRUE(card.card);
    EXPECT_EQ(card.model, "");
    EXPECT_EQ(card.gpxFolder, std::string(garmin) + "/GPX");
    EXPECT_EQ(card.ggzFolder, std::string(garmin) + "/GGZ");
  }
  // A file named Garmin, a folder without one, a missing folder.
  fs::create_directory(dir.path() / "plain");
  // The name alone is not enough: a plain file called Garmin does not make its parent a receiver.
  dir.Write("plain/Garmin", "not a folder");
  EXPECT_FALSE(ReadReceiver(dir.File("plain")));
  EXPECT_FALSE(ReadReceiver(dir.File("missing")));
}

// Two kinds of refusal share one status. A device file that cannot be parsed is reported by the
// file's path and the parser's line, a folder that leaves the root by the root's path and the
// folder as the device file declares it, backslashes and dots included.
TEST(Receiver, RefusesDeviceFilesAndFoldersItCannotUse) {
  struct Row {
    const char* label;
    std::string xml;
    std::string message;  // ROOT and FILE stand for the root and the device file
  };
  // The direction is left at InputToUnit, so the path under test is the one chosen for GPX. With
  // OutputFromUnit it would be passed over and the default folder used instead.
  const auto gpxAt = [](std::string_view path) {
    return DeviceXml("Trailfinder 64", {{"GPSData", {{path, "GPX"}}}});
  };
  const std::string whole = DeviceXml("Trailfinder 64", {});
  const std::string serialLine = whole.substr(0, whole.find("</Id>\r\n") + 7);
  const Row rows[] = {
      {"not well-formed", "<Device><Model></Device>",
       "Error reading device file: FILE\nParse error at line 1:\nmismatched tag\n"},
      {"cut short after the serial number", serialLine,
       "Error reading device file: FILE\nParse error at line 9:\nno element found\n"},
      {"empty", "", "Error reading device file: FILE\nParse error at line 1:\nno element found\n"},
      {"up and out", gpxAt("../GPX"),
       "Error using receiver: ROOT\nIts GPX folder leads out of it: ../GPX\n"},
      {"up and out after a folder", gpxAt("Garmin/../../GPX"),
       "Error using receiver: ROOT\nIts GPX folder leads out of it: Garmin/../../GPX\n"},
      {"absolute", gpxAt("/tmp/GPX"),
       "Error using receiver: ROOT\nIts GPX folder leads out of it: /tmp/GPX\n"},
      {"absolute with a backslash", gpxAt("\\Garmin\\GPX"),
       "Error using receiver: ROOT\nIts GPX folder leads out of it: \\Garmin\\GPX\n"},
      {"a drive", gpxAt("C:\\Garmin\\GPX"),
       "Error using receiver: ROOT\nIts GPX folder leads out of it: C:\\Garmin\\GPX\n"},
      {"the GGZ folder",
       DeviceXml("Trailfinder 64", {{"Geocaches", {{"Garmin/../../../GGZ", "ggz"}}}}),
       "Error using receiver: ROOT\nIts GGZ folder leads out of it: Garmin/../../../GGZ\n"},
  };
  // The path rules are tried without making any of the folders, so a refusal here comes from the
  // declared text: "Garmin/../../GPX" goes one down and two up, which ends above the root.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string root = MakeRoot(dir.path() / "unit", "Garmin", "GarminDevice.xml", row.xml);
    const auto reading = ReadReceiver(root);
    ASSERT_TRUE(reading);
    // ListedFailure gives a failure for the unreadable files and for the folders that lead out
    // alike, so one set of checks serves all the rows.
    const auto failure = ListedFailure(*reading);
    ASSERT_TRUE(failure);
    std::string expected = row.message;
    for (const auto& [name, path] :
         {std::pair{std::string("FILE"),
                    test::Utf8Of(dir.path() / "unit" / "Garmin" / "GarminDevice.xml")},
          std::pair{std::string("ROOT"), root}}) {
      // Each expected message holds one of the two placeholders; for the other the search finds
      // nothing and the text stays as it is. The paths can only be filled in now, since the
      // temporary folder differs from row to row.
      if (const std::size_t at = expected.find(name); at != std::string::npos) {
        expected.replace(at, name.size(), path);
      }
    }
    EXPECT_EQ(failure->message, expected);
    EXPECT_EQ(failure->status, ExitStatus::kReceiverUnusable);
    EXPECT_EQ(failure->root, root);
  }
}

// The declared path may stay inside the root by its text and still lead out through a link on
// disk. This covers the default GGZ folder of a card as well as a folder named by a device file.
TEST(Receiver, RefusesLinksOutOfTheRoot) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links, which Wine does not make";
  struct Row {
    const char* label;
    std::string_view link;    // below the root
    std::string_view target;  // below the test's folder
    // A card gets no device file, so its folder under test is the default one and nothing on the
    // medium declares it.
    bool card;
    std::string message;  // empty: the link is taken
  };
  // A link to nothing is refused like one that leads out. A link that stays inside is taken, and
  // the result keeps the link's own path, Garmin/GPX, rather than the folder Other it points to.
  const Row rows[] = {
      {"the GPX folder a link out", "Garmin/GPX", "elsewhere", false,
       "Its GPX folder leads out of it: Garmin/GPX\n"},
      {"the GGZ folder of a card a link out", "Garmin/GGZ", "elsewhere", true,
       "Its GGZ folder leads out of it: Garmin/GGZ\n"},
      {"a link to nothing", "Garmin/GPX", "missing", false,
       "Its GPX folder leads out of it: Garmin/GPX\n"},
      {"a link that stays inside", "Garmin/GPX", "unit/Other", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    fs::create_directories(dir.path() / "elsewhere" / "GPX");
    fs::create_directories(dir.path() / "unit" / "Other");
    const fs::path link = dir.path() / "unit" / test::PathOf(row.link);
    // The link's parent has to exist before the link is made. This also creates the Garmin folder
    // that the device file is written into below.
    fs::create_directories(link.parent_path());
    // The target need not exist for the link to be made, which is how the row with the target
    // "missing" gets its dangling link.
    fs::create_directory_symlink(dir.path() / test::PathOf(row.target), link);
    if (!row.card) {
      std::ofstream(dir.path() / "unit/Garmin/GarminDevice.xml", std::ios::binary)
          << DeviceXml("Trailfinder 64", kHandheldTypes);
    }
    const std::string root = dir.File("unit");
    const auto reading = ReadReceiver(root);
    ASSERT_TRUE(reading);
    // A row without a message expects a usable receiver, so the checks of the failure below do not
    // apply to it.
    if (row.message.empty()) {
      EXPECT_EQ(std::get<Receiver>(*reading).gpxFolder, "Garmin/GPX");
      continue;
    }
    const auto failure = ListedFailure(*reading);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Error using receiver: " + root + "\n" + row.message);
    EXPECT_EQ(failure->status, ExitStatus::kReceiverUnusable);
  }
}

// Nothing of a device file but the model and the folders is kept, so that
// its serial number and unlock codes can go nowhere.
TEST(Receiver, KeepsNoSerialNumberOrUnlockCode) {
  TempDir dir;
  const std::string xml = DeviceXml("Trailfinder 64", kHandheldTypes);
  // Makes sure that the number is in the document to begin with; otherwise the searches below
  // would pass without showing anything.
  ASSERT_NE(xml.find(kFakeSerial), std::string::npos);
  const std::string good = MakeRoot(dir.path() / "good", "Garmin", "GarminDevice.xml", xml);
  // Copies the receiver out of the temporary reading, so the pointers to its strings taken below
  // stay valid.
  const auto receiver = std::get<Receiver>(*ReadReceiver(good));
  for (const std::string* text :
       {&receiver.root, &receiver.model, &receiver.gpxFolder, &receiver.ggzFolder}) {
    EXPECT_EQ(text->find(kFakeSerial), std::string::npos) << *text;
  }
  // Broken right after the unlock code.
  const std::string cut = xml.substr(0, xml.find("</UnlockCode>") + 13) + "<";
  // The document now ends in a lone "<" directly behind the unlock code, where an error message
  // that quoted the text around the fault would show the code.
  const std::string bad = MakeRoot(dir.path() / "bad", "Garmin", "GarminDevice.xml", cut);
  const auto failure = std::get<ReceiverFailure>(*ReadReceiver(bad));
  EXPECT_EQ(failure.message.find(kFakeSerial), std::string::npos) << failure.message;
}

// The folder itself is tried first and the folders directly in it only when it is no receiver.
// This suits a device mounted as one folder with a subfolder for each of its storages.
TEST(Receiver, LooksInAFolderAndOneLevelDown) {
  TempDir dir;
  const fs::path mtp = dir.path() / "Made_Up_Unit";
  MakeRoot(mtp / "Internal Storage", "Garmin", "GarminDevice.xml",
           DeviceXml("Trailfinder 66", kHandheldTypes));
  MakeRoot(mtp / "SD Card", "GARMIN");
  // A neighbour without a Garmin folder adds nothing to the list, neither a card nor a failure, so
  // two readings are expected from three folders.
  fs::create_directories(mtp / "Music");
  const std::vector<ReceiverReading> found = ReceiversIn(test::Utf8Of(mtp));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::get<Receiver>(found[0]).root, test::Utf8Of(mtp / "Internal Storage"));
  EXPECT_EQ(std::get<Receiver>(found[0]).model, "Trailfinder 66");
  EXPECT_EQ(std::get<Receiver>(found[1]).root, test::Utf8Of(mtp / "SD Card"));
  EXPECT_TRUE(std::get<Receiver>(found[1]).card);

  // A root is itself the receiver, whatever its folders hold; two levels
  // down is not looked at.
  const std::string unit = MakeRoot(dir.path() / "unit", "Garmin");
  // A backup inside the unit would count as a receiver of its own if the search went on below a
  // root it had already recognised.
  MakeRoot(dir.path() / "unit" / "backup", "Garmin");
  ASSERT_EQ(ReceiversIn(unit).size(), 1u);
  EXPECT_EQ(RootOf(ReceiversIn(unit)[0]), unit);
  // Neither "deep" nor "deep/a" holds a Garmin folder; only "deep/a/b" does, one level further
  // than the search goes.
  MakeRoot(dir.path() / "deep" / "a" / "b", "Garmin");
  EXPECT_TRUE(ReceiversIn(dir.File("deep")).empty());
  EXPECT_TRUE(ReceiversIn(dir.File("missing")).empty());
}

// The link points to a root that would be read as a card, so being a link is all that keeps it out
// of the result.
TEST(Receiver, FollowsNoLinkOneLevelDown) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links, which Wine does not make";
  TempDir dir;
  MakeRoot(dir.path() / "unit", "Garmin");
  fs::create_directory(dir.path() / "media");
  fs::create_directory_symlink(dir.path() / "unit", dir.path() / "media" / "link");
  EXPECT_TRUE(ReceiversIn(dir.File("media")).empty());
  // Named as a folder to look in, a link is looked in.
  EXPECT_EQ(ReceiversIn(dir.File("media/link")).size(), 1u);
}

// The folders asked for overlap on purpose: b itself, the parent that holds a and b, then a and b
// again. These five hits on two roots come down to one reading for each.
TEST(Receiver, FindsEachRootOnceInOrder) {
  TempDir dir;
  const std::string b = MakeRoot(dir.path() / "b", "Garmin");
  // An unclosed element makes this root a failure, to show that roots which cannot be used are
  // listed once and in their place like the others.
  const std::string a = MakeRoot(dir.path() / "a", "Garmin", "GarminDevice.xml", "<Device>");
  // `dir` holds both one level down.
  const std::vector<ReceiverReading> found = FindReceivers({b, test::Utf8Of(dir.path()), a, b});
  ASSERT_EQ(found.size(), 2u);
  // The root a comes first although b was named first, so the result does not follow the order of
  // the request.
  EXPECT_EQ(RootOf(found[0]), a);
  EXPECT_TRUE(std::holds_alternative<ReceiverFailure>(found[0]));
  EXPECT_EQ(RootOf(found[1]), b);
  EXPECT_TRUE(FindReceivers({}).empty());
}

// The receiver a run writes to: a unit's own storage before a card, but
// none of several units or, without a unit, several cards.
TEST(Receiver, OneReceiverToWriteTo) {
  // The readings are built by hand with made-up roots, since the choice depends on the list alone
  // and needs no folders on disk. The return type is spelled out so that the lambda gives the
  // variant rather than a bare Receiver.
  const auto unit = [](std::string root) -> ReceiverReading {
    return Receiver{std::move(root), false, "Trailfinder 64", "Garmin/GPX", "Garmin/GGZ", false,
                    false,           false};
  };
  const auto card = [](std::string root) -> ReceiverReading {
    return Receiver{std::move(root), true, "", "Garmin/GPX", "Garmin/GGZ", false, false, false};
  };
  const auto failure = [](std::string root) -> ReceiverReading {
    return ReceiverFailure{std::move(root), ExitStatus::kReceiverUnusable, "broken\n"};
  };
  struct Row {
    const char* label;
    std::vector<ReceiverReading> found;
    std::optional<std::string> root;  // none: no one receiver
  };
  // A failure counts as a unit: it is chosen over a card, so the run reports it instead of quietly
  // writing to the card, and next to a working unit it leaves no single choice. The card stands
  // ahead of the unit in its row, so taking the first entry would fail.
  const Row rows[] = {
      {"nothing", {}, std::nullopt},
      {"a unit", {unit("U")}, "U"},
      {"a card", {card("C")}, "C"},
      {"a unit and its card", {card("C"), unit("U")}, "U"},
      {"a unit that cannot be used and a card", {card("C"), failure("F")}, "F"},
      {"two units", {unit("U"), unit("V")}, std::nullopt},
      {"a unit and one that cannot be used", {unit("U"), failure("F")}, std::nullopt},
      {"two cards", {card("C"), card("D")}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const ReceiverReading* one = OneReceiver(row.found);
    // Both sides have to agree on whether there is a receiver before either is dereferenced; past
    // this line a non-null pointer means that the row names a root.
    ASSERT_EQ(one != nullptr, row.root.has_value());
    if (one != nullptr) {
      EXPECT_EQ(RootOf(*one), *row.root);
    }
  }
}

// A lookup has three outcomes: a model with numeric limits, one in the table without them, and one
// the table does not hold.
TEST(Receiver, LimitsOfTheModelFamiliesTheTableHolds) {
  struct Row {
    std::string_view model;
    std::optional<ModelLimits> limits;
  };
  const ModelLimits eTrex10{500, 2000, false};
  const ModelLimits eTrex2030{2000, 5000, false};
  // The counts have no value here, which is not the same as an unknown model: for that the whole
  // result of LimitsOf is empty.
  const ModelLimits ggz{std::nullopt, std::nullopt, true};
  // Case and spaces around the name do not matter, and "GPSMAP66i" is found without its inner
  // space, yet "GPSMAP 66 sr" is not. A name has to match to its end: "eTrex 100" is no eTrex 10
  // and "GPSMAP 640" no GPSMAP 64. Letters behind the number are accepted for some families, as in
  // "GPSMAP 64st", but "eTrex 20x" has no entry.
  const Row rows[] = {
      {"eTrex 10", eTrex10},
      {"ETREX 10", eTrex10},
      {" eTrex 10 ", eTrex10},
      {"eTrex 20", eTrex2030},
      {"eTrex 30", eTrex2030},
      {"eTrex 20x", std::nullopt},
      {"eTrex 30x", std::nullopt},
      {"eTrex 100", std::nullopt},
      {"eTrex 1", std::nullopt},
      {"eTrex Touch 25", ggz},
      {"eTrex Touch 35t", ggz},
      {"eTrex Touch 45", std::nullopt},
      {"GPSMAP 64", ggz},
      {"GPSMAP 64s", ggz},
      {"GPSMAP 64st", ggz},
      {"GPSMAP 65s", ggz},
      {"GPSMAP 66sr", ggz},
      {"GPSMAP66i", ggz},
      {"GPSMAP 67i", ggz},
      {"GPSMAP 62s", std::nullopt},
      {"GPSMAP 640", std::nullopt},
      {"GPSMAP 66 sr", std::nullopt},
      {"Montana 700", ggz},
      {"Montana 750i", ggz},
      {"Montana 680t", std::nullopt},
      {"Oregon 600", ggz},
      {"Oregon 650t", ggz},
      {"Oregon 750t", ggz},
      {"Oregon 450", std::nullopt},
      {"Oregon", std::nullopt},
      {"Trailfinder 64", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    const std::optional<ModelLimits> limits = LimitsOf(row.model);
    ASSERT_EQ(limits.has_value(), row.limits.has_value());
    // The assertion above has shown that the row expects no limits either, so there is nothing
    // left to compare.
    if (!limits) continue;
    EXPECT_EQ(limits->gpxFiles, row.limits->gpxFiles);
    EXPECT_EQ(limits->geocaches, row.limits->geocaches);
    EXPECT_EQ(limits->readsGgz, row.limits->readsGgz);
  }
}

// A device file is read by the parser every document is: within its
// memory, past which it is one that cannot be read, and refusing an
// internal DTD subset where its expat lacks the later fixes.
TEST(Receiver, DeviceFilesThroughTheProgramsParser) {
  const std::string plain = DeviceXml("&model;", kHandheldTypes);
  const std::string declaration = plain.substr(0, plain.find("\r\n") + 2);
  const std::string withSubset = declaration +
                                 "<!DOCTYPE Device [<!ENTITY model \"Trailfinder 64\">]>\r\n" +
                                 plain.substr(declaration.size());
  std::string manyNames = "<Device>";
  // Adding to 1000000 gives each element a different name of equal length, n1000000, n1000001 and
  // so on. The expected message speaks of the file's size, so it is turned away before the parser
  // meets its limit on names.
  for (int i = 0; i < test::kNamesPastParserLimit; ++i) {
    manyNames += "<n" + std::to_string(1000000 + i) + "/>";
  }
  manyNames += "</Device>";
  // A quarter of the largest device file read, whose entities make an
  // attribute of some 20 MB, which the parser's guard against entity
  // expansion lets through (less than a hundredfold): more than it may hold.
  std::string expanding =
      "<!DOCTYPE Device [<!ENTITY e \"" + std::string(1000, 'x') + "\">]><Device a=\"";
  // Each round adds 13 bytes to the file and 1010 to the attribute, so about 261 kB grow to 20.2
  // MB, some 77 times as much. Without the ten plain letters it would be about 61 kB for 20 MB,
  // over 300 times, and the parser's expansion guard would step in before the memory limit does.
  for (int i = 0; i < 20000; ++i) expanding += "&e;" + std::string(10, 'y');
  expanding += "\"/>";
  struct Row {
    const char* label;
    std::string xml;
    std::optional<ExitStatus> status;  // none: read
    std::string message;               // FILE stands for the device file
  };
  const Row rows[] = {
      {"an internal DTD subset", withSubset,
       kParserLacksDtdFixes ? std::optional(ExitStatus::kReceiverUnusable) : std::nullopt,
       "Error reading device file: FILE\n" + test::InternalSubsetRefusal(2)},
      // Far larger than any real one: not read, rather than read to the
      // parser's caps.
      {"more different names than the parser may hold", manyNames, ExitStatus::kReceiverUnusable,
       "Error reading device file: FILE\nIt is larger than any device file.\n"},
      {"entities that expand past what the parser may hold", expanding,
       ExitStatus::kReceiverUnusable,
       "Error reading device file: FILE\n" +
           (kParserLacksDtdFixes
                ? test::InternalSubsetRefusal(1)
                : std::string("Reading it needs more than the 32 MiB the XML parser may hold.\n"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string root = MakeRoot(dir.path() / "unit", "Garmin", "GarminDevice.xml", row.xml);
    const auto reading = ReadReceiver(root);
    ASSERT_TRUE(reading);
    // Reading succeeded, so the model has to be the entity's replacement text rather than the
    // reference written in the document. The row's message is not used in this case.
    if (!row.status) {
      ASSERT_TRUE(std::holds_alternative<Receiver>(*reading));
      EXPECT_EQ(std::get<Receiver>(*reading).model, "Trailfinder 64");
      continue;
    }
    const auto* failure = std::get_if<ReceiverFailure>(&*reading);
    ASSERT_TRUE(failure);
    std::string expected = row.message;
    if (const std::size_t at = expected.find("FILE"); at != std::string::npos) {
      expected.replace(at, 4, test::Utf8Of(dir.path() / "unit" / "Garmin" / "GarminDevice.xml"));
    }
    EXPECT_EQ(failure->status, *row.status);
    EXPECT_EQ(failure->message, expected);
  }
}

}  // namespace
}  // namespace trailmark
