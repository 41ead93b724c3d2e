// A run into a receiver: which receiver it writes to, where in it, what it
// refuses there, and what it says beside writing (the files it replaces,
// what the unit will not read). The command line and the engine ask these
// rules alike, each through the medium it writes into.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display.hpp"
#include "medium.hpp"
#include "output_names.hpp"
#include "receiver.hpp"
#include "receiver_limits.hpp"

namespace trailmark {

/// What a run into a receiver asks of where it writes.
class ReceiverWriting {
 public:
  ReceiverWriting() = default;
  virtual ~ReceiverWriting() = default;
  ReceiverWriting(const ReceiverWriting&) = delete;
  ReceiverWriting& operator=(const ReceiverWriting&) = delete;

  /// The medium the receivers of a run are found on and written into.
  virtual Medium& ReceiverMedium() = 0;
  /// What a run into a receiver says beside writing, a line with its line
  /// end, and its facts: that a file there was replaced (no facts), or
  /// (`warning`) what the unit will not read (kGgzNotRead,
  /// kTooManyGpxFiles, kTooManyGeocaches). Leaves the status as it is.
  virtual void ReceiverNotice(bool warning, const Message& notice) = 0;
};

/// The receiver a run into `path` (a `--receiver=ROOT` or `-t` folder,
/// empty for the ones mounted now) writes to among `found`: OneReceiver.
/// None ends the run with status 15 ("Error: no receiver or Garmin card is
/// mounted\n", or NoReceiverLine and `problem`, why the folder cannot be
/// read, else kNoGarminFolder), several with status 15 and a line per
/// receiver as `--receivers` shows them, the free space as `medium` tells
/// it (the option to name one is `-t ROOT` for `target`, else
/// `--receiver=ROOT`), and one whose device file cannot be used with its
/// message and status 16.
const Receiver& ReceiverOfRun(Medium& medium, const std::vector<ReceiverReading>& found,
                              const std::string& path, bool target,
                              const std::optional<std::string>& problem);

/// The receiver of a run into `path` on `medium`, ended as ReceiverOfRun
/// ends it: for `--receiver` (not `target`) the one among those mounted now
/// (FindReceivers over platform::MediaFolders, `path` empty) or in the
/// folder `path` (ReceiversIn); for `-t path` (`target`) the one in it, a
/// unit anywhere but a card (a `Garmin` folder alone) only on a medium
/// mounted now. None for a `-t` folder that holds none, which stays a
/// folder.
std::optional<Receiver> FindReceiverOfRun(Medium& medium, const std::string& path, bool target);

/// Where a run into `receiver` writes an output of `kind` (OutputKindOf):
/// its GPX folder for kDirectory, else the file `outputName` in the folder
/// for that kind (ReceiverFolder), joined as `medium` joins paths. A folder
/// that leads out of the root ends the run with its message, status 16:
/// only the folder a run writes into is asked.
std::string ReceiverTarget(const Medium& medium, const Receiver& receiver, DestinationKind kind,
                           std::string_view outputName);

/// What a run into a receiver says beside writing, on standard error (or to
/// the engine's caller) and leaving the status as it is: each file it
/// replaces that was there before, and, where the limits table knows the
/// model, what the unit will not read. Says nothing, and does nothing,
/// without a receiver.
class ReceiverNotices {
 public:
  /// The notices of a run into `receiver` (null for none) that writes an
  /// output of `kind` (kDirectory: each document under its own name)
  /// through `writing`; `keepsNearest` when the run keeps only the nearest
  /// caches (`Keep_Nearest`).
  ReceiverNotices(const Receiver* receiver, DestinationKind kind, ReceiverWriting& writing,
                  bool keepsNearest = false);

  /// Before the run writes the files at `paths`, all in the folder the run
  /// writes into: makes what is missing of that folder (one that cannot be
  /// made ends the run with status 4, "Error opening target directory:
  /// PATH\n" and why), refuses a file to be written through a link or into
  /// a pipe or a device (status 16, "Error using receiver: ROOT\n", then "It
  /// writes no file through a link: PATH\n" or "It writes no file into a
  /// pipe or device: PATH\n"), notes which are there already, and warns of
  /// a GGZ for a unit that reads none and of a GPX folder that will hold
  /// more GPX files than the unit reads.
  void BeforeWriting(const std::vector<std::string>& paths);

  /// The file at `path`, holding `geocaches`, is written: named when it
  /// replaced one that was there before the run.
  void Written(const std::string& path, std::size_t geocaches);

  /// Every file is written: warns of more geocaches in the GPX files than
  /// the unit shows, and, unless the run keeps the nearest, how many it
  /// will not show and that `Home` with `Keep_Nearest = Receiver` chooses
  /// the ones it shows.
  void AfterWriting();

 private:
  // Texts from the medium and the archives, written so that none acts on
  // the terminal.
  std::string Shown(std::string_view text) const { return display_->Printable(text); }

  ReceiverWriting& writing_;
  const Receiver* receiver_;
  DestinationKind kind_;
  bool keepsNearest_;
  std::optional<DisplayColumns> display_;
  std::optional<ModelLimits> limits_;
  std::vector<std::string> existing_;
  std::size_t written_ = 0;
  std::size_t geocaches_ = 0;
  std::string lastPath_;
};

}  // namespace trailmark
