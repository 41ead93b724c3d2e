#include "receiver.hpp"

#include <expat.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "mem_str.hpp"
#include "xml_parser.hpp"

namespace trailmark {

namespace {

constexpr std::string_view kGarminFolder = "Garmin";
constexpr std::string_view kDeviceFileName = "GarminDevice.xml";
constexpr std::string_view kGpxFolder = "GPX";
constexpr std::string_view kGgzFolder = "GGZ";

// Receivers are FAT media, which keep the case of a name but find it in any
// case; the device file's own texts are compared the same way (EqualsFolded).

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
  kBaseName,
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
    {Node::kLocation, "BaseName", Node::kBaseName},
    {Node::kLocation, "FileExtension", Node::kExtension},
    {Node::kFile, "TransferDirection", Node::kDirection},
};

// Namespace URI and local name of an element come joined by this
// character, which no name holds.
constexpr char kNamespaceSeparator = '\n';

struct DeclaredFile {
  std::string path;
  std::string baseName;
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
    case Node::kBaseName:
      parse.text = &device.types.back().files.back().baseName;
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

// The texts of the device file `bytes`, named `path` in messages.
std::variant<DeviceFile, ReceiverFailure> ParseDeviceFile(const std::string& root,
                                                          const std::string& path,
                                                          std::string_view bytes) {
  const std::string failure = "Error reading device file: " + path + "\n";
  const auto failed = [&root](ExitStatus status, std::string message, Facts facts = {}) {
    return ReceiverFailure{root, status, std::move(message), std::move(facts)};
  };
  XmlParser parser(ParserLimits{}, kNamespaceSeparator);
  if (parser.get() == nullptr) {
    return failed(ExitStatus::kParserCreate, "Could not allocate memory for parser\n");
  }
  DeviceParse parse;
  XML_SetUserData(parser.get(), &parse);
  XML_SetElementHandler(parser.get(), DeviceStart, DeviceEnd);
  XML_SetCharacterDataHandler(parser.get(), DeviceText);
  // Past the parser's limit the device file is one that cannot be read (a
  // DTD whose entities expand a few hundred kilobytes to tens of
  // megabytes); memory the system refuses is exhaustion, as anywhere else.
  const auto outOfMemory = [&]() {
    if (parser.MemoryRefused()) {
      return failed(ExitStatus::kReceiverUnusable,
                    failure + "Reading it needs more than the " + parser.LimitText() +
                        " the XML parser may hold.\n",
                    FactsOf(FactCode::kDeviceFileLimit, {path, parser.LimitText()}));
    }
    return failed(ExitStatus::kOutOfMemory, std::string(kOutOfMemoryMessage),
                  FactsOf(FactCode::kOutOfMemory));
  };
  constexpr std::size_t kChunkSize = 16384;
  for (bool last = false; !last;) {
    void* buffer = parser.GetBuffer(static_cast<int>(kChunkSize));
    if (buffer == nullptr) return outOfMemory();
    const std::size_t got = std::min(kChunkSize, bytes.size());
    std::copy_n(bytes.data(), got, static_cast<char*>(buffer));
    bytes.remove_prefix(got);
    last = got < kChunkSize;
    if (parser.ParseBuffer(static_cast<int>(got), last) == XML_STATUS_ERROR) {
      if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) return outOfMemory();
      // A refused DTD subset keeps the message alone, which names the
      // parser's version.
      Facts facts = parser.ParseErrorFacts();
      if (facts.code == FactCode::kParseError) {
        facts.code = FactCode::kDeviceFileParse;
        facts.Add(path, true);
      } else {
        facts = Facts{};
      }
      return failed(ExitStatus::kReceiverUnusable, failure + parser.ParseErrorText(),
                    std::move(facts));
    }
  }
  return std::move(parse.device);
}

// The texts of the device file at `path` on `medium`, or why it cannot be
// read: only a regular file is, never through a link, and only up to a
// size no device file comes near, so that neither a pipe nor a link off
// the medium nor a huge file holds the run up.
std::variant<DeviceFile, ReceiverFailure> ReadDeviceFile(Medium& medium, const std::string& root,
                                                         const std::string& path) {
  MediumFile file = medium.ReadFile(path, kDeviceFileCap);
  if (auto* bytes = std::get_if<std::string>(&file)) return ParseDeviceFile(root, path, *bytes);
  std::string message = "Error reading device file: " + path + "\n";
  FactCode code = FactCode::kDeviceFileUnreadable;
  switch (std::get<FileRefusal>(file)) {
    case FileRefusal::kNotRegular:
      message += "It is a link or no regular file, which is not read.\n";
      code = FactCode::kDeviceFileNotRegular;
      break;
    case FileRefusal::kTooLarge:
      message += "It is larger than any device file.\n";
      code = FactCode::kDeviceFileTooLarge;
      break;
    case FileRefusal::kUnreadable:
      break;
  }
  return ReceiverFailure{root, ExitStatus::kReceiverUnusable, std::move(message),
                         FactsOf(code, {path})};
}

// The first file of extension `extension` the device takes in, of the data
// type named `type` (of any type when empty).
const DeclaredFile* DeclaredInput(const DeviceFile& device, std::string_view type,
                                  std::string_view extension) {
  for (const DeclaredType& declared : device.types) {
    if (!type.empty() && !EqualsFolded(TrimmedBlanks(declared.name), type)) continue;
    for (const DeclaredFile& file : declared.files) {
      const std::string_view direction = TrimmedBlanks(file.direction);
      if (!EqualsFolded(direction, "InputToUnit") && !EqualsFolded(direction, "InputOutput")) {
        continue;
      }
      std::string_view declaredExtension = TrimmedBlanks(file.extension);
      if (declaredExtension.starts_with('.')) declaredExtension.remove_prefix(1);
      if (EqualsFolded(declaredExtension, extension)) return &file;
    }
  }
  return nullptr;
}

// The files of the visits the device declares it logs: the data types
// `geocache_logs` and `geocache_visits` (any case, with or without the
// `_`), each file its folder, base name (the type's own name where none is
// given) and extension, components separated by `/`.
std::vector<std::string> DeclaredVisitsFiles(const DeviceFile& device) {
  constexpr std::pair<std::string_view, std::string_view> kTypes[] = {{"geocache_logs", "xml"},
                                                                      {"geocache_visits", "txt"}};
  const auto withoutUnderscores = [](std::string_view name) {
    std::string plain;
    for (const char c : TrimmedBlanks(name)) {
      if (c != '_') plain.push_back(c);
    }
    return plain;
  };
  std::vector<std::string> files;
  for (const auto& [type, extension] : kTypes) {
    for (const DeclaredType& declared : device.types) {
      if (!EqualsFolded(withoutUnderscores(declared.name), withoutUnderscores(type))) continue;
      for (const DeclaredFile& file : declared.files) {
        const std::string_view base = TrimmedBlanks(file.baseName);
        std::string_view ending = TrimmedBlanks(file.extension);
        if (ending.starts_with('.')) ending.remove_prefix(1);
        std::string path(TrimmedBlanks(file.path));
        path.append("/").append(base.empty() ? type : base).append(".");
        path.append(ending.empty() ? extension : ending);
        files.push_back(std::move(path));
      }
    }
  }
  return files;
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
std::optional<std::string> FolderBelow(Medium& medium, const std::string& root,
                                       const std::vector<std::string>& components) {
  std::string relative;
  std::string current = root;
  bool exists = true;
  for (const std::string& component : components) {
    std::string name = component;
    if (exists) {
      const auto entries = medium.List(current);
      const MediumEntry* entry =
          entries ? FindEntry(*entries, component, {EntryKind::kFolder, EntryKind::kLink})
                  : nullptr;
      exists = entry != nullptr;
      if (exists) {
        name = entry->name;
        if (entry->kind == EntryKind::kLink &&
            !medium.LeadsInside(medium.Join(current, name), root)) {
          return std::nullopt;
        }
      }
    }
    if (!relative.empty()) relative += '/';
    relative += name;
    current = medium.Join(current, name);
  }
  return relative;
}

// The GPX and GGZ folders of `receiver`, whose device file is `device`
// (empty for a card) and whose `Garmin` folder is spelled `garmin`: each a
// folder the device file declares, or the default one in the `Garmin`
// folder, placed by `below`, which gives the folder of its components
// relative to the root, or none when it leads out of the root. The failure
// of a folder that leads out is kept with it.
void PlaceFolders(
    Receiver& receiver, const DeviceFile& device, std::string_view garmin,
    const std::function<std::optional<std::string>(const std::vector<std::string>&)>& below) {
  // A visits file declared outside the root is not read.
  for (const std::string& file : DeclaredVisitsFiles(device)) {
    const auto components = PathComponents(file);
    if (!components || components->empty()) continue;
    std::string joined;
    for (const std::string& component : *components) {
      if (!joined.empty()) joined += '/';
      joined += component;
    }
    receiver.visitsFiles.push_back(std::move(joined));
  }
  const DeclaredFile* gpx = DeclaredInput(device, "GPSData", "gpx");
  if (gpx == nullptr) gpx = DeclaredInput(device, "UserDataSync", "gpx");
  const DeclaredFile* ggz = DeclaredInput(device, "", "ggz");
  receiver.ggzDeclared = ggz != nullptr;
  for (auto [declared, defaultFolder, folder, leadsOut] :
       {std::tuple{gpx, kGpxFolder, &receiver.gpxFolder, &receiver.gpxLeadsOut},
        std::tuple{ggz, kGgzFolder, &receiver.ggzFolder, &receiver.ggzLeadsOut}}) {
    const std::string path = declared != nullptr
                                 ? std::string(TrimmedBlanks(declared->path))
                                 : std::string(garmin) + "/" + std::string(defaultFolder);
    const auto components = PathComponents(path);
    auto placed = components ? below(*components) : std::nullopt;
    if (placed) {
      *folder = std::move(*placed);
      continue;
    }
    *folder = path;
    *leadsOut = true;
  }
}

// Reads the receiver of `root` on `medium`, whose entries are `entries`.
std::optional<ReceiverReading> ReadListedReceiver(Medium& medium, const std::string& root,
                                                  const std::vector<MediumEntry>& entries) {
  const MediumEntry* garmin = FindEntry(entries, kGarminFolder, {EntryKind::kFolder});
  if (garmin == nullptr) return std::nullopt;
  Receiver receiver;
  receiver.root = root;
  const std::string garminPath = medium.Join(root, garmin->name);
  // A device file that is a link or no regular file is one that cannot be
  // read, not a card's missing one.
  const MediumEntry* deviceEntry = nullptr;
  const auto garminEntries = medium.List(garminPath);
  if (garminEntries) {
    deviceEntry = FindEntry(*garminEntries, kDeviceFileName, {EntryKind::kFile});
    if (deviceEntry == nullptr) {
      deviceEntry =
          FindEntry(*garminEntries, kDeviceFileName, {EntryKind::kLink, EntryKind::kOther});
    }
  }
  DeviceFile device;
  receiver.card = deviceEntry == nullptr;
  if (!receiver.card) {
    auto read = ReadDeviceFile(medium, root, medium.Join(garminPath, deviceEntry->name));
    if (auto* failure = std::get_if<ReceiverFailure>(&read)) return std::move(*failure);
    device = std::get<DeviceFile>(std::move(read));
    receiver.model = TrimmedBlanks(device.model);
  }
  PlaceFolders(receiver, device, garmin->name, [&](const std::vector<std::string>& components) {
    return FolderBelow(medium, root, components);
  });
  return receiver;
}

// The spellings of a `Garmin` folder looked for one level down, where
// reading every folder of a large disk to find a name in any case would take
// long.
constexpr std::string_view kGarminSpellings[] = {"Garmin", "GARMIN", "garmin"};

}  // namespace

const std::string& RootOf(const ReceiverReading& reading) {
  return std::visit([](const auto& r) -> const std::string& { return r.root; }, reading);
}

std::optional<ReceiverFailure> FolderFailure(const Receiver& receiver, bool ggz) {
  if (!(ggz ? receiver.ggzLeadsOut : receiver.gpxLeadsOut)) return std::nullopt;
  const std::string_view kind = ggz ? "GGZ" : "GPX";
  const std::string& path = ggz ? receiver.ggzFolder : receiver.gpxFolder;
  return ReceiverFailure{receiver.root, ExitStatus::kReceiverUnusable,
                         "Error using receiver: " + receiver.root + "\nIts " + std::string(kind) +
                             " folder leads out of it: " + path + "\n",
                         FactsOf(FactCode::kFolderLeadsOut, {receiver.root, kind, path})};
}

std::string NoReceiverLine(std::string_view folder) {
  return "Error: no receiver or Garmin card in " + std::string(folder) + "\n";
}

std::optional<ReceiverReading> ReadReceiver(Medium& medium, const std::string& root) {
  const auto entries = medium.List(root);
  if (!entries) return std::nullopt;
  return ReadListedReceiver(medium, root, *entries);
}

std::vector<ReceiverReading> ReceiversIn(Medium& medium, const std::string& folder) {
  std::vector<ReceiverReading> found;
  auto entries = medium.List(folder);
  if (!entries) return found;
  if (FindEntry(*entries, kGarminFolder, {EntryKind::kFolder}) != nullptr) {
    if (auto reading = ReadListedReceiver(medium, folder, *entries)) {
      found.push_back(std::move(*reading));
    }
    return found;
  }
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const MediumEntry& entry : *entries) {
    if (entry.kind != EntryKind::kFolder) continue;
    const std::string root = medium.Join(folder, entry.name);
    const bool holds = std::any_of(
        std::begin(kGarminSpellings), std::end(kGarminSpellings), [&](std::string_view spelling) {
          return medium.KindOf(medium.Join(root, spelling)) == EntryKind::kFolder;
        });
    if (!holds) continue;
    if (auto reading = ReadReceiver(medium, root)) found.push_back(std::move(*reading));
  }
  return found;
}

