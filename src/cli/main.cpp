/*
 * Passes run_main's result straight to exit_now, with no clean-up in between.
 */
#include "cli/entry.h"
#include "cli/program.h"

int main(int argc, char** argv) {
  corvantile::entry::exit_now(corvantile::program::run_main(argc, argv));
}
