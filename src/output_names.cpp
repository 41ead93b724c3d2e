/*
 * Decides what kind of output a run writes and reserves a file name for each document before
 * writing starts. OutputKindOf picks the kind from the way the output was asked for, its name and
 * an optional explicit kind, and either returns it or a failure ready to report. OutputNames then
 * takes the inputs one by one through TryClaim or Claim, which share a list of names in run order
 * and a map of folded names that reveals duplicates across inputs. CheckNotAnInput belongs after
 * the last claim, since for a folder it walks the names collected so far.
 */
#include "output_names.hpp"

#include <algorithm>

#include "display.hpp"
#include "ggz.hpp"
#include "mem_str.hpp"

namespace trailmark {

// The result is a view into the argument and lives no longer than it does. "a/b\c.gpx" gives
// "c.gpx", and a name that ends in a separator gives an empty view.
std::string_view MemberFileName(std::string_view memberName) {
  const std::size_t slash = memberName.find_last_of("/\\");
  return slash == std::string_view::npos ? memberName : memberName.substr(slash + 1);
}

bool IsUnsafeMemberName(std::string_view memberName) {
  if (memberName.empty() || memberName[0] == '/' || memberName[0] == '\\') return true;
  // A colon in second place counts as a drive prefix whatever byte stands before it, so "C:x.gpx"
  // is refused although it has no separator.
  if (memberName.size() >= 2 && memberName[1] == ':') return true;
  std::size_t start = 0;
  // With <= the last component is looked at even when it is empty: for "a/" start becomes 2, equal
  // to the size, where substr is still valid. For "a/.." the second round compares the bytes from
  // 2 to 4 and finds "..". Components are compared whole, so "..a" passes.
  while (start <= memberName.size()) {
    std::size_t end = memberName.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = memberName.size();
    if (memberName.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string DocumentFileName(const Input& input, const ArchiveMember* member) {
  if (member != nullptr) return std::string(MemberFileName(member->name));
  // The label stands in only for an input that has no path.
  if (input.Path()) return std::string(platform::LastPathComponent(*input.Path()));
  return input.Label();
}

ParseFailure OutputIsInputFailure(std::string_view path) {
  return ParseFailure{ExitStatus::kOutputOpen,
                      OutputOpenMessage(path) + "The output file is the input file.\n"};
}

// An empty result means the ending says nothing, and the callers choose their own fallback or
// refusal for it.
std::optional<DestinationKind> KindByName(std::string_view path) {
  if (IsGgzName(path)) return DestinationKind::kGgz;
  if (EndsWithFolded(path, ".gpx")) return DestinationKind::kGpx;
  if (EndsWithFolded(path, ".zip")) return DestinationKind::kZip;
  return std::nullopt;
}

namespace {

// A receiver reads a GPX file in its GPX folder and a GGZ in its GGZ
// folder, each by the ending of its name, and no zip archive: the file a run
// writes there is one it will read, or the run is refused before it starts.
std::variant<OutputKind, ParseFailure> ReceiverOutputKind(std::string_view name,
                                                          std::optional<DestinationKind> asked) {
  const auto byName = KindByName(name);
  // This comes before the checks below because each document then goes out under its own name, so
  // the given name is not used and need not be valid.
  if (name.empty() || (asked == DestinationKind::kGpx && byName != DestinationKind::kGpx)) {
    return OutputKind{DestinationKind::kDirectory};
  }
  // An explicit kind wins over the ending, and kFile marks a name that gives no kind. The first
  // check that matches decides the message: "sub/x.zip" is refused for its folder, not for being
  // an archive.
  const DestinationKind kind = asked.value_or(byName.value_or(DestinationKind::kFile));
  std::string_view reason;
  FactCode code = FactCode::kNone;
  if (name.find_first_of("/\\") != std::string_view::npos) {
    reason = "the output of -o is a file name without a folder: ";
    code = FactCode::kReceiverNameHasFolder;
  } else if (kind == DestinationKind::kZip || byName == DestinationKind::kZip) {
    reason = "the output of -o is named .ggz or .gpx, as a receiver reads no zip archive: ";
    code = FactCode::kReceiverNoZip;
  } else if (byName != DestinationKind::kGgz && byName != DestinationKind::kGpx) {
    reason = "the output of -o is named .ggz or .gpx: ";
    code = FactCode::kReceiverNameEnding;
  } else if (kind != byName) {
    // Reached when the ending is .ggz or .gpx but disagrees with the kind asked for: asked kGgz
    // with "tour.gpx" ends here. An asked kGpx cannot, since a name without .gpx has already
    // returned above.
    reason = "a GGZ is named .ggz: ";
    code = FactCode::kReceiverGgzEnding;
  } else if (platform::IsReservedFileName(name)) {
    reason = "the output of -o is no file name this system can write: ";
    code = FactCode::kReservedName;
  } else {
    return OutputKind{kind};
  }
  return ParseFailure{
      ExitStatus::kIncorrectArguments,
      std::string("Error: with --receiver ").append(reason).append(name).append("\n"), false,
      FactsOf(code, {name})};
}

}  // namespace

std::variant<OutputKind, ParseFailure> OutputKindOf(OutputAsk ask, std::string_view name,
                                                    std::optional<DestinationKind> asked) {
  const auto byName = KindByName(name);
  switch (ask) {
    case OutputAsk::kOption:
      if (asked == DestinationKind::kGpx && byName != DestinationKind::kGpx) {
        return OutputKind{DestinationKind::kDirectory};
      }
      // The explicit kind is tried before the ending, so asked kZip with the name "x.gpx" gives a
      // zip archive.
      if (asked) return OutputKind{*asked};
      if (byName) return OutputKind{*byName};
      return ParseFailure{
          ExitStatus::kIncorrectArguments,
          "Error: the output of -o is named .gpx, .ggz or .zip: " + std::string(name) + "\n"};
    case OutputAsk::kOperand:
      // An output named .ggz, .gpx or .zip gets what -o gives a file of
      // that name, but that a zip archive's copy of an input that is one
      // keeps all of its members. Any other name gets what the input is, a
      // document or a zip archive.
      return OutputKind{byName.value_or(DestinationKind::kFile), true};
    case OutputAsk::kReceiver:
      return ReceiverOutputKind(name, asked);
  }
  // Each enumerator returns inside the switch; this line gives the function a value on the path
  // after it.
  return OutputKind{};
}

// The reference points into the receiver, which must outlive its use.
const std::string& ReceiverFolder(const Receiver& receiver, DestinationKind kind) {
  return kind == DestinationKind::kGgz ? receiver.ggzFolder : receiver.gpxFolder;
}

OutputNames::OutputNames(NameScope scope, std::string where)
    : scope_(scope), where_(std::move(where)) {}

std::string OutputNames::PathOf(std::string_view name) const {
  // A folder of no name is the engine's, whose caller places each file.
  if (where_.empty()) return std::string(name);
  std::string path = where_;
  // The folder may be given with or without a closing separator: "DIR" and "DIR/" both give
  // "DIR/NAME". Calling back() needs a non-empty path, which the return above ensures.
  if (!platform::IsPathSeparator(path.back())) path.push_back('/');
  return path.append(name);
}

std::optional<ParseFailure> OutputNames::TryClaim(Input& input) {
  // Every name is checked the same way, whatever the scope: the preview
  // shows what a `-t` run would write, and an archive's member names become
  // paths when it is unpacked.
  const auto take = [this](std::string name,
                           const std::string& label) -> std::optional<ParseFailure> {
    // Only the two archive scopes have rules of their own for a name; a folder and the preview go
    // on with no refusal here. A refused name is recorded nowhere.
    auto refused = scope_ == NameScope::kGgz   ? CheckGgzDocumentName(name, label)
                   : scope_ == NameScope::kZip ? CheckZipMemberName(name, label)
                                               : std::nullopt;
    if (refused) return refused;
    // Duplicates are judged by the name as written, which for a GGZ is the data file's path inside
    // it. It has to be worked out before the next line moves the name away.
    const std::string written =
        scope_ == NameScope::kGgz ? std::string(kGgzDataFolder) + GgzDataFileName(name) : name;
    names_.push_back(std::move(name));
    // The folded key makes "Tour.gpx" and "tour.gpx" collide. On a collision emplace leaves the
    // existing entry alone, so its label still names the first document for the message.
    const auto [it, added] = taken_.emplace(Folded(written), label);
    if (added) return std::nullopt;
    const std::string place = scope_ == NameScope::kFolder    ? PathOf(written)
                              : scope_ == NameScope::kPreview ? written
                                                              : MemberLabel(where_, written);
    return ParseFailure{ExitStatus::kTargetName,
                        "Error: two documents would be written to " + place + ": " + it->second +
                            " and " + label + "\n",
                        false, FactsOf(FactCode::kSameName, {place, it->second, label})};
  };
  if (!input.IsArchive()) return take(DocumentFileName(input, nullptr), input.Label());
  // Listing has to succeed before Members is read.
  if (auto failure = input.ListMembers()) return failure;
  const std::vector<ArchiveMember>& members = input.Members();
  const std::vector<std::size_t> order = DocumentOrder(members);
  if (order.empty()) return NoDocumentFailure(input);
  // The claims follow DocumentOrder, not the archive's own order, so Names lines up with the order
  // in which documents are written.
  for (const std::size_t index : order) {
    const ArchiveMember& member = members[index];
    const std::string label = MemberLabel(input.Label(), member.name);
    // The whole member name is tested here, folders included, though the name claimed below is
    // just its last component. As folders are dropped, "a/x.gpx" and "b/x.gpx" both claim "x.gpx"
    // and the second is refused.
    if (IsUnsafeMemberName(member.name)) {
      return ParseFailure{
          ExitStatus::kTargetName,
          label + ": Error: the member's name leads out of the folder it is written to\n", false,
          FactsOf(FactCode::kMemberNameLeadsOut, {}, member.name)};
    }
    if (platform::IsReservedFileName(MemberFileName(member.name))) {
      return ParseFailure{
          ExitStatus::kTargetName,
          label + ": Error: the member's name is no file name this system can write\n", false,
          FactsOf(FactCode::kMemberNameUnwritable, {}, member.name)};
    }
    if (auto failure = take(DocumentFileName(input, &member), label)) return failure;
  }
  return std::nullopt;
}

void OutputNames::Claim(Input& input) {
  // TryClaim hands back its message unprepared for display, so it goes through FatalPrintable,
  // which does not return to the caller.
  if (auto failure = TryClaim(input))
    FatalPrintable(failure->status, failure->message, failure->facts);
}

void OutputNames::CheckNotAnInput(const std::vector<std::unique_ptr<Input>>& inputs) const {
  const auto check = [&inputs](const std::string& path) {
    // Files are compared by identity rather than by the text of their paths, so two spellings of
    // one file can still match. A path for which the platform gives no identity is passed over.
    const auto identity = platform::IdentityOf(path.c_str());
    if (!identity) return;
    const bool isInput = std::any_of(inputs.begin(), inputs.end(), [&](const auto& input) {
      return input->Identity() == identity;
    });
    if (!isInput) return;
    const ParseFailure failure = OutputIsInputFailure(path);
    FatalPrintable(failure.status, failure.message, failure.facts);
  };
  switch (scope_) {
    case NameScope::kFolder:
      // In this scope the claimed names are the written names, so PathOf gives the very paths the
      // run will write.
      for (const std::string& name : names_) check(PathOf(name));
      break;
    case NameScope::kZip:
    case NameScope::kGgz:
      // Both archive kinds write a single file, so the members' names play no part here.
      check(where_);
      break;
    case NameScope::kPreview:
      break;
  }
}

}  // namespace trailmark
