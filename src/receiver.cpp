#include "receiver.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "ascii.hpp"
#include "mem_str.hpp"
#include "platform.hpp"
#include "xml_parser.hpp"

namespace trailmark {

namespace {

constexpr std::string_view kGarminFolder = "Garmin";
constexpr std::string_view kDeviceFileName = "GarminDevice.xml";
constexpr std::string_view kGpxFolder = "GPX";
constexpr std::string_view kGgzFolder = "GGZ";

// Receivers are FAT media, which keep the case of a name but find it in any
// case; the device file's own texts are compared the same way (EqualsFolded).

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The entry of `entries` named `name` in any case, the one spelled exactly
// when a case-sensitive file system holds several, else the first by name:
// a folder (or a link, which is checked where it leads) when `folder`, else
// anything but a folder.
const platform::FolderEntry* FindEntry(const std::vector<platform::FolderEntry>& entries,
                                       std::string_view name, bool folder) {
  const platform::FolderEntry* found = nullptr;
  for (const platform::FolderEntry& entry : entries) {
    if (folder ? !entry.isFolder && !entry.isLink : entry.isFolder) continue;
    if (!EqualsFolded(entry.name, name)) continue;
    if (entry.name == name) return &entry;
    if (found == nullptr || entry.name < found->name) found = &entry;
  }
  return found;
}

// ---- the device file ----------------------------------------------------------

// The elements of the device file that are read, by their place under the
// document; every other element is kOther, and so is all it holds, so that
// nothing else (the serial number `Id`, `RegisteredUnlocks`) is ever kept.
enum class Node : unsigned char {
  kOther,
  kDocument,
  kDevice,
  kModel,
  kDescription,
  kMassStorage,
  kDataType,
  kDataTypeName,
  kFile,
  kLocation,
  kPath,
  kExtension,
  kDirection,
};

struct NodeRule {
  Node parent;
  std::string_view localName;
  Node node;
};

constexpr NodeRule kNodeRules[] = {
    {Node::kDocument, "Device", Node::kDevice},
    {Node::kDevice, "Model", Node::kModel},
    {Node::kModel, "Description", Node::kDescription},
    {Node::kDevice, "MassStorageMode", Node::kMassStorage},
    {Node::kMassStorage, "DataType", Node::kDataType},
    {Node::kDataType, "Name", Node::kDataTypeName},
    {Node::kDataType, "File", Node::kFile},
    {Node::kFile, "Location", Node::kLocation},
    {Node::kLocation, "Path", Node::kPath},
    {Node::kLocation, "FileExtension", Node::kExtension},
    {Node::kFile, "TransferDirection", Node::kDirection},
};

// Namespace URI and local name of an element come joined by this
// character, which no name holds.
constexpr char kNamespaceSeparator = '\n';

struct DeclaredFile {
  std::string path;
  std::string extension;
  std::string direction;
};

struct DeclaredType {
  std::string name;
  std::vector<DeclaredFile> files;
};

struct DeviceFile {
  std::string model;
  bool modelRead = false;
  std::vector<DeclaredType> types;
};

struct DeviceParse {
  DeviceFile device;
  std::vector<Node> open{Node::kDocument};
  // The text the character data goes to, while a kept element is open.
  std::string* text = nullptr;
};

void DeviceStart(void* userData, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& parse = *static_cast<DeviceParse*>(userData);
  std::string_view localName = name;
  if (const std::size_t end = localName.rfind(kNamespaceSeparator); end != std::string_view::npos) {
    localName.remove_prefix(end + 1);
  }
  Node node = Node::kOther;
  for (const NodeRule& rule : kNodeRules) {
    if (rule.parent == parse.open.back() && rule.localName == localName) node = rule.node;
  }
  parse.open.push_back(node);
  parse.text = nullptr;
  DeviceFile& device = parse.device;
  switch (node) {
    case Node::kDescription:
      if (!device.modelRead) parse.text = &device.model;
      device.modelRead = true;
      break;
    case Node::kDataType:
      device.types.emplace_back();
      break;
    case Node::kDataTypeName:
      parse.text = &device.types.back().name;
      break;
    case Node::kFile:
      device.types.back().files.emplace_back();
      break;
    case Node::kPath:
      parse.text = &device.types.back().files.back().path;
      break;
    case Node::kExtension:
      parse.text = &device.types.back().files.back().extension;
      break;
    case Node::kDirection:
      parse.text = &device.types.back().files.back().direction;
      break;
    default:
      break;
  }
}

void DeviceEnd(void* userData, const XML_Char* /*name*/) {
  auto& parse = *static_cast<DeviceParse*>(userData);
  parse.open.pop_back();
  parse.text = nullptr;
}

void DeviceText(void* userData, const XML_Char* text, int length) {
  auto& parse = *static_cast<DeviceParse*>(userData);
  if (parse.text != nullptr) parse.text->append(text, static_cast<std::size_t>(length));
}

// The texts of a device file, named `path` in messages, whose bytes `read`
// gives: it copies up to `size` bytes into `buffer` and returns how many,
// fewer only at the end, or none when the read fails.
using DeviceRead = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

std::variant<DeviceFile, ReceiverFailure> ParseDeviceFile(const std::string& root,
                                                          const std::string& path,
                                                          const DeviceRead& read) {
  const std::string failure = "Error reading device file: " + path + "\n";
  const auto failed = [&root](ExitStatus status, std::string message) {
    return ReceiverFailure{root, status, std::move(message)};
  };
  XmlParser parser(ParserLimits{}, kNamespaceSeparator);
  if (parser.get() == nullptr) {
    return failed(ExitStatus::kParserCreate, "Could not allocate memory for parser\n");
  }
  DeviceParse parse;
  XML_SetUserData(parser.get(), &parse);
  XML_SetElementHandler(parser.get(), DeviceStart, DeviceEnd);
  XML_SetCharacterDataHandler(parser.get(), DeviceText);
  constexpr int kChunkSize = 16384;
  for (bool last = false; !last;) {
    void* buffer = parser.GetBuffer(kChunkSize);
    if (buffer == nullptr) {
      return failed(ExitStatus::kOutOfMemory, std::string(kOutOfMemoryMessage));
    }
    const std::optional<std::size_t> got = read(static_cast<char*>(buffer), kChunkSize);
    if (!got) return failed(ExitStatus::kReceiverUnusable, failure);
    last = *got < kChunkSize;
    if (parser.ParseBuffer(static_cast<int>(*got), last) == XML_STATUS_ERROR) {
      if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) {
        return failed(ExitStatus::kOutOfMemory, std::string(kOutOfMemoryMessage));
      }
      return failed(ExitStatus::kReceiverUnusable, failure + parser.ParseErrorText());
    }
  }
  return std::move(parse.device);
}

// The texts of the device file at `path`, or why it cannot be read.
std::variant<DeviceFile, ReceiverFailure> ReadDeviceFile(const std::string& root,
                                                         const std::string& path) {
  const FilePtr file = platform::OpenForReading(path.c_str());
  if (!file) {
    return ReceiverFailure{root, ExitStatus::kReceiverUnusable,
                           "Error reading device file: " + path + "\n"};
  }
  return ParseDeviceFile(root, path, [&file](char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, file.get());
    return std::ferror(file.get()) ? std::nullopt : std::optional<std::size_t>(got);
  });
}

