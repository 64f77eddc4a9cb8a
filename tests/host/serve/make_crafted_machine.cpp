// make_crafted_machine FOLDER: writes the crafted machine (crafted_machine.h) for the page test.
#include <cstdio>
#include <exception>

#include "crafted_machine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_crafted_machine FOLDER\n");
    return 2;
  }
  try {
    evtkit::testing::WriteCraftedMachine(argv[1]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_crafted_machine: %s\n", failure.what());
    return 1;
  }
  return 0;
}
