#include "receiver_run.hpp"

#include <algorithm>
#include <variant>

#include "mem_str.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "receiver_list.hpp"

namespace trailmark {

namespace {

// The lines of the receivers among `found`, each as `--receivers` shows it,
// or the message of one that cannot be used.
std::string FoundLines(Medium& medium, const std::vector<ReceiverReading>& found,
                       const DisplayColumns& display) {
  std::string lines;
  for (const ReceiverReading& reading : found) {
    if (const auto failure = ListedFailure(reading)) {
      lines += display.PrintableLines(failure->message);
    } else {
      const auto& receiver = std::get<Receiver>(reading);
      lines += ReceiverLine(receiver, medium.FreeSpace(receiver.root), display);
    }
  }
  return lines;
}

// The resolved roots of the cards `--receivers` lists: each a mounted
// medium, or a storage directly in one.
std::vector<std::string> MountedCardRoots(Medium& medium) {
  std::vector<std::string> roots;
  for (const ReceiverReading& reading : FindReceivers(medium, platform::MediaFolders())) {
    if (!IsCard(reading)) continue;
    if (auto root = platform::ResolvedPath(RootOf(reading))) roots.push_back(std::move(*root));
  }
  return roots;
}

// Makes each folder of `relative` (components separated by `/`) below
// `root` that is missing; one that cannot be made ends the run with
// status 4. The path of the folder.
std::string MakeFolders(Medium& medium, const std::string& root, std::string_view relative) {
  std::string path = root;
  while (!relative.empty()) {
    const std::size_t end = std::min(relative.find('/'), relative.size());
    path = medium.Join(path, relative.substr(0, end));
    relative.remove_prefix(std::min(end + 1, relative.size()));
    if (const auto problem = medium.MakeFolder(path)) {
      FatalPrintable(ExitStatus::kOutputOpen,
                     "Error opening target directory: " + path + "\n" + *problem + "\n",
                     FactsOf(FactCode::kTargetFolder, {path, *problem}));
    }
  }
  return path;
}

}  // namespace

const Receiver& ReceiverOfRun(Medium& medium, const std::vector<ReceiverReading>& found,
                              const std::string& path, bool target,
                              const std::optional<std::string>& problem) {
  const DisplayColumns display;
  const bool mounted = path.empty();
  if (found.empty() && mounted) {
    Fatal(ExitStatus::kReceiverNotFound, "Error: no receiver or Garmin card is mounted\n");
  }
  if (found.empty()) {
    const std::string why = problem.value_or(std::string(kNoGarminFolder));
    Fatal(ExitStatus::kReceiverNotFound,
          NoReceiverLine(display.Printable(path)) + display.Printable(why) + "\n",
          FactsOf(FactCode::kNoReceiver, {path, problem ? *problem : ""}));
  }
  const ReceiverReading* one = OneReceiver(found);
  if (one == nullptr) {
    const std::string several = mounted ? "several receivers are mounted"
                                        : display.Printable(path) + " holds several receivers";
    Facts facts = FactsOf(FactCode::kSeveralReceivers, {path});
    for (const ReceiverReading& reading : found) {
      const auto* receiver = std::get_if<Receiver>(&reading);
      const bool failed = ListedFailure(reading).has_value();
      facts.Add(RootOf(reading));
      facts.Add(receiver != nullptr ? std::string_view(receiver->model) : "");
      facts.Add(failed ? "2" : receiver->card ? "1" : "0");
    }
    Fatal(ExitStatus::kReceiverNotFound,
          "Error: " + several + "; write to one with " + (target ? "-t ROOT" : "--receiver=ROOT") +
              ":\n" + FoundLines(medium, found, display),
          facts);
  }
  if (const auto* failure = std::get_if<ReceiverFailure>(one)) {
    Fatal(failure->status, display.PrintableLines(failure->message), failure->facts);
  }
  return std::get<Receiver>(*one);
}

std::optional<Receiver> FindReceiverOfRun(Medium& medium, const std::string& path, bool target) {
  const bool mounted = !target && path.empty();
  std::vector<ReceiverReading> found =
      mounted ? FindReceivers(medium, platform::MediaFolders()) : ReceiversIn(medium, path);
  if (target) {
    // A unit shows itself by its device file wherever it is, but a Garmin
    // folder alone is a card only on a mounted medium: any other folder
    // that holds one, such as an output folder named after garmin.ini,
    // stays the folder `-t` names, as it always was.
    if (std::any_of(found.begin(), found.end(), IsCard)) {
      const std::vector<std::string> mountedCards = MountedCardRoots(medium);
      std::erase_if(found, [&](const ReceiverReading& reading) {
        const auto root = platform::ResolvedPath(RootOf(reading));
        return IsCard(reading) && (!root || std::find(mountedCards.begin(), mountedCards.end(),
                                                      *root) == mountedCards.end());
      });
    }
    if (found.empty()) return std::nullopt;
  }
  const std::optional<std::string> problem =
      mounted || !found.empty() ? std::nullopt : medium.FolderProblem(path);
  return ReceiverOfRun(medium, found, path, target, problem);
}

std::string ReceiverTarget(const Medium& medium, const Receiver& receiver, DestinationKind kind,
                           std::string_view outputName) {
  const std::string& folder = ReceiverFolder(receiver, kind);
  if (const auto failure = FolderFailure(receiver, &folder == &receiver.ggzFolder)) {
    FatalPrintable(failure->status, failure->message, failure->facts);
  }
  const std::string path = ReceiverPathBelow(medium, receiver.root, folder);
  return kind == DestinationKind::kDirectory ? path : medium.Join(path, outputName);
}

ReceiverNotices::ReceiverNotices(const Receiver* receiver, DestinationKind kind,
                                 ReceiverWriting& writing, bool keepsNearest)
    : writing_(writing), receiver_(receiver), kind_(kind), keepsNearest_(keepsNearest) {
  if (receiver_ == nullptr) return;
  display_.emplace();
  if (!receiver_->card) limits_ = LimitsOf(receiver_->model);
}

void ReceiverNotices::BeforeWriting(const std::vector<std::string>& paths) {
  if (receiver_ == nullptr) return;
  Medium& medium = writing_.ReceiverMedium();
  const std::string folder =
      MakeFolders(medium, receiver_->root, ReceiverFolder(*receiver_, kind_));
  if (paths.empty()) return;
  // A file written through a link would land wherever the link leads, off
  // the medium too, and be written as it goes rather than only once
  // complete; a pipe or a device would take it as it goes, or hold the run
  // up. Neither is a file the unit reads: such a place is refused, as a
  // folder that leads out of the root is.
  std::size_t added = 0;
  for (const std::string& path : paths) {
    const std::optional<EntryKind> kind = medium.KindOf(path);
    if (kind == EntryKind::kLink || kind == EntryKind::kOther) {
      const bool link = kind == EntryKind::kLink;
      FatalPrintable(ExitStatus::kReceiverUnusable,
                     "Error using receiver: " + receiver_->root + "\n" +
                         (link ? "It writes no file through a link: "
                               : "It writes no file into a pipe or device: ") +
                         path + "\n",
                     FactsOf(link ? FactCode::kLinkInReceiver : FactCode::kPipeInReceiver,
                             {receiver_->root, path}));
    }
    if (kind) {
      existing_.push_back(path);
    } else {
      ++added;
    }
  }
  if (!limits_) return;
  if (kind_ == DestinationKind::kGgz) {
    if (!limits_->readsGgz) {
      writing_.ReceiverNotice(
          true, Message{"Warning: the " + Shown(receiver_->model) +
                            " reads no GGZ files and does not show " + Shown(paths.front()) +
                            "; it reads the GPX files --receiver writes without -o\n",
                        FactsOf(FactCode::kGgzNotRead, {receiver_->model, paths.front()})});
    }
    return;
  }
  if (!limits_->gpxFiles) return;
  std::size_t files = added;
  if (const auto entries = medium.List(folder)) {
    for (const MediumEntry& entry : *entries) {
      if (entry.kind != EntryKind::kFolder && EndsWithFolded(entry.name, ".gpx")) ++files;
    }
  }
  if (files > *limits_->gpxFiles) {
    writing_.ReceiverNotice(
        true, Message{"Warning: " + Shown(folder) + " will hold " + std::to_string(files) +
                          " GPX files, of which the " + Shown(receiver_->model) +
                          " reads at most " + std::to_string(*limits_->gpxFiles) + "\n",
                      FactsOf(FactCode::kTooManyGpxFiles,
                              {folder, std::to_string(files), receiver_->model,
                               std::to_string(*limits_->gpxFiles)})});
  }
}

void ReceiverNotices::Written(const std::string& path, std::size_t geocaches) {
  if (receiver_ == nullptr) return;
  ++written_;
  geocaches_ += geocaches;
  lastPath_ = path;
  if (std::find(existing_.begin(), existing_.end(), path) != existing_.end()) {
    writing_.ReceiverNotice(false, Message{"Replaced on the receiver: " + Shown(path) + "\n"});
  }
}

void ReceiverNotices::AfterWriting() {
  if (receiver_ == nullptr || kind_ == DestinationKind::kGgz || !limits_ || !limits_->geocaches)
    return;
  if (geocaches_ <= *limits_->geocaches) return;
  const std::string files = written_ == 1
                                ? Shown(lastPath_) + " holds"
                                : "the " + std::to_string(written_) + " GPX files written hold";
  // Without Keep_Nearest the unit drops the rest in an order of its own;
  // the run can choose the ones it shows.
  const std::string dropped =
      keepsNearest_ ? std::string()
                    : ", so it does not show " + std::to_string(geocaches_ - *limits_->geocaches) +
                          " of them; Home with Keep_Nearest = Receiver keeps the nearest it shows";
  writing_.ReceiverNotice(
      true, Message{"Warning: " + files + " " + std::to_string(geocaches_) +
                        " geocaches, of which the " + Shown(receiver_->model) + " shows at most " +
                        std::to_string(*limits_->geocaches) + dropped + "\n",
                    FactsOf(FactCode::kTooManyGeocaches,
                            {written_ == 1 ? std::string_view(lastPath_) : "",
                             std::to_string(written_), std::to_string(geocaches_), receiver_->model,
                             std::to_string(*limits_->geocaches), keepsNearest_ ? "1" : "0"})});
}

}  // namespace trailmark
