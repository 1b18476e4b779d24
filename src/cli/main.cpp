#include "cli/entry.h"

int main(int argc, char** argv) {
  return corvantile::entry::run_main(argc, argv);
}
