/*
 * Passes the arguments and TrailmarkMain to RunProgram and returns its result.
 */
#include "platform.hpp"
#include "trailmark.hpp"

int main(int argc, char** argv) {
  return trailmark::platform::RunProgram(argc, argv, trailmark::TrailmarkMain);
}
