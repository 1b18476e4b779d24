#pragma once

#include <span>
#include <string>
#include <vector>

// The program's ways out, and the words it was started with. Every early
// end of the process with a chosen status goes through `exit_after_flush`;
// the program's start (cli/program) keeps the words.
namespace corvantile::entry {

// The words of the command line after the program's name, as the program
// got them (empty before it runs).
const std::vector<std::string>& command_words();

// Keeps the words of the command line after the program's name.
void keep_command_words(std::vector<std::string> words);

// Sends the queued usage events, then ends the process with `status` (the
// streams are unbuffered; static destructors do not run; temporary files of
// outputs not yet committed and lock files held are removed).
[[noreturn]] void exit_after_flush(int status);

// Ends the process with `status` without sending anything (the command-line
// parser's own exits: help, version and refused command lines).
[[noreturn]] void exit_now(int status);

// Says that the command's work is saved for good (a project written), so
// that the exit status keeps saying so: an end that would report a failure
// or an interruption (1, 130, a closed pipe's 141: a report that can't be
// written, an error after the save, a stop signal: stop_gate::settle) ends
// with `status` instead. A script that retries failed runs never applies
// its commands twice.
void settle(int status);

}  // namespace corvantile::entry
