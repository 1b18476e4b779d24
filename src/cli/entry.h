#pragma once

#include <span>
#include <string>
#include <vector>

// The program's entry and its ways out. `run_main` installs the fatal-error
// hook (which reports a fatal internal error once as a usage event), runs the
// command, always sends the queued usage events afterwards and turns a
// returned error into "Error: …" and status 1. Every early end of the
// process with a chosen status goes through `exit_after_flush`.
namespace corvantile::entry {

// Runs the program on its arguments and returns the exit status.
int run_main(int argc, char** argv);

// The words of the command line after the program's name, as `run_main`
// got them (empty before it runs).
const std::vector<std::string>& command_words();

// Sends the queued usage events, then ends the process with `status` (the
// streams are unbuffered; static destructors do not run).
[[noreturn]] void exit_after_flush(int status);

// Ends the process with `status` without sending anything (the command-line
// parser's own exits: help, version and refused command lines).
[[noreturn]] void exit_now(int status);

}  // namespace corvantile::entry
