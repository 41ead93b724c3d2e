#include "trailmark.hpp"

#include "check.hpp"
#include "ggz.hpp"
#include "mem_str.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "preview.hpp"
#include "receiver_list.hpp"
#include "status.hpp"

namespace trailmark {

namespace {

ArgumentError IncorrectArguments() {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines);
  return ArgumentError{std::move(message)};
}

}  // namespace

std::variant<RunPlan, ArgumentError> ReadCommandLine(const std::vector<std::string_view>& args) {
  RunPlan plan;
  const std::size_t count = args.size();
  const std::string_view first = count >= 1 ? args[0] : "";
  if (count == 1 && first == "--help") {
    plan.command = RunPlan::Command::kHelp;
    return plan;
  }
  if (count == 1 && first == "--version") {
    plan.command = RunPlan::Command::kVersion;
    return plan;
  }
  if (count == 2 && first == "--check") {
    plan.command = RunPlan::Command::kCheck;
    plan.settingsPath = args[1];
    return plan;
  }
  if (count >= 2 && first == "--preview") {
    plan.command = RunPlan::Command::kPreview;
    plan.settingsPath = args[1];
    plan.inputs.assign(args.begin() + 2, args.end());
    return plan;
  }
  if (count == 1 && first == "--receivers") {
    plan.command = RunPlan::Command::kReceivers;
    return plan;
  }

  constexpr std::string_view kTargetOption = "--target-directory=";
  constexpr std::string_view kOutputOption = "--output=";
  const bool target = first == "-t" || first.starts_with(kTargetOption);
  if (target || first == "-o" || first.starts_with(kOutputOption)) {
    const bool separate = first == "-t" || first == "-o";
    const std::size_t settings = separate ? 2 : 1;
    // The settings file and at least one input follow the directory or file.
    if (count < settings + 2) return IncorrectArguments();
    plan.destination.path =
        separate ? args[1] : first.substr(target ? kTargetOption.size() : kOutputOption.size());
    if (plan.destination.path.empty()) return IncorrectArguments();
    if (target) {
      plan.destination.kind = DestinationKind::kDirectory;
    } else if (IsGgzName(plan.destination.path)) {
      plan.destination.kind = DestinationKind::kGgz;
    } else if (EndsWithFolded(plan.destination.path, ".zip")) {
      plan.destination.kind = DestinationKind::kZip;
    } else {
      return ArgumentError{"Error: the output of -o is an archive, named .ggz or .zip: " +
                           plan.destination.path + "\n"};
    }
    plan.settingsPath = args[settings];
    plan.inputs.assign(args.begin() + static_cast<std::ptrdiff_t>(settings) + 1, args.end());
    return plan;
  }
  if (count < 1 || count > 3) return IncorrectArguments();
  plan.settingsPath = first;
  if (count >= 2) plan.inputs.emplace_back(args[1]);
  if (count == 3) {
    // `trailmark settings.ini INPUT output.ggz`: a GGZ of the input's documents.
    plan.destination = {IsGgzName(args[2]) ? DestinationKind::kGgz : DestinationKind::kFile,
                        std::string(args[2])};
  }
  return plan;
}

int TrailmarkMain(int argc, char** argv) {
  InstallOutOfMemoryHandler();
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto line = ReadCommandLine(args);
  if (const auto* error = std::get_if<ArgumentError>(&line)) {
    Fatal(ExitStatus::kIncorrectArguments, error->message);
  }
  const RunPlan& plan = std::get<RunPlan>(line);
  switch (plan.command) {
    case RunPlan::Command::kHelp:
      return WriteHelp();
    case RunPlan::Command::kVersion:
      return WriteVersion();
    case RunPlan::Command::kCheck:
      return CheckSettings(plan.settingsPath.c_str());
    case RunPlan::Command::kPreview:
      return PreviewSettings(plan.settingsPath, plan.inputs);
    case RunPlan::Command::kReceivers:
      return ListReceivers(platform::MediaFolders());
    case RunPlan::Command::kRun:
      break;
  }
  return Run(plan);
}

}  // namespace trailmark
