#pragma once

// The shell-independent view of a definition that every completion script is
// written from (cmdline/completion_scripts.h writes them).
//
// Every script follows the same walk over the words before the cursor: start
// at the root; skip the value word after an option that takes one; after
// "--" every word is a positional value; a word equal to a subcommand's name
// or alias moves to that subcommand while no positional value has been seen
// at the current level. Then, for the word under the cursor: the value of
// the option before it, else an option when it begins with '-', else the
// subcommands (while no positional was seen) and the positional values.

#include <string>
#include <string_view>
#include <vector>

#include "cli/cmdline/command.h"

namespace corvantile::cmdline {

enum class Fill : std::uint8_t { Nothing, Files, Values };

struct Candidate {
  std::string word;
  std::string help;  // may be empty
};

struct CompletionOption {
  std::vector<std::string> offered;  // "--format", "-o": the visible spellings
  std::vector<std::string> spelled;  // every spelling the parser accepts (aliases, hidden)
  std::string help;
  bool takes_value = false;
  Fill fill = Fill::Nothing;  // for an option that takes a value
  std::vector<Candidate> values;
  bool hidden = false;
};

struct CompletionNode {
  std::string id;                      // "corvantile__project__new": the walk's state
  std::vector<std::string> path;       // command names from the root
  std::vector<Candidate> subcommands;  // offered: visible subcommands, then "help"
  std::vector<std::pair<std::string, std::string>> transitions;  // word (name or alias) -> node id
  std::vector<CompletionOption> options;                         // hidden ones included, flagged
  Fill positional = Fill::Nothing;
  std::vector<Candidate> positional_values;
};

struct CompletionModel {
  std::string bin;
  std::string fn;                     // a shell identifier made from bin
  std::vector<CompletionNode> nodes;  // the root first, then depth first
};

CompletionModel build_completion_model(const Command& root, std::string_view bin);

}  // namespace corvantile::cmdline
