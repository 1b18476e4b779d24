#include "cli/entry.h"

#include <cstdio>
#include <string_view>

namespace corvantile::entry {

int run_main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::fputs("corvantile " CORVANTILE_VERSION "\n", stdout);
      return 0;
    }
  }
  std::fputs("usage: corvantile [--version]\n", stderr);
  return 2;
}

}  // namespace corvantile::entry
