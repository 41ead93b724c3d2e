// A Garmin receiver or memory card on a medium: its model and the folders
// it reads GPX and GGZ files from, as its device file declares them, and
// the receivers in a folder or among the media mounted now.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "medium.hpp"
#include "status.hpp"

namespace trailmark {

/// Why a receiver's folder cannot be used: status 16 and the message, whose
/// texts from the device file are as it holds them.
struct ReceiverFailure {
  std::string root;
  ExitStatus status = ExitStatus::kReceiverUnusable;
  std::string message;
  /// The message's code and values (facts.hpp).
  Facts facts{};
};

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
  /// True where the GPX or the GGZ folder leaves `root` (by `..`, as an
  /// absolute path or through a link), the folder then as declared. Only a
  /// run that writes into that folder is refused (FolderFailure).
  bool gpxLeadsOut = false;
  bool ggzLeadsOut = false;
  /// The files of the visits the unit logs for paperless caching, as its
  /// device file declares them (data types `geocache_logs`, then
  /// `geocache_visits`: each file's folder, base name and extension),
  /// relative to `root`, components separated by `/` as declared; none
  /// declared, or only ones that lead out of the root: empty.
  std::vector<std::string> visitsFiles = {};
};

/// A receiver found in a folder, or why it cannot be used.
using ReceiverReading = std::variant<Receiver, ReceiverFailure>;

/// The root of a reading, receiver or failure.
const std::string& RootOf(const ReceiverReading& reading);

/// True when `reading` is a memory card's: a Receiver without a device
/// file whose folders stay inside its root. A failure is a unit's.
bool IsCard(const ReceiverReading& reading);

/// Why `reading` cannot be used as a listing of receivers says it: a
/// ReceiverFailure, else the failure of its GPX folder, else of its GGZ
/// folder (status 16); none for a receiver whose folders both stay inside
/// its root.
std::optional<ReceiverFailure> ListedFailure(const ReceiverReading& reading);

/// The most bytes a device file is read of: real ones hold some tens of
/// kilobytes.
inline constexpr std::size_t kDeviceFileCap = std::size_t{1} << 20;

/// The receiver whose root is `root` on `medium`; none when `root` holds no
/// `Garmin` folder. Names are matched without regard to case, as FAT shows
/// them (`Garmin` or `GARMIN`, `GarminDevice.xml` in any case); a `Garmin`
/// folder that is a link is none. With a device file, its model and the
/// folders it declares for data it takes in (`MassStorageMode/DataType/File`
/// with `TransferDirection` `InputToUnit` or `InputOutput`): GPX goes where
/// `GPSData` declares files of extension `gpx`, else `UserDataSync`, else
/// `Garmin/GPX`; GGZ where some data type declares files of extension
/// `ggz`, else `Garmin/GGZ`. Element names are matched by their local names,
/// whatever namespace version the file is written in; a path may be `.`,
/// end in `/`, and an extension come with or without its dot, in any case.
/// Without a device file, a card: `Garmin/GPX` and `Garmin/GGZ`. Failures,
/// status 16: a device file that cannot be read ("Error reading device
/// file: FILE\n", then for one that is a link or no regular file "It is a
/// link or no regular file, which is not read.\n", for one above
/// kDeviceFileCap "It is larger than any device file.\n", for XML that is
/// not well-formed "Parse error at line N:\nREASON\n", for one the XML
/// parser would need more than its limit to read "Reading it needs more than
/// the 32 MiB the XML parser may hold.\n"), and a GPX or GGZ
/// folder that leaves `root`, by `..`, as an absolute path or through a link,
/// which is kept as Receiver::gpxLeadsOut and Receiver::ggzLeadsOut. Of the
/// device file nothing but the texts named here is kept: never the unit's
/// serial number or its unlock codes.
std::optional<ReceiverReading> ReadReceiver(Medium& medium, const std::string& root);

/// The failure of a run into the GGZ folder of `receiver` (`ggz`) or its GPX
/// folder, where that folder leads out of its root: status 16, "Error using
/// receiver: ROOT\nIts GPX folder leads out of it: PATH\n" (kFolderLeadsOut);
/// none where it stays inside.
std::optional<ReceiverFailure> FolderFailure(const Receiver& receiver, bool ggz);

/// The first line of the failure of a folder that holds no receiver (the
/// folder as the user named it), with its line end; the line after it gives
/// the folder's own problem, else kNoGarminFolder.
std::string NoReceiverLine(std::string_view folder);
inline constexpr std::string_view kNoGarminFolder =
    "Neither it nor a folder directly in it holds a Garmin folder.";

/// The receivers in `folder` on `medium`: `folder` itself when it is a
/// receiver's root (ReadReceiver), else each folder directly in it that
/// holds a `Garmin` folder (spelled `Garmin`, `GARMIN` or `garmin`, so that
/// a large disk is not read folder by folder), in the order of their names,
/// as an MTP mount shows a unit's storages (`Internal Storage/Garmin`).
/// Looks no deeper and follows no link found in `folder`; a folder that
/// cannot be read holds none.
std::vector<ReceiverReading> ReceiversIn(Medium& medium, const std::string& folder);

/// ReceiversIn of each of `folders` (platform::MediaFolders for the ones
/// mounted now), each root once, in the order of their roots.
std::vector<ReceiverReading> FindReceivers(Medium& medium, const std::vector<std::string>& folders);

/// The receiver a run writes to among `found` (FindReceivers, ReceiversIn):
/// the one unit, a root with a device file, whether it can be used or not;
/// where there is none, the one card. Null when there are several units,
/// or no unit and several cards (or nothing at all): a unit's own storage
/// goes before its card, which shows as a card of its own, but which of two
/// units or two cards is meant cannot be told.
const ReceiverReading* OneReceiver(const std::vector<ReceiverReading>& found);

/// The path of the folder `relative` (components separated by `/`, empty
/// for the root itself) below a receiver's `root`, each component joined as
/// `medium` joins them.
std::string ReceiverPathBelow(const Medium& medium, const std::string& root,
                              std::string_view relative);

}  // namespace trailmark
