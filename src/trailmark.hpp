// The command line: the arguments read into the description of a run, the
// usage and its messages, and the exit.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "run.hpp"

namespace trailmark {

/// Why a command line describes no run: the whole message of the argument
/// error, written before status 1.
struct ArgumentError {
  std::string message;
};

/// Reads the arguments of a command line (the program's name not among
/// them) into the run they describe, before anything is opened; or the
/// error that they describe none.
std::variant<RunPlan, ArgumentError> ReadCommandLine(const std::vector<std::string_view>& args);

/// Runs the program on its command line and returns the exit status of a
/// successful run; every failure ends the process with its own status.
int TrailmarkMain(int argc, char** argv);

}  // namespace trailmark
