#include "trailmark.hpp"

#include <optional>

#include "check.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "preview.hpp"
#include "receiver_list.hpp"
#include "status.hpp"

namespace trailmark {

namespace {

// A command line the program cannot read.
ArgumentError IncorrectArguments(std::string_view reason) {
  return ArgumentError{IncorrectArgumentsMessage(reason)};
}

// An option that takes a value, in each of the ways GNU tools take it:
// `-t DIR`, `-tDIR`, `--target-directory DIR`, `--target-directory=DIR`.
struct ValueOption {
  std::string_view shortName;
  std::string_view longName;
  std::string_view value;  // what the option names, for its message
};
constexpr ValueOption kTargetOption = {"-t", "--target-directory", "a folder"};
constexpr ValueOption kOutputOption = {"-o", "--output", "a file"};
constexpr ValueOption kValueOptions[] = {kTargetOption, kOutputOption};

// `--receiver` and `--receiver=ROOT`: its folder comes attached only, as
// GNU tools take an optional value, since in `--receiver ROOT` the ROOT
// could as well be the settings file.
constexpr std::string_view kReceiverOption = "--receiver";

// True for the destination options that go together: the one output of a
// run into a receiver, named by -o.
bool GoTogether(std::string_view one, std::string_view other) {
  return (one == kReceiverOption && other == kOutputOption.shortName) ||
         (one == kOutputOption.shortName && other == kReceiverOption);
}

// The options that are commands of their own.
struct CommandOption {
  std::string_view name;
  RunPlan::Command command;
};
constexpr CommandOption kCommandOptions[] = {
    {"--check", RunPlan::Command::kCheck},         {"--preview", RunPlan::Command::kPreview},
    {"--receivers", RunPlan::Command::kReceivers}, {"--help", RunPlan::Command::kHelp},
    {"--version", RunPlan::Command::kVersion},
};

}  // namespace

std::variant<RunPlan, ArgumentError> ReadCommandLine(const std::vector<std::string_view>& args) {
  RunPlan plan;
  std::vector<std::string_view> operands;
  // The options as given, to name them in a message: the command and the
  // destination options, in their order.
  std::optional<std::string_view> command;
  std::vector<std::string_view> destinations;
  std::optional<std::string_view> target;
  std::optional<std::string_view> output;
  std::optional<std::string_view> receiver;
  // Takes the destination option `name`, or says why it cannot be given
  // after those before it.
  const auto giveDestination = [&](std::string_view name) -> std::optional<ArgumentError> {
    for (const std::string_view earlier : destinations) {
      if (earlier == name) return IncorrectArguments(std::string(name) + " is given twice.");
      if (!GoTogether(earlier, name)) {
        return IncorrectArguments(std::string(earlier) + " and " + std::string(name) +
                                  " cannot be given together.");
      }
    }
    destinations.push_back(name);
    return std::nullopt;
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // `-` alone names a file, as it always did.
    if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == kReceiverOption ||
        (arg.starts_with(kReceiverOption) && arg[kReceiverOption.size()] == '=')) {
      if (auto error = giveDestination(kReceiverOption)) return *error;
      receiver = arg.substr(std::min(arg.size(), kReceiverOption.size() + 1));
      if (arg != kReceiverOption && receiver->empty()) {
        return IncorrectArguments("--receiver= needs a folder.");
      }
      continue;
    }
    bool known = false;
    for (const ValueOption& option : kValueOptions) {
      std::optional<std::string_view> value;
      if (arg == option.shortName || arg == option.longName) {
        if (i + 1 == args.size()) {
          return IncorrectArguments(std::string(option.shortName) + " needs " +
                                    std::string(option.value) + ".");
        }
        value = args[++i];
      } else if (arg.starts_with(option.shortName) && !arg.starts_with("--")) {
        value = arg.substr(option.shortName.size());
      } else if (arg.starts_with(option.longName) && arg.size() > option.longName.size() &&
                 arg[option.longName.size()] == '=') {
        value = arg.substr(option.longName.size() + 1);
      } else {
        continue;
      }
      known = true;
      if (auto error = giveDestination(option.shortName)) return *error;
      if (value->empty()) {
        return IncorrectArguments(std::string(option.shortName) + " needs " +
                                  std::string(option.value) + ".");
      }
      (option.shortName == kTargetOption.shortName ? target : output) = value;
      break;
    }
    for (const CommandOption& option : kCommandOptions) {
      if (known || arg != option.name) continue;
      known = true;
      if (command && *command != option.name) {
        return IncorrectArguments(std::string(*command) + " and " + std::string(option.name) +
                                  " cannot be given together.");
      }
      command = option.name;
      plan.command = option.command;
    }
    if (!known) {
      return IncorrectArguments("Unknown option: " + std::string(arg) +
                                " (a file of that name is given as ./" + std::string(arg) +
                                " or after --)");
    }
  }
  if (receiver) {
    plan.destination.kind = DestinationKind::kReceiver;
    plan.destination.path = *receiver;
    plan.destination.outputName = output.value_or("");
  } else if (target || output) {
    plan.destination.kind = target ? DestinationKind::kDirectory : DestinationKind::kZip;
    plan.destination.path = target.value_or(output.value_or(""));
  }
  const std::optional<std::string_view> destination =
      destinations.empty() ? std::nullopt : std::optional(destinations.front());

