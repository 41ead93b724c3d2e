// A mounted Garmin receiver or memory card: its model and the folders it
// reads GPX and GGZ files from, as its device file declares them, the
// receivers mounted now, and the limits Garmin publishes per model family.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform.hpp"
#include "status.hpp"

namespace trailmark {

/// A receiver's folder and where the files it reads go.
struct Receiver {
  /// The folder that holds the unit's `Garmin` folder: a mount folder, or a
  /// folder one level down in it, as it was reached.
  std::string root;
  /// True for a memory card: a `Garmin` folder without a device file.
  bool card = false;
  /// The model, `Model/Description` of the device file; empty for a card
  /// and for a device file that names none.
  std::string model;
  /// The folders GPX and GGZ files go into, relative to `root`, their
  /// components separated by `/` (empty for `root` itself). A component
  /// that exists is spelled as the medium spells it; one that does not yet
  /// as the device file declares it, or `GPX` and `GGZ` in the `Garmin`
  /// folder.
  std::string gpxFolder;
  std::string ggzFolder;
  /// True when the device file declares a folder for GGZ files.
  bool ggzDeclared = false;
};

/// Why a receiver's folder cannot be used: status 16 and the message, whose
/// texts from the device file are as it holds them.
struct ReceiverFailure {
  std::string root;
  ExitStatus status = ExitStatus::kReceiverUnusable;
  std::string message;
};

/// A receiver found in a folder, or why it cannot be used.
using ReceiverReading = std::variant<Receiver, ReceiverFailure>;

/// The root of a reading, receiver or failure.
const std::string& RootOf(const ReceiverReading& reading);

/// True when `reading` is a memory card's: a Receiver without a device
/// file. A failure is a unit's.
bool IsCard(const ReceiverReading& reading);

/// The receiver whose root is `root`; none when `root` holds no `Garmin`
/// folder. Names are matched without regard to case, as FAT shows them
/// (`Garmin` or `GARMIN`, `GarminDevice.xml` in any case). With a device
/// file, its model and the folders it declares for data it takes in
/// (`MassStorageMode/DataType/File` with `TransferDirection` `InputToUnit` or
/// `InputOutput`): GPX goes where `GPSData` declares files of extension
/// `gpx`, else `UserDataSync`, else `Garmin/GPX`; GGZ where some data type
/// declares files of extension `ggz`, else `Garmin/GGZ`. Element names are
/// matched by their local names, whatever namespace version the file is
/// written in; a path may be `.`, end in `/`, and an extension come with or
/// without its dot, in any case. Without a device file, a card: `Garmin/GPX`
/// and `Garmin/GGZ`. Failures, status 16: a device file that cannot be read
/// ("Error reading device file: FILE\n", then for XML that is not well-formed
/// "Parse error at line N:\nREASON\n"), and a GPX or GGZ folder that leaves
/// `root`, by `..`, as an absolute path or through a link ("Error using
/// receiver: ROOT\n" and "Its GPX folder leads out of it: PATH\n"). Of the
/// device file nothing but the texts named here is kept: never the unit's
/// serial number or its unlock codes.
std::optional<ReceiverReading> ReadReceiver(const std::string& root);

/// The receiver whose device file holds `deviceFile` (none for a memory
/// card, which has no device file), in a root named `root` whose `Garmin`
/// folder is spelled `garminFolder`, the device file named `devicePath` in
/// messages: what ReadReceiver reads of a mounted one, with the folders as
/// the device file declares them, components separated by `/`, or as
/// `garminFolder/GPX` and `garminFolder/GGZ` (nothing is looked up on a
/// medium, so a folder is spelled as declared), and the same failures but
/// those of links.
ReceiverReading ReceiverOfDeviceFile(const std::string& root, std::string_view garminFolder,
                                     std::optional<std::string_view> deviceFile,
                                     const std::string& devicePath);

/// The `Garmin` folder among `entries`, the entries of a folder: a folder
/// (or a link to check where it leads) named `Garmin` in any case, the one
/// spelled so when a case-sensitive file system holds several, else the
/// first by name. Its name as spelled there; none when there is none.
std::optional<std::string> GarminFolderAmong(const std::vector<platform::FolderEntry>& entries);

/// Where the receivers of a folder whose entries are `entries` have their
/// roots, as ReceiversIn looks for them: `""` for the folder itself when
/// GarminFolderAmong finds one among `entries`; else the names of the
/// folders directly in it (links left out), in the order of their names,
/// that hold a `Garmin` folder in one of the spellings units and cards use
/// (`Garmin`, `GARMIN`, `garmin`), which `holds(name, spelling)` tells.
std::vector<std::string> ReceiverRootsAmong(
    std::vector<platform::FolderEntry> entries,
    const std::function<bool(const std::string& folder, std::string_view spelling)>& holds);

/// The first line of the failure of a folder that holds no receiver (the
/// folder as the user named it), with its line end; the line after it gives
/// the folder's own problem, else kNoGarminFolder.
std::string NoReceiverLine(std::string_view folder);
inline constexpr std::string_view kNoGarminFolder =
    "Neither it nor a folder directly in it holds a Garmin folder.";

/// The receivers in `folder`: `folder` itself when it is a receiver's root
/// (ReadReceiver), else each folder directly in it that holds a `Garmin`
/// folder (spelled `Garmin`, `GARMIN` or `garmin`, so that a large disk is
/// not read folder by folder), as an MTP mount shows a unit's storages
/// (`Internal Storage/Garmin`). Looks no deeper and follows no link found
/// in `folder`; a folder that cannot be read holds none.
std::vector<ReceiverReading> ReceiversIn(const std::string& folder);

/// ReceiversIn of each of `folders` (platform::MediaFolders for the ones
/// mounted now), each root once, in the order of their roots.
std::vector<ReceiverReading> FindReceivers(const std::vector<std::string>& folders);

/// The receiver a run writes to among `found` (FindReceivers, ReceiversIn):
/// the one unit, a root with a device file, whether it can be used or not;
/// where there is none, the one card. Null when there are several units,
/// or no unit and several cards (or nothing at all): a unit's own storage
/// goes before its card, which shows as a card of its own, but which of two
/// units or two cards is meant cannot be told.
const ReceiverReading* OneReceiver(const std::vector<ReceiverReading>& found);

/// What Garmin publishes of a model family's limits.
struct ModelLimits {
  /// The most GPX files the unit reads from its GPX folder; none where the
  /// sources give no number.
  std::optional<unsigned> gpxFiles;
  /// The most geocaches the unit shows; none where the sources give no
  /// number.
  std::optional<unsigned> geocaches;
  /// True when the unit reads GGZ files.
  bool readsGgz = false;
};

/// The limits of the model family `model` belongs to (a `Model/Description`
/// as units write it: `eTrex 20`, `GPSMAP 66sr`, `Oregon 750t`), names and
/// suffix letters matched without regard to case; none for a model the
/// table does not hold, for which nothing is guessed.
std::optional<ModelLimits> LimitsOf(std::string_view model);

}  // namespace trailmark
