// What a run writes and the names it writes it under: the kind of its
// output, decided once for the command line and the engine alike; the file
// name of each document, the rules that keep every name inside the folder or
// archive it goes to and give each document a name of its own, and the
// refusal of an output that is one of the inputs. A `-t` run, an `-o` run, a
// GGZ and the preview claim their names here, all before anything is written.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive.hpp"
#include "platform.hpp"
#include "receiver.hpp"
#include "status.hpp"

namespace trailmark {

/// Where the documents of a run go.
enum class DestinationKind {
  /// Standard output: the document rewritten, or an archive's copy.
  kStandardOutput,
  /// The same into one named file.
  kFile,
  /// Each document into a file of its own in a folder (`-t DIR`).
  kDirectory,
  /// One zip archive with a member per document (`-o FILE.zip`, or an
  /// output named `.zip`).
  kZip,
  /// One GGZ of every document (`-o FILE.ggz`, or an output named `.ggz`).
  kGgz,
  /// One GPX document of every document (`-o FILE.gpx`, or an output named
  /// `.gpx`): a single plain document as kFile writes it, else the
  /// documents joined.
  kGpx,
  /// A receiver (`--receiver`, `--receiver=ROOT`): each document into its
  /// GPX folder, or the run's one output named by `-o` into the folder for
  /// its kind. Run finds the receiver and gives the destination the kind
  /// and path of that folder or file.
  kReceiver,
};

/// The kind of output a file gets by its name: kGgz for a name ending in
/// `.ggz`, kGpx for `.gpx`, kZip for `.zip` (any case); none for another.
std::optional<DestinationKind> KindByName(std::string_view path);

/// How a run is asked for its one output, which decides the output's kind.
enum class OutputAsk {
  /// `-o NAME`.
  kOption,
  /// The output after the input: `trailmark settings.ini INPUT NAME`.
  kOperand,
  /// What a run writes into a receiver: the file `-o NAME` names there, or,
  /// for no name, each document under its own name.
  kReceiver,
};

/// The kind of a run's output, as OutputKindOf decides it.
struct OutputKind {
  DestinationKind kind = DestinationKind::kStandardOutput;
  /// For kZip: an input that is a zip archive is copied, every member under
  /// its own header in archive order, as kFile copies one, instead of
  /// written a member per document.
  bool copiesArchive = false;
};

/// The one decision of what kind of output a run writes, named `name` and
/// asked for as `ask`, before anything is opened; or the message of status 1
/// (its line end included) that refuses it. `asked` is the kind the caller
/// names, where it names one (the engine does; the command line has only
/// the name):
/// - kOption: the kind `asked`, else KindByName; a name of no kind is
///   refused ("Error: the output of -o is named .gpx, .ggz or .zip: NAME").
///   An `asked` kGpx is one GPX document only for a name of kind kGpx, else
///   kDirectory, each document under its own name.
/// - kOperand: KindByName, else kFile (what the input is); a zip archive's
///   copy of an input that is one keeps all of its members (copiesArchive).
/// - kReceiver: kDirectory for an empty `name` or an `asked` kGpx named
///   otherwise than `.gpx`; else a GPX or GGZ of a file name the unit reads
///   in the folder for its kind. Refused ("Error: with --receiver the output
///   of -o is ...") in this order: a name with a folder, a zip archive
///   (`asked` or by the name), a name of no kind, a GGZ (`asked`) named
///   otherwise than `.ggz` ("Error: with --receiver a GGZ is named .ggz:
///   NAME"), a name the system cannot write.
/// A refusal is status 1 with its message and, for a receiver, its facts
/// (kReceiverNameHasFolder to kReservedName, the name).
std::variant<OutputKind, ParseFailure> OutputKindOf(
    OutputAsk ask, std::string_view name, std::optional<DestinationKind> asked = std::nullopt);

/// The name a member is written under: the last component of its name,
/// after the last `/` or `\`, on every system (zip tools write either).
std::string_view MemberFileName(std::string_view memberName);

/// True when a member name could lead out of a folder it is written into:
/// an absolute name (`/`, `\` or a drive letter first) or one with a `..`
/// component.
bool IsUnsafeMemberName(std::string_view memberName);

/// The file name of a document of `input`: the MemberFileName of `member`,
/// or, for a plain input (`member` null), the last component of its path
/// (platform::LastPathComponent), or "standard input".
std::string DocumentFileName(const Input& input, const ArchiveMember* member);

/// The message and status of an output that is one of the inputs:
/// "Error opening output file: PATH\nThe output file is the input file.\n",
/// status 4.
ParseFailure OutputIsInputFailure(std::string_view path);

/// The folder of `receiver`, relative to its root and its components
/// separated by `/` (empty for the root), that a run writes an output of
/// `kind` (OutputKindOf) into: its GGZ folder for kGgz, else its GPX
/// folder, for a GPX document and for each document under its own name
/// (kDirectory).
const std::string& ReceiverFolder(const Receiver& receiver, DestinationKind kind);

/// Where the documents of a run that names each of them go, as messages
/// name the place.
enum class NameScope {
  kFolder,   ///< files in a folder (`-t`): "DIR/NAME"
  kZip,      ///< members of a zip archive (`-o x.zip`): "FILE, member NAME"
  kGgz,      ///< data files of a GGZ: "FILE, member data/NAME.gpx"
  kPreview,  ///< the preview of a `-t` run: "NAME"
};

/// The names of every document of a run, claimed in the order the run
/// writes them, before it writes anything.
class OutputNames {
 public:
  /// Names in `scope`; `where` is the folder or the archive's path (empty
  /// for the preview).
  OutputNames(NameScope scope, std::string where);

  /// Claims a name for each document of the open `input`, in the order a
  /// run reads them (listing an archive's members). Returns the input's
  /// failure, its message as given (not yet made printable): status 11 or
  /// 12 for an archive that cannot be listed or holds no document, 13 for a
  /// member name that leads out of the folder, that this system makes no
  /// file of, that a GGZ's index cannot hold (CheckGgzDocumentName), that
  /// a zip archive's member cannot have (CheckZipMemberName), or a
  /// name another document of the run has (`A`-`Z` folded, as a receiver's
  /// FAT file system compares them), with the two documents named. The
  /// names claimed before a failure stay claimed.
  std::optional<ParseFailure> TryClaim(Input& input);

  /// TryClaim, ending the run with its failure (FatalPrintable).
  void Claim(Input& input);

  /// Ends the run with OutputIsInputFailure when a file the run writes is
  /// one of `inputs`: for a folder each DIR/NAME, else the archive.
  void CheckNotAnInput(const std::vector<std::unique_ptr<Input>>& inputs) const;

  /// The file names claimed, in run order.
  const std::vector<std::string>& Names() const { return names_; }

  /// Where a file of the folder named `name` is: DIR/NAME, or NAME for a
  /// folder of no name.
  std::string PathOf(std::string_view name) const;

 private:
  NameScope scope_;
  std::string where_;
  std::vector<std::string> names_;
  /// Folded written name -> the label of the document that has it.
  std::map<std::string, std::string> taken_;
};

}  // namespace trailmark