// The first file of extension `extension` the device takes in, of the data
// type named `type` (of any type when empty).
const DeclaredFile* DeclaredInput(const DeviceFile& device, std::string_view type,
                                  std::string_view extension) {
  for (const DeclaredType& declared : device.types) {
    if (!type.empty() && !EqualsFolded(Trimmed(declared.name), type)) continue;
    for (const DeclaredFile& file : declared.files) {
      const std::string_view direction = Trimmed(file.direction);
      if (!EqualsFolded(direction, "InputToUnit") && !EqualsFolded(direction, "InputOutput")) {
        continue;
      }
      std::string_view declaredExtension = Trimmed(file.extension);
      if (declaredExtension.starts_with('.')) declaredExtension.remove_prefix(1);
      if (EqualsFolded(declaredExtension, extension)) return &file;
    }
  }
  return nullptr;
}

// ---- folders under the root -----------------------------------------------------

// The components of a folder path relative to the root, `.` and empty ones
// left out and `..` taken back; none when the path leaves the root: it is
// absolute (`/`, `\`), names a drive (`C:`; no FAT name holds a colon) or
// goes above the root by `..`. Both `/` and `\` separate, whatever system
// wrote the device file.
std::optional<std::vector<std::string>> PathComponents(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return std::nullopt;
  if (path.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find_first_of("/\\"), path.size());
    const std::string_view component = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (components.empty()) return std::nullopt;
      components.pop_back();
      continue;
    }
    components.emplace_back(component);
  }
  return components;
}

