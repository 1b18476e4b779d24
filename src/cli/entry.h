#pragma once

namespace corvantile::entry {

// The program's main function: parses the command line, runs the command and
// returns the process exit status.
int run_main(int argc, char** argv);

}  // namespace corvantile::entry
