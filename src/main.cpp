#include "trailmark.hpp"

int main(int argc, char** argv) {
  return trailmark::TrailmarkMain(argc, argv);
}