// The folder of `components` below `root` relative to it, each component
// that exists spelled as the medium spells it; none when one of them is a
// link that leads out of the root (or nowhere).
std::optional<std::string> FolderBelow(const std::string& root, const std::string& resolvedRoot,
                                       const std::vector<std::string>& components) {
  std::string relative;
  std::string current = root;
  bool exists = true;
  for (const std::string& component : components) {
    std::string name = component;
    if (exists) {
      const auto entries = platform::ListFolder(current);
      const platform::FolderEntry* entry = entries ? FindEntry(*entries, component, true) : nullptr;
      exists = entry != nullptr;
      if (exists) {
        name = entry->name;
        if (entry->isLink) {
          const auto resolved = platform::ResolvedPath(platform::JoinPath(current, name));
          if (!resolved || !platform::IsInside(*resolved, resolvedRoot)) return std::nullopt;
        }
      }
    }
    if (!relative.empty()) relative += '/';
    relative += name;
    current = platform::JoinPath(current, name);
  }
  return relative;
}

// The GPX and GGZ folders of `receiver`, whose device file is `device`
// (empty for a card) and whose `Garmin` folder is spelled `garmin`: each a
// folder the device file declares, or the default one in the `Garmin`
// folder, placed by `below`, which gives the folder of its components
// relative to the root, or none when it leads out of the root. The failure
// of a folder that leads out, if any.
std::optional<ReceiverFailure> PlaceFolders(
    Receiver& receiver, const DeviceFile& device, std::string_view garmin,
    const std::function<std::optional<std::string>(const std::vector<std::string>&)>& below) {
  const auto place = [&](const DeclaredFile* declared, std::string_view defaultFolder,
                         std::string& folder) {
    const std::string path = declared != nullptr
                                 ? std::string(Trimmed(declared->path))
                                 : std::string(garmin) + "/" + std::string(defaultFolder);
    const auto components = PathComponents(path);
    auto placed = components ? below(*components) : std::nullopt;
    if (!placed) {
      folder = path;
      return false;
    }
    folder = std::move(*placed);
    return true;
  };
  const DeclaredFile* gpx = DeclaredInput(device, "GPSData", "gpx");
  if (gpx == nullptr) gpx = DeclaredInput(device, "UserDataSync", "gpx");
  const DeclaredFile* ggz = DeclaredInput(device, "", "ggz");
  receiver.ggzDeclared = ggz != nullptr;
  for (auto [declared, defaultFolder, kind, folder] :
       {std::tuple{gpx, kGpxFolder, "GPX", &receiver.gpxFolder},
        std::tuple{ggz, kGgzFolder, "GGZ", &receiver.ggzFolder}}) {
    if (!place(declared, defaultFolder, *folder)) {
      return ReceiverFailure{receiver.root, ExitStatus::kReceiverUnusable,
                             "Error using receiver: " + receiver.root + "\nIts " + kind +
                                 " folder leads out of it: " + *folder + "\n"};
    }
  }
  return std::nullopt;
}

// Reads the receiver of `root`, whose entries are `entries`.
std::optional<ReceiverReading> ReadListedReceiver(
    const std::string& root, const std::vector<platform::FolderEntry>& entries) {
  const platform::FolderEntry* garmin = FindEntry(entries, kGarminFolder, true);
  if (garmin == nullptr) return std::nullopt;
  Receiver receiver;
  receiver.root = root;
  const std::string garminPath = platform::JoinPath(root, garmin->name);
  const platform::FolderEntry* deviceEntry = nullptr;
  const auto garminEntries = platform::ListFolder(garminPath);
  if (garminEntries) deviceEntry = FindEntry(*garminEntries, kDeviceFileName, false);
  DeviceFile device;
  receiver.card = deviceEntry == nullptr;
  if (!receiver.card) {
    auto read = ReadDeviceFile(root, platform::JoinPath(garminPath, deviceEntry->name));
    if (auto* failure = std::get_if<ReceiverFailure>(&read)) return std::move(*failure);
    device = std::get<DeviceFile>(std::move(read));
    receiver.model = Trimmed(device.model);
  }

  const std::string resolvedRoot = platform::ResolvedPath(root).value_or(root);
  if (auto failure = PlaceFolders(receiver, device, garmin->name,
                                  [&](const std::vector<std::string>& components) {
                                    return FolderBelow(root, resolvedRoot, components);
                                  })) {
    return std::move(*failure);
  }
  return receiver;
}

