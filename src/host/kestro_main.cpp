// The `kestro` program: hands its arguments to the command line in host/cli.
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli.h"

// tcmalloc's, when the program is linked with it (CMakeLists.txt); weak, so that a build without
// it links too.
extern "C" int MallocExtension_SetNumericProperty(const char* property, size_t value)
    __attribute__((weak));

int main(int argc, char** argv) {
  // Spans that become free go back to the system at once. Left to itself, tcmalloc keeps what each
  // size of block once held, and under a changing mix of pages the resident size crept up by a
  // tenth in three minutes (a third of that with this, about what glibc's allocator shows); the
  // requests a second did not change measurably.
  if (MallocExtension_SetNumericProperty)
    MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", 1);
  const std::vector<std::string> args(argv + 1, argv + argc);
  kestro::cli::Console console{std::cout, std::cerr, kestro::cli::ReadPasswordFromTerminal};
  return kestro::cli::Run(args, console);
}
