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

}  // namespace corvantile::entry