// The spellings of a `Garmin` folder looked for one level down, where
// reading every folder of a large disk to find a name in any case would take
// long.
constexpr std::string_view kGarminSpellings[] = {"Garmin", "GARMIN", "garmin"};

// ---- the limits of the model families ----------------------------------------

// A model family of the limits table: the family's name, its model numbers
// (blank-separated, `x` standing for any digit), whether letters may follow
// the number (`64s`, `66sr`, `650t`: variants of one unit) and the limits.
struct LimitsRow {
  std::string_view family;
  std::string_view numbers;
  bool suffixLetters;
  ModelLimits limits;
};

// What Garmin publishes for these families, and nothing for any other.
// Sources, one per row:
// - eTrex 10: "eTrex 10 Owner's Manual", specifications: 2,000 geocaches,
//   500 GPX files; the unit predates GGZ and reads none.
// - eTrex 20 and 30: "eTrex 20/30 Owner's Manual", specifications: 5,000
//   geocaches, 2,000 GPX files; no GGZ.
// - eTrex Touch 25 and 35: "eTrex Touch 25/35 Owner's Manual", geocaches:
//   GGZ files in Garmin/GGZ, no geocache limit given.
// - GPSMAP 64, 65, 66, 67: the "GPSMAP 64", "GPSMAP 65", "GPSMAP 66" and
//   "GPSMAP 67" owner's manuals, geocaches: GGZ, no geocache limit given.
// - Montana 7x0: "Montana 700 Series Owner's Manual", geocaches: GGZ, no
//   geocache limit given.
// - Oregon 6x0 and 7x0: "Oregon 600 Series Owner's Manual" and "Oregon 700
//   Series Owner's Manual", geocaches: GGZ.
// The eTrex 10, 20 and 30 rows name those models only: the later 20x and
// 30x are other units.
constexpr LimitsRow kLimits[] = {
    {"eTrex", "10", false, {500, 2000, false}},
    {"eTrex", "20 30", false, {2000, 5000, false}},
    {"eTrex Touch", "25 35", true, {std::nullopt, std::nullopt, true}},
    {"GPSMAP", "64 65 66 67", true, {std::nullopt, std::nullopt, true}},
    {"Montana", "7x0", true, {std::nullopt, std::nullopt, true}},
    {"Oregon", "6x0 7x0", true, {std::nullopt, std::nullopt, true}},
};

// True when `number` is one of the blank-separated patterns of `numbers`.
bool NumberMatches(std::string_view number, std::string_view numbers) {
  while (!numbers.empty()) {
    const std::size_t end = std::min(numbers.find(' '), numbers.size());
    const std::string_view pattern = numbers.substr(0, end);
    numbers.remove_prefix(std::min(end + 1, numbers.size()));
    if (pattern.size() != number.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < number.size(); ++i) {
      same = same && (pattern[i] == 'x' || pattern[i] == number[i]);
    }
    if (same) return true;
  }
  return false;
}

bool RowMatches(const LimitsRow& row, std::string_view model) {
  if (!StartsWithFolded(model, row.family)) return false;
  std::string_view rest = model.substr(row.family.size());
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && IsAsciiDigit(rest[digits])) ++digits;
  if (digits == 0 || !NumberMatches(rest.substr(0, digits), row.numbers)) return false;
  rest.remove_prefix(digits);
  if (!row.suffixLetters) return rest.empty();
  return std::all_of(rest.begin(), rest.end(), IsAsciiLetter);
}

}  // namespace

const std::string& RootOf(const ReceiverReading& reading) {
  return std::visit([](const auto& r) -> const std::string& { return r.root; }, reading);
}

std::optional<std::string> GarminFolderAmong(const std::vector<platform::FolderEntry>& entries) {
  const platform::FolderEntry* garmin = FindEntry(entries, kGarminFolder, true);
  if (garmin == nullptr) return std::nullopt;
  return garmin->name;
}

