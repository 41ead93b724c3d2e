#include "trailmark.hpp"

#include <optional>
#include <utility>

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

// What an option of the command line does.
enum class OptionRole {
  kCommand,   // a command of its own, given with no destination
  kTarget,    // the folder every document goes into
  kOutput,    // the run's one output
  kReceiver,  // a run into a receiver
};

// How an option takes its value.
enum class OptionValue {
  kNone,
  // In each of the ways GNU tools take one: `-t DIR`, `-tDIR`,
  // `--target-directory DIR`, `--target-directory=DIR`.
  kRequired,
  // Attached only, as GNU tools take an optional value (`--receiver=ROOT`):
  // in `--receiver ROOT` the ROOT could as well be the settings file.
  kAttached,
};

struct Option {
  std::string_view shortName;  // empty for an option with a long name only
  std::string_view longName;
  OptionRole role;
  OptionValue value;
  std::string_view needs;  // what its value names, for its message
  RunPlan::Command command;

  // How messages name the option: by its short name where it has one.
  std::string_view Name() const { return shortName.empty() ? longName : shortName; }
};

// Every option the command line takes. No argument names two of them, so
// their order does not matter.
constexpr Option kOptions[] = {
    {"-t", "--target-directory", OptionRole::kTarget, OptionValue::kRequired, "a folder",
     RunPlan::Command::kRun},
    {"-o", "--output", OptionRole::kOutput, OptionValue::kRequired, "a file",
     RunPlan::Command::kRun},
    {"", "--receiver", OptionRole::kReceiver, OptionValue::kAttached, "a folder",
     RunPlan::Command::kRun},
    {"", "--check", OptionRole::kCommand, OptionValue::kNone, "", RunPlan::Command::kCheck},
    {"", "--preview", OptionRole::kCommand, OptionValue::kNone, "", RunPlan::Command::kPreview},
    {"", "--receivers", OptionRole::kCommand, OptionValue::kNone, "", RunPlan::Command::kReceivers},
    {"", "--help", OptionRole::kCommand, OptionValue::kNone, "", RunPlan::Command::kHelp},
    {"", "--version", OptionRole::kCommand, OptionValue::kNone, "", RunPlan::Command::kVersion},
};

// An option as one argument names it.
struct NamedOption {
  const Option* option = nullptr;  // null for an option the program does not know
  // Its value, where the argument holds it too (`-tDIR`, `--output=FILE`).
  std::optional<std::string_view> attached;
};

NamedOption OptionNamedBy(std::string_view arg) {
  for (const Option& option : kOptions) {
    if (arg == option.longName || (!option.shortName.empty() && arg == option.shortName)) {
      return {&option, std::nullopt};
    }
    if (option.value == OptionValue::kNone) continue;
    if (arg.starts_with(option.longName) && arg.size() > option.longName.size() &&
        arg[option.longName.size()] == '=') {
      return {&option, arg.substr(option.longName.size() + 1)};
    }
    if (!option.shortName.empty() && arg.starts_with(option.shortName) && !arg.starts_with("--")) {
      return {&option, arg.substr(option.shortName.size())};
    }
  }
  return {};
}

// An option given without the value it needs.
ArgumentError NeedsValue(const Option& option) {
  return IncorrectArguments(std::string(option.Name()) +
                            (option.value == OptionValue::kAttached ? "=" : "") + " needs " +
                            std::string(option.needs) + ".");
}

// True for the destination options that go together: the one output of a
// run into a receiver, named by -o.
bool GoTogether(OptionRole one, OptionRole other) {
  return (one == OptionRole::kReceiver && other == OptionRole::kOutput) ||
         (one == OptionRole::kOutput && other == OptionRole::kReceiver);
}

// A command line as given, before what it describes is known.
struct GivenLine {
  std::vector<std::string_view> operands;
  const Option* command = nullptr;
  // The destination options in their order, each with its value (empty
  // for `--receiver` alone).
  std::vector<std::pair<const Option*, std::string_view>> destinations;

  std::optional<std::string_view> ValueOf(OptionRole role) const {
    for (const auto& [option, value] : destinations) {
      if (option->role == role) return value;
    }
    return std::nullopt;
  }
};

// Sorts the arguments into options and operands, each option checked
// against those before it.
std::variant<GivenLine, ArgumentError> ReadArguments(const std::vector<std::string_view>& args) {
  GivenLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // `-` alone names a file, as it always did.
    if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto [option, attached] = OptionNamedBy(arg);
    if (option == nullptr) {
      return IncorrectArguments("Unknown option: " + std::string(arg) +
                                " (a file of that name is given as ./" + std::string(arg) +
                                " or after --)");
    }
    if (option->role == OptionRole::kCommand) {
      if (line.command != nullptr && line.command != option) {
        return IncorrectArguments(std::string(line.command->Name()) + " and " +
                                  std::string(option->Name()) + " cannot be given together.");
      }
      line.command = option;
      continue;
    }
    std::optional<std::string_view> value = attached;
    if (!value && option->value == OptionValue::kRequired) {
      if (i + 1 == args.size()) return NeedsValue(*option);
      value = args[++i];
    }
    for (const auto& [earlier, earlierValue] : line.destinations) {
      if (earlier == option) {
        return IncorrectArguments(std::string(option->Name()) + " is given twice.");
      }
      if (!GoTogether(earlier->role, option->role)) {
        return IncorrectArguments(std::string(earlier->Name()) + " and " +
                                  std::string(option->Name()) + " cannot be given together.");
      }
    }
    if (value && value->empty()) return NeedsValue(*option);
    line.destinations.emplace_back(option, value.value_or(""));
  }
  return line;
}

