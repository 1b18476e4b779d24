#include "cli/entry.h"

int main(int argc, char** argv) {
  corvantile::entry::exit_now(corvantile::entry::run_main(argc, argv));
}