std::vector<std::string> ReceiverRootsAmong(
    std::vector<platform::FolderEntry> entries,
    const std::function<bool(const std::string& folder, std::string_view spelling)>& holds) {
  if (GarminFolderAmong(entries)) return {std::string()};
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::string> roots;
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.isFolder || entry.isLink) continue;
    if (std::any_of(std::begin(kGarminSpellings), std::end(kGarminSpellings),
                    [&](std::string_view spelling) { return holds(entry.name, spelling); })) {
      roots.push_back(entry.name);
    }
  }
  return roots;
}

std::string NoReceiverLine(std::string_view folder) {
  return "Error: no receiver or Garmin card in " + std::string(folder) + "\n";
}

std::optional<ReceiverReading> ReadReceiver(const std::string& root) {
  const auto entries = platform::ListFolder(root);
  if (!entries) return std::nullopt;
  return ReadListedReceiver(root, *entries);
}

ReceiverReading ReceiverOfDeviceFile(const std::string& root, std::string_view garminFolder,
                                     std::optional<std::string_view> deviceFile,
                                     const std::string& devicePath) {
  Receiver receiver;
  receiver.root = root;
  receiver.card = !deviceFile;
  DeviceFile device;
  if (deviceFile) {
    std::string_view rest = *deviceFile;
    auto read = ParseDeviceFile(root, devicePath, [&rest](char* buffer, std::size_t size) {
      const std::size_t got = std::min(size, rest.size());
      std::copy_n(rest.data(), got, buffer);
      rest.remove_prefix(got);
      return std::optional<std::size_t>(got);
    });
    if (auto* failure = std::get_if<ReceiverFailure>(&read)) return std::move(*failure);
    device = std::get<DeviceFile>(std::move(read));
    receiver.model = Trimmed(device.model);
  }
  // Components separated by `/`, as declared: nothing is looked up.
  if (auto failure = PlaceFolders(receiver, device, garminFolder,
                                  [](const std::vector<std::string>& components) {
                                    std::string folder;
                                    for (const std::string& component : components) {
                                      if (!folder.empty()) folder += '/';
                                      folder += component;
                                    }
                                    return std::optional<std::string>(folder);
                                  })) {
    return std::move(*failure);
  }
  return receiver;
}

std::vector<ReceiverReading> ReceiversIn(const std::string& folder) {
  std::vector<ReceiverReading> found;
  const auto entries = platform::ListFolder(folder);
  if (!entries) return found;
  const auto holds = [&folder](const std::string& child, std::string_view spelling) {
    const std::string path = platform::JoinPath(platform::JoinPath(folder, child), spelling);
    return platform::IsDirectory(path.c_str());
  };
  for (const std::string& root : ReceiverRootsAmong(*entries, holds)) {
    auto reading = root.empty() ? ReadListedReceiver(folder, *entries)
                                : ReadReceiver(platform::JoinPath(folder, root));
    if (reading) found.push_back(std::move(*reading));
  }
  return found;
}

std::vector<ReceiverReading> FindReceivers(const std::vector<std::string>& folders) {
  // A mount may be named twice, by the mount table and in /media/USER.
  std::vector<std::string> distinct(folders);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<ReceiverReading> found;
  for (const std::string& folder : distinct) {
    for (ReceiverReading& reading : ReceiversIn(folder)) found.push_back(std::move(reading));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return RootOf(a) < RootOf(b); });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) { return RootOf(a) == RootOf(b); }),
              found.end());
  return found;
}

bool IsCard(const ReceiverReading& reading) {
  const auto* receiver = std::get_if<Receiver>(&reading);
  return receiver != nullptr && receiver->card;
}

const ReceiverReading* OneReceiver(const std::vector<ReceiverReading>& found) {
  for (const bool cards : {false, true}) {
    const ReceiverReading* one = nullptr;
    std::size_t count = 0;
    for (const ReceiverReading& reading : found) {
      if (IsCard(reading) != cards) continue;
      one = &reading;
      ++count;
    }
    if (count > 0) return count == 1 ? one : nullptr;
  }
  return nullptr;
}

std::optional<ModelLimits> LimitsOf(std::string_view model) {
  model = Trimmed(model);
  for (const LimitsRow& row : kLimits) {
    if (RowMatches(row, model)) return row.limits;
  }
  return std::nullopt;
}

}  // namespace trailmark
