// The run: the description a command line is read into, and the documents
// of every input it names through the reader and the rewriting into the
// sinks of its destination.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"
#include "ini_settings.hpp"
#include "output_names.hpp"
#include "receiver.hpp"
#include "receiver_run.hpp"
#include "rewrite.hpp"
#include "selection.hpp"
#include "status.hpp"
#include "waypoint.hpp"

namespace trailmark {

struct Destination {
  DestinationKind kind = DestinationKind::kStandardOutput;
  /// The file or folder; empty for standard output. For kReceiver the
  /// receiver's folder as given, empty for the one mounted now.
  std::string path;
  /// For kReceiver, the name `-o` gives the run's one output, a file name
  /// without a folder; empty: each document under its own name.
  std::string outputName;
  /// For kReceiver, what the run writes into it, as OutputKindOf decided:
  /// kDirectory (each document under its own name), or kGpx or kGgz (the
  /// one file `outputName`).
  DestinationKind outputKind = DestinationKind::kDirectory;
  /// For kZip: an input that is a zip archive is copied, every member under
  /// its own header in archive order, as kFile copies one (an output named
  /// without `-o`), instead of written a member per document.
  bool copiesArchive = false;
  /// The receiver the outputs go into, once Run has found it: for
  /// kReceiver, and for a kDirectory that is a receiver's root. None for
  /// every other destination.
  std::optional<Receiver> receiver;
};

/// What a command line asks for, read whole before anything is opened.
struct RunPlan {
  enum class Command { kRun, kCheck, kPreview, kReceivers, kHelp, kVersion };
  Command command = Command::kRun;
  /// The settings file, for every command but kReceivers, kHelp and kVersion.
  std::string settingsPath;
  /// The inputs in the order given; none: standard input. Several only
  /// for a kDirectory, kZip, kGgz or kGpx destination and for kPreview.
  std::vector<std::string> inputs;
  /// Where a kRun writes.
  Destination destination;
};

/// The declaration every output starts with, whatever the input declared.
inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// Writes one whole output document read from `source` to `sink`: the
/// declaration, the rewritten document and its final line end, then ends
/// the sink. The context's settings and unique names are the run's and stay
/// for its next document; afterwards `context.newline` is the line-end kind
/// of the document's last line end. The document is read in the layout of
/// the settings, or in the GPX 1.0 layout for a sink that needs it. With
/// `lineEnds`, code `n` inserts the line end of that kind instead of the
/// document's own (a document joined into another's output). Returns the
/// first failure: of a write to the sink (the source is then read no
/// further), else of the read, with the output written up to the failure.
/// With `selection`, a waypoint it leaves out is neither rewritten nor
/// handed to the sink, and one the unit logged as found is rewritten as
/// found.
std::optional<ParseFailure> TryRunDocument(RewriteContext& context, ByteSource source,
                                           DocumentSink& sink,
                                           std::optional<NewlineKind> lineEnds = std::nullopt,
                                           Selection* selection = nullptr);

/// Writes one document of an input as a run over inputs does:
/// TryRunDocument (`lineEnds` as there), its failure as LabelledFailure
/// gives it (`severalInputs`: the run reads more than one input).
std::optional<ParseFailure> RunInputDocument(RewriteContext& context, const InputDocument& document,
                                             DocumentSink& sink, bool severalInputs,
                                             std::optional<NewlineKind> lineEnds = std::nullopt,
                                             Selection* selection = nullptr);

/// What an output is, which decides how it is put where it goes.
enum class OutputForm {
  /// The one document of a plain run (`trailmark settings.ini in.gpx
  /// out.gpx`, also into standard output): emptied first and written as it
  /// goes.
  kEmptied,
  /// A document of a run that names each one (`-t`): replaced only once it
  /// is complete.
  kReplaced,
  /// A zip archive or a GGZ: replaced only once it is complete, and never
  /// written to a terminal.
  kArchive,
  /// A document joined from several: replaced only once it is complete,
  /// also where a path is written in place (a link, a device, a pipe),
  /// which gets it only then.
  kWhole,
};

/// Where the outputs of a run go: the files and standard output of the
/// command line, or the caller of the engine. The run opens one output at a
/// time and commits or discards it before it opens the next.
class RunOutputs : public ReceiverWriting {
 public:
  /// Opens the output `path` (standard output when none) as `form`;
  /// `input`, for kEmptied, is the input it must not be. Ends the run with
  /// the message and status of an output that cannot be opened.
  virtual std::unique_ptr<Output> Open(std::optional<std::string_view> path, OutputForm form,
                                       const Input* input) = 0;
  /// Why no file can be written into the folder `path` of a kDirectory
  /// destination, in the system's words; none when one can.
  virtual std::optional<std::string> FolderProblem(const std::string& path) = 0;
  /// Why no file of the run can be written at `path`, as far as can be told
  /// before anything is written: platform::kFolderProblem for a folder that
  /// stands at its name; none otherwise, where only opening it can tell.
  virtual std::optional<std::string> OutputProblem(const std::string& path) = 0;
  /// What the run says once it is done, a line with its line end, and its
  /// facts: how many waypoints its selection left out (LeftOutNotice).
  /// Leaves the status as it is.
  virtual void Notice(const Message& notice) = 0;
};

/// The inputs of a run, each opened in its turn.
using RunInputList = std::vector<std::unique_ptr<Input>>;

/// Writes the documents of `inputs` (at least one, none open yet, each
/// checked as readable) rewritten with `settings` to `destination` through
/// `outputs`: each input opened in its turn (one at a time where it is a
/// file); a destination that names each document claims every name first.
/// Every path the run writes is asked of RunOutputs::OutputProblem once the
/// names are known and before anything is written: a problem ends the run
/// with status 4, "Error opening output file: PATH\n" and the problem on
/// the next line.
/// Every failure ends the process with its own status, nothing of a
/// replaced output left behind. The waypoints written are those the
/// selection of the settings chooses (SelectionOfRun, with the finds of
/// `foundLogs`), the same for every kind of destination; with
/// `Keep_Nearest` every input is first surveyed once, read again from its
/// start for the run (Input::Rewind). A run that left out any waypoint says
/// so through RunOutputs::Notice. `watcher`, where given, is told of each
/// document and waypoint as the run reads it.
void RunInputs(SettingsList settings, RunInputList& inputs, const Destination& destination,
               RunOutputs& outputs, FoundLogs foundLogs = {}, WaypointWatcher* watcher = nullptr);

/// Makes `destination`, a kReceiver's or a kDirectory's, the destination
/// of the folder or file the run writes in `receiver` on `medium`
/// (ReceiverTarget): each document into its GPX folder (a kDirectory, or a
/// kReceiver's `outputKind` kDirectory), or the file `outputName` of its
/// `outputKind` in the folder ReceiverFolder gives for that kind.
void AimAtReceiver(Destination& destination, const Receiver& receiver, const Medium& medium);

/// Runs `plan`, a kRun: loads the settings, checks that every input can be
/// read, finds the receiver of the destination, then RunInputs into the
/// command line's files and standard output. Returns 0; every failure ends
/// the process with its own status, no temporary file left behind.
///
/// The receiver: for kReceiver the one that OneReceiver takes among those
/// mounted now (FindReceivers over platform::MediaFolders) or in its
/// folder (ReceiversIn); a kDirectory whose folder holds one (ReceiversIn)
/// is a run into it too, any other folder stays a folder. None found ends
/// the run with status 15 ("Error: no receiver or Garmin card is
/// mounted\n", or "Error: no receiver or Garmin card in ROOT\n" and a line
/// saying where it looked), several with status 15 and a line per
/// receiver as `--receivers` shows them, and one that cannot be used with
/// its message and status 16. A run into a receiver writes into its GPX
/// folder, or the file `-o` names into the folder ReceiverFolder gives,
/// creating what is missing of it; names on standard error each file it
/// replaces ("Replaced on the receiver: PATH\n", after the file is
/// written); and, where LimitsOf knows the model, warns of a GPX folder
/// that would hold more GPX files than the unit reads (before writing), of
/// a GGZ for a unit that reads none (before writing) and of more geocaches
/// in the GPX files written than the unit shows (after writing). Notices
/// and warnings leave the status as it is (ReceiverNotices).
int Run(const RunPlan& plan);

}  // namespace trailmark
