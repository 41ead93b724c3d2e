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

// The usage the program prints for a command line it cannot read: the
// banner, the error line, every form, and what was wrong on a line of its
// own.
ArgumentError IncorrectArguments(std::string_view reason) {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines).append(kMoreUsageLines);
  message.append(reason).append("\n");
  return ArgumentError{std::move(message)};
}

// An option that takes a value, in each of the ways GNU tools take it:
// `-t DIR`, `-tDIR`, `--target-directory DIR`, `--target-directory=DIR`.
struct ValueOption {
  std::string_view shortName;
  std::string_view longName;
  DestinationKind kind;
  std::string_view value;  // what the option names, for its message
};
constexpr ValueOption kValueOptions[] = {
    {"-t", "--target-directory", DestinationKind::kDirectory, "a folder"},
    {"-o", "--output", DestinationKind::kZip, "a file"},
};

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
  // destination.
  std::optional<std::string_view> command;
  std::optional<std::string_view> destination;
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
      if (destination) {
        if (*destination == option.shortName) {
          return IncorrectArguments(std::string(option.shortName) + " is given twice.");
        }
        return IncorrectArguments(std::string(*destination) + " and " +
                                  std::string(option.shortName) + " cannot be given together.");
      }
      if (value->empty()) {
        return IncorrectArguments(std::string(option.shortName) + " needs " +
                                  std::string(option.value) + ".");
      }
      destination = option.shortName;
      plan.destination = {option.kind, std::string(*value)};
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
      return IncorrectArguments("No input follows the settings file; " + std::string(*destination) +
                                " needs at least one.");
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
    // `trailmark settings.ini INPUT output.ggz`: a GGZ of the input's
    // documents; `output.gpx`: one GPX document of them. Any other name gets
    // what the input is, a document or a zip archive.
    const auto kind = KindByName(plan.inputs[1]);
    plan.destination = {kind == DestinationKind::kGgz || kind == DestinationKind::kGpx
                            ? *kind
                            : DestinationKind::kFile,
                        plan.inputs[1]};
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