  const auto tooMany = [&](std::size_t most,
                           std::string_view takes) -> std::optional<ArgumentError> {
    if (operands.size() <= most) return std::nullopt;
    return IncorrectArguments("Too many arguments: " + std::string(operands[most]) + "; " +
                              std::string(takes) + ".");
  };
  const auto none = [&](std::string_view what) -> std::optional<ArgumentError> {
    if (!destination) return std::nullopt;
    return IncorrectArguments(std::string(what) + " and " + std::string(*destination) +
                              " cannot be given together.");
  };
  constexpr std::string_view kMissingSettings = "The settings file is missing.";
  if (command) {
    if (auto error = none(*command)) return *error;
    switch (plan.command) {
      case RunPlan::Command::kCheck:
        if (operands.empty()) return IncorrectArguments(kMissingSettings);
        if (auto error = tooMany(1, "--check takes the settings file alone")) return *error;
        break;
      case RunPlan::Command::kPreview:
        if (operands.empty()) return IncorrectArguments(kMissingSettings);
        break;
      case RunPlan::Command::kReceivers:
      case RunPlan::Command::kHelp:
      case RunPlan::Command::kVersion:
        if (auto error = tooMany(0, std::string(*command) + " takes no file")) return *error;
        return plan;
      case RunPlan::Command::kRun:
        break;
    }
    plan.settingsPath = operands.front();
    plan.inputs.assign(operands.begin() + 1, operands.end());
    return plan;
  }

  if (operands.empty()) return IncorrectArguments(kMissingSettings);
  plan.settingsPath = operands.front();
  plan.inputs.assign(operands.begin() + 1, operands.end());
  if (destination) {
    // The settings file and at least one input follow the folder or file.
    if (plan.inputs.empty()) {
      return IncorrectArguments(NoInputReason(*destination));
    }
    if (plan.destination.kind == DestinationKind::kReceiver) {
      if (plan.destination.outputName.empty()) return plan;
      if (auto error = ReceiverOutputProblem(plan.destination.outputName)) {
        return ArgumentError{std::move(*error)};
      }
      return plan;
    }
    if (plan.destination.kind == DestinationKind::kZip) {
      const auto kind = KindByName(plan.destination.path);
      if (!kind) {
        return ArgumentError{
            "Error: the output of -o is named .gpx, .ggz or .zip: " + plan.destination.path + "\n"};
      }
      plan.destination.kind = *kind;
    }
    return plan;
  }
  if (auto error = tooMany(3,
                           "without -t or -o a run takes the settings file, an input and an "
                           "output")) {
    return *error;
  }
  if (plan.inputs.size() == 2) {
    // `trailmark settings.ini INPUT OUTPUT`: an output named .ggz, .gpx or
    // .zip gets what -o gives a file of that name, but that a zip archive's
    // copy of an input that is one keeps all of its members. Any other name
    // gets what the input is, a document or a zip archive.
    plan.destination.kind = KindByName(plan.inputs[1]).value_or(DestinationKind::kFile);
    plan.destination.copiesArchive = true;
    plan.destination.path = plan.inputs[1];
    plan.inputs.pop_back();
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
