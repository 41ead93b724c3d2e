/*
 * Builds the listing in two passes of text: readings that can be used become lines of the list,
 * the others add their messages to a separate failure text. Each line joins the receiver's root,
 * model, folders and free space with what the limits table gives. The list is written before the
 * failures end the run, so one bad receiver does not hide the good ones.
 */
#include "receiver_list.hpp"

#include "receiver_limits.hpp"
#include "status.hpp"

namespace trailmark {

namespace {

// The limits of the table for the model, in the listing's words; empty for
// a model the table does not hold.
std::string LimitsText(std::string_view model) {
  const std::optional<ModelLimits> limits = LimitsOf(model);
  if (!limits) return {};
  std::string text;
  if (limits->geocaches)
    text += "shows up to " + std::to_string(*limits->geocaches) + " geocaches, ";
  if (limits->gpxFiles) text += "reads up to " + std::to_string(*limits->gpxFiles) + " GPX files, ";
  // Added for every model in the table, so the comma that ends either part above is always
  // followed by text.
  text += limits->readsGgz ? "reads GGZ" : "reads no GGZ";
  return text;
}

}  // namespace

std::string FreeSpaceText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  std::uint64_t tenth = 100;  // a tenth of the unit, in bytes
  // Moves up a unit while the value would reach 1000.0: 999999 bytes stay 9999 tenths, "999.9 kB",
  // while 7654321000 end as 76 tenths of a GB, "7.6 GB". The first test stops at EB, the last
  // entry.
  while (unit + 1 < std::size(kUnits) && bytes / tenth >= 10000) {
    ++unit;
    tenth *= 1000;
  }
  const std::uint64_t tenths = bytes / tenth;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string ReceiverLine(const Receiver& receiver, std::optional<std::uint64_t> freeBytes,
                         const DisplayColumns& display) {
  const auto folder = [&display](const std::string& relative) {
    return relative.empty() ? std::string(".") : display.Printable(relative);
  };
  std::string line = display.Printable(receiver.root) + ": ";
  if (receiver.card) {
    line += "Garmin card";
  } else if (receiver.model.empty()) {
    line += "model not named";
  } else {
    line += display.Printable(receiver.model);
  }
  line += "; GPX to " + folder(receiver.gpxFolder) + ", GGZ to " + folder(receiver.ggzFolder) +
          "; " + (freeBytes ? FreeSpaceText(*freeBytes) + " free" : "free space unknown");
  if (!receiver.card) {
    if (const std::string limits = LimitsText(receiver.model); !limits.empty()) {
      line += "; " + limits;
    }
  }
  return line + "\n";
}

int ListReceivers(const std::vector<std::string>& folders) {
  const DisplayColumns display;
  std::string list;
  std::string failures;
  ExitStatus status = ExitStatus::kSuccess;
  SystemMedium medium;
  for (const ReceiverReading& reading : FindReceivers(medium, folders)) {
    if (const auto failure = ListedFailure(reading)) {
      // Must come before the append, since an empty text marks the first failure.
      if (failures.empty()) status = failure->status;
      failures += failure->message;
      continue;
    }
    const auto& receiver = std::get<Receiver>(reading);
    list += ReceiverLine(receiver, medium.FreeSpace(receiver.root), display);
  }
  if (list.empty() && failures.empty()) list = "no receiver or Garmin card is mounted\n";
  WriteStandardOutput(list);
  if (!failures.empty()) Fatal(status, display.PrintableLines(failures));
  return static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace trailmark
