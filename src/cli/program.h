#pragma once

// The program's start. `run_main` installs the fatal-error hook (which
// reports a fatal internal error once as a usage event), runs the command,
// always sends the queued usage events afterwards and turns a returned
// error into "Error: …" and status 1.
namespace corvantile::program {

// Runs the program on its arguments and returns the exit status.
int run_main(int argc, char** argv);

}  // namespace corvantile::program