std::vector<ReceiverReading> FindReceivers(Medium& medium,
                                           const std::vector<std::string>& folders) {
  // A mount may be named twice, by the mount table and in /media/USER.
  std::vector<std::string> distinct(folders);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<ReceiverReading> found;
  for (const std::string& folder : distinct) {
    for (ReceiverReading& reading : ReceiversIn(medium, folder)) {
      found.push_back(std::move(reading));
    }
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
  return receiver != nullptr && receiver->card && !ListedFailure(reading);
}

std::optional<ReceiverFailure> ListedFailure(const ReceiverReading& reading) {
  if (const auto* failure = std::get_if<ReceiverFailure>(&reading)) return *failure;
  const auto& receiver = std::get<Receiver>(reading);
  for (const bool ggz : {false, true}) {
    if (auto failure = FolderFailure(receiver, ggz)) return failure;
  }
  return std::nullopt;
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

std::string ReceiverPathBelow(const Medium& medium, const std::string& root,
                              std::string_view relative) {
  std::string path = root;
  while (!relative.empty()) {
    const std::size_t end = std::min(relative.find('/'), relative.size());
    path = medium.Join(path, relative.substr(0, end));
    relative.remove_prefix(std::min(end + 1, relative.size()));
  }
  return path;
}

}  // namespace trailmark
