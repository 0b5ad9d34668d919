// The `kestro` program: hands its arguments to the command line in host/cli.
#include <iostream>
#include <string>
#include <vector>

#include "host/cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kestro::cli::Console console{std::cout, std::cerr, kestro::cli::ReadPasswordFromTerminal};
  return kestro::cli::Run(args, console);
}