constexpr std::string_view kMissingSettings = "The settings file is missing.";

// The error of more than `most` operands, the first one too many named.
std::optional<ArgumentError> TooMany(const GivenLine& line, std::size_t most,
                                     std::string_view takes) {
  if (line.operands.size() <= most) return std::nullopt;
  return IncorrectArguments("Too many arguments: " + std::string(line.operands[most]) + "; " +
                            std::string(takes) + ".");
}

// A command of its own: `--check`, `--preview`, `--receivers`, `--help`,
// `--version`.
std::variant<RunPlan, ArgumentError> CommandPlan(const GivenLine& line) {
  const Option& command = *line.command;
  if (!line.destinations.empty()) {
    return IncorrectArguments(std::string(command.Name()) + " and " +
                              std::string(line.destinations.front().first->Name()) +
                              " cannot be given together.");
  }
  RunPlan plan;
  plan.command = command.command;
  switch (plan.command) {
    case RunPlan::Command::kCheck:
      if (line.operands.empty()) return IncorrectArguments(kMissingSettings);
      if (auto error = TooMany(line, 1, "--check takes the settings file alone")) return *error;
      break;
    case RunPlan::Command::kPreview:
      if (line.operands.empty()) return IncorrectArguments(kMissingSettings);
      break;
    case RunPlan::Command::kReceivers:
    case RunPlan::Command::kHelp:
    case RunPlan::Command::kVersion:
      if (auto error = TooMany(line, 0, std::string(command.Name()) + " takes no file")) {
        return *error;
      }
      return plan;
    case RunPlan::Command::kRun:
      break;
  }
  plan.settingsPath = line.operands.front();
  plan.inputs.assign(line.operands.begin() + 1, line.operands.end());
  return plan;
}

// A run: the settings file, its inputs and where it writes.
std::variant<RunPlan, ArgumentError> RunPlanOf(const GivenLine& line) {
  if (line.operands.empty()) return IncorrectArguments(kMissingSettings);
  RunPlan plan;
  plan.settingsPath = line.operands.front();
  plan.inputs.assign(line.operands.begin() + 1, line.operands.end());
  if (line.destinations.empty()) {
    if (auto error = TooMany(line, 3,
                             "without -t or -o a run takes the settings file, an input and an "
                             "output")) {
      return *error;
    }
    if (plan.inputs.size() == 2) {
      // `trailmark settings.ini INPUT OUTPUT`, which no name refuses.
      const auto output = std::get<OutputKind>(OutputKindOf(OutputAsk::kOperand, plan.inputs[1]));
      plan.destination.kind = output.kind;
      plan.destination.copiesArchive = output.copiesArchive;
      plan.destination.path = plan.inputs[1];
      plan.inputs.pop_back();
    }
    return plan;
  }
  // The settings file and at least one input follow the folder or file.
  if (plan.inputs.empty()) {
    return IncorrectArguments(NoInputReason(line.destinations.front().first->Name()));
  }
  if (const auto target = line.ValueOf(OptionRole::kTarget)) {
    plan.destination.kind = DestinationKind::kDirectory;
    plan.destination.path = *target;
    return plan;
  }
  const std::string_view output = line.ValueOf(OptionRole::kOutput).value_or("");
  const auto receiver = line.ValueOf(OptionRole::kReceiver);
  auto decided = OutputKindOf(receiver ? OutputAsk::kReceiver : OutputAsk::kOption, output);
  if (auto* refusal = std::get_if<ParseFailure>(&decided)) {
    return ArgumentError{std::move(refusal->message)};
  }
  const DestinationKind kind = std::get<OutputKind>(decided).kind;
  if (receiver) {
    plan.destination.kind = DestinationKind::kReceiver;
    plan.destination.path = *receiver;
    plan.destination.outputName = output;
    plan.destination.outputKind = kind;
  } else {
    plan.destination.kind = kind;
    plan.destination.path = output;
  }
  return plan;
}

}  // namespace

std::variant<RunPlan, ArgumentError> ReadCommandLine(const std::vector<std::string_view>& args) {
  auto given = ReadArguments(args);
  if (auto* error = std::get_if<ArgumentError>(&given)) return std::move(*error);
  const GivenLine& line = std::get<GivenLine>(given);
  return line.command != nullptr ? CommandPlan(line) : RunPlanOf(line);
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
