/*
 * Renders one CompletionModel as script text for bash, zsh, fish, elvish or PowerShell. Helpers
 * quote strings for each shell and flatten nodes into keys made of a node id, two colons and a
 * word. Every script carries such tables and repeats one walk over the words before the cursor,
 * with cmd as the current node and skip, seen and dd as flags; the result decides what is offered.
 * The model must hold at least the root, where each walk starts. A change to the walk's rules has
 * to be made in all five scripts.
 */
#include "cli/cmdline/completion_scripts.h"

#include <string_view>

namespace corvantile::cmdline {

namespace {

// Single quotes for bash and zsh: a quote inside becomes '\''.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // The first quote closes the string, the escaped one stands outside any quotes, and the last
      // opens a new string, because sh has no escape inside single quotes: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Single quotes for fish: backslash and quote are escaped with a backslash.
std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Fish gives the backslash a meaning before a quote or another backslash even inside single
    // quotes, so both need the escape: it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Single quotes for elvish: a quote inside is doubled.
std::string elvish_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Single quotes for PowerShell: every kind of single quote (the ASCII one
// and U+2018 to U+201B) is doubled.
std::string ps_quote(std::string_view s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') {
      out += "''";
      continue;
    }
    // These quotes are three UTF-8 bytes, E2 80 98 to E2 80 9B. The size test keeps a cut-off
    // sequence at the end from being read past; its bytes are then copied as they are.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
        static_cast<unsigned char>(s[i + 1]) == 0x80) {
      unsigned char third = static_cast<unsigned char>(s[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        out += s.substr(i, 3);
        out += s.substr(i, 3);
        // Together with the loop's own step this moves past all three bytes, which have just been
        // written twice.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out + "'";
}

// "name:description" for zsh's _describe, with colons in the name escaped.
std::string zsh_entry(const Candidate& c) {
  std::string name;
  for (char ch : c.word) {
    // _describe splits at the first unescaped colon, so a:b with the help text Pick becomes
    // a\:b:Pick. The help needs no escape, as it comes after that colon.
    if (ch == ':' || ch == '\\') name += '\\';
    name += ch;
  }
  return sh_quote(c.help.empty() ? name : name + ":" + c.help);
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::vector<std::string> words_of(const std::vector<Candidate>& cs) {
  std::vector<std::string> out;
  for (const Candidate& c : cs) out.push_back(c.word);
  return out;
}

// Every option spelling that is followed by a separate value, as "id::spelling".
std::vector<std::string> value_keys(const CompletionNode& n, const CompletionOption& o) {
  std::vector<std::string> out;
  // The node id is part of the key because one spelling may take a value in one command and be a
  // plain flag in another. Aliases count too, since the user may have typed one.
  for (const std::string& s : o.spelled) out.push_back(n.id + "::" + s);
  return out;
}

std::vector<Candidate> offered_options(const CompletionNode& n) {
  std::vector<Candidate> out;
  for (const CompletionOption& o : n.options) {
    // Hidden options are dropped here only. The key tables still hold them, so the walk knows that
    // the word after a hidden option is its value.
    if (o.hidden) continue;
    for (const std::string& s : o.offered) out.push_back({s, o.help});
  }
  return out;
}

// Every "id::spelling" of every option that takes a value, quoted.
std::vector<std::string> all_value_keys(const CompletionModel& m, std::string (*quote)(std::string_view)) {
  std::vector<std::string> keys;
  for (const CompletionNode& n : m.nodes) {
    for (const CompletionOption& o : n.options) {
      if (!o.takes_value) continue;
      // The caller passes the quoting function of its shell. In bash and zsh the quotes also make
      // each key a literal case pattern, so a character such as ? matches only itself.
      for (const std::string& k : value_keys(n, o)) keys.push_back(quote(k));
    }
  }
  return keys;
}

// The arms of the bash and zsh `case "$cmd::$w"` that moves the walk into a
// subcommand; zsh writes each pattern in parentheses.
std::string transition_arms(const CompletionModel& m, std::string_view indent, bool parenthesised) {
  std::string out;
  for (const CompletionNode& n : m.nodes) {
    for (const auto& [word, id] : n.transitions) {
      // The continue acts on the loop around the case, so the word is used up before the walk can
      // mark it as a positional value. Aliases have entries of their own that lead to the same id.
      out += std::string(indent) + (parenthesised ? "(" : "") + sh_quote(n.id + "::" + word) +
             ") cmd=" + sh_quote(id) + "; continue ;;\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------- bash

std::string bash_takes_value(const CompletionModel& m) {
  // Writes a shell function that answers through its exit status: 0 when the option $2 takes a
  // separate value in node $1, otherwise 1. The walk asks it which words to skip, and the main
  // function asks it about the word before the cursor.
  std::string out = "_" + m.fn + "_takes_value() {\n    case \"$1::$2\" in\n";
  std::vector<std::string> keys = all_value_keys(m, sh_quote);
  // A case arm needs a pattern, so without keys the arm is left out and the function returns 1 for
  // every word.
  if (!keys.empty()) out += "        " + joined(keys, "|") + ") return 0 ;;\n";
  out += "    esac\n    return 1\n}\n\n";
  return out;
}

// Writes the loop that finds the node reached. The argument words names the shell array; first and
// last are shell expressions for a range that excludes its end, so 1 and COMP_CWORD leave out the
// program and the word under the cursor. The loop reads skip, seen and dd before it sets them, so
// the calling function must start them at 0.
std::string bash_walk(const CompletionModel& m, std::string_view words, std::string_view first,
                      std::string_view last) {
  std::string fn = "_" + m.fn;
  std::string out;
  out += "    cmd=" + sh_quote(m.nodes.front().id) + "\n";
  out += "    for ((i = " + std::string(first) + "; i < " + std::string(last) + "; i++)); do\n";
  out += "        w=\"${" + std::string(words) + "[i]}\"\n";
  // Tested before dd and the -- check, so a -- given as an option's value is passed over and does
  // not end the options.
  out += "        if ((skip)); then\n";
  // For --format = json the option sets skip, the = leaves it set and json clears it. For --format
  // json the next word clears it at once.
  out += "            [[ \"$w\" == \"=\" ]] || skip=0\n";
  out += "            continue\n";
  out += "        fi\n";
  // After -- a word is neither an option nor a subcommand name, whatever it looks like, so it only
  // marks that a positional was seen.
  out += "        if ((dd)); then\n            seen=1\n            continue\n        fi\n";
  out += "        if [[ \"$w\" == \"--\" ]]; then\n            dd=1\n            continue\n        fi\n";
  // Requires a character after the dash, so a lone - counts as an ordinary word. The -- check has
  // to come first, because -- would match this pattern as well.
  out += "        if [[ \"$w\" == -?* ]]; then\n";
  out += "            if " + fn + "_takes_value \"$cmd\" \"$w\"; then skip=1; fi\n";
  out += "            continue\n";
  out += "        fi\n";
  out += "        if ((!seen)); then\n";
  out += "            case \"$cmd::$w\" in\n";
  // A word that matches an arm changes cmd and leaves seen at 0, so the new node's own subcommands
  // can still follow. A word that matches none falls through to seen=1, and from then on no word
  // is read as a subcommand.
  out += transition_arms(m, "                ", false);
  out += "            esac\n";
  out += "        fi\n";
  out += "        seen=1\n";
  out += "    done\n";
  return out;
}

}  // namespace

std::string bash_script(const CompletionModel& m) {
  std::string fn = "_" + m.fn;
  std::string out = "# bash completion for " + m.bin + "\n\n";
  out += bash_takes_value(m);
  out += fn + "_words() {\n";
  // Both compgen -W and the for loop split by IFS. Setting it here makes the space-joined list
  // come apart correctly whatever value the user's shell has.
  out += "    local IFS=$' \\t\\n' w\n";
  out += "    for w in $(compgen -W \"$1\" -- \"$cur\"); do COMPREPLY+=(\"$w\"); done\n";
  out += "}\n\n";
  out += fn + "_files() {\n";
  // Splits at newlines alone, so a name such as my file.txt stays one candidate.
  out += "    local IFS=$'\\n' f\n";
  // Tells readline that the candidates are file names, so it can add a slash to directories and
  // quote special characters. The error output is dropped for a bash without compopt.
  out += "    compopt -o filenames 2>/dev/null\n";
  out += "    for f in $(compgen -f -- \"$cur\"); do COMPREPLY+=(\"$f\"); done\n";
  out += "}\n\n";

  out += fn + "() {\n";
  // The helpers read cur through bash's dynamic scoping, so they see this local and also the
  // emptied value it may get below.
  out += "    local cur opt cmd w i skip=0 seen=0 dd=0\n";
  // Emptied once, after which the helpers only append. A node with both subcommands and a path
  // positional can therefore offer both.
  out += "    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += bash_walk(m, "COMP_WORDS", "1", "COMP_CWORD");
  // The value of the option before the cursor; bash splits "--opt=value"
  // into three words around "=".
  out += "    opt=\"\"\n";
  // With the cursor right after the equals sign, the word under it is = itself. The option is one
  // word back, and cur is emptied so that every value matches, not just words beginning with =.
  out += "    if [[ \"$cur\" == \"=\" ]]; then\n";
  out += "        opt=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "        cur=\"\"\n";
  // In --format=js the word before the cursor is =, so the option is two words back.
  out += "    elif ((COMP_CWORD >= 2)) && [[ \"${COMP_WORDS[COMP_CWORD-1]}\" == \"=\" ]]; then\n";
  out += "        opt=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
  // The bound keeps index 0, the program name, from being taken for an option.
  out += "    elif ((COMP_CWORD >= 2)); then\n";
  out += "        opt=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "    fi\n";
  out += "    if ((!dd)) && [[ -n \"$opt\" ]] && " + fn + "_takes_value \"$cmd\" \"$opt\"; then\n";
  out += "        case \"$cmd::$opt\" in\n";
  for (const CompletionNode& n : m.nodes) {
    for (const CompletionOption& o : n.options) {
      // An option with nothing to suggest gets no arm. The return after the case still ends the
      // function, so a free-text value does not bring up subcommand names.
      if (!o.takes_value || o.fill == Fill::Nothing) continue;
      std::vector<std::string> keys;
      for (const std::string& k : value_keys(n, o)) keys.push_back(sh_quote(k));
      out += "            " + joined(keys, "|") + ") ";
      if (o.fill == Fill::Files) {
        out += fn + "_files ;;\n";
      } else {
        out += fn + "_words " + sh_quote(joined(words_of(o.values), " ")) + " ;;\n";
      }
    }
  }
  out += "        esac\n";
  out += "        return 0\n";
  out += "    fi\n";

  // After -- a leading dash belongs to a positional value, so dd sends the word on to the last
  // case. Unlike the walk, this test accepts a lone dash, so typing - lists the options.
  out += "    if ((!dd)) && [[ \"$cur\" == -* ]]; then\n";
  out += "        case \"$cmd\" in\n";
  for (const CompletionNode& n : m.nodes) {
    std::vector<Candidate> opts = offered_options(n);
    // The help nodes have no options and so need no arm.
    if (opts.empty()) continue;
    out += "            " + sh_quote(n.id) + ") " + fn + "_words " + sh_quote(joined(words_of(opts), " ")) +
           " ;;\n";
  }
  out += "        esac\n";
  out += "        return 0\n";
  out += "    fi\n";

  out += "    case \"$cmd\" in\n";
  for (const CompletionNode& n : m.nodes) {
    std::vector<std::string> steps;
    if (!n.subcommands.empty()) {
      // In the shell, ((seen)) succeeds once a positional was met and the || then skips the call,
      // so subcommand names are offered only before the first positional.
      steps.push_back("((seen)) || " + fn + "_words " + sh_quote(joined(words_of(n.subcommands), " ")));
    }
    if (n.positional == Fill::Files) steps.push_back(fn + "_files");
    if (n.positional == Fill::Values)
      steps.push_back(fn + "_words " + sh_quote(joined(words_of(n.positional_values), " ")));
    // A case arm is written only where there is something to run; for other nodes the case matches
    // nothing and the reply stays empty.
    if (steps.empty()) continue;
    out += "        " + sh_quote(n.id) + ")\n";
    for (const std::string& s : steps) out += "            " + s + "\n";
    out += "            ;;\n";
  }
  out += "    esac\n";
  out += "    return 0\n";
  out += "}\n\n";
  // The command is registered as the user types it, m.bin, while function names use m.fn, which
  // holds only letters, digits and underscores.
  out += "complete -F " + fn + " " + m.bin + "\n";
  return out;
}

// ---------------------------------------------------------------- zsh

std::string zsh_script(const CompletionModel& m) {
  // Follows the same plan as bash_script. The value lookup has its own function because two places
  // call it: one for --format=json as a single word, one for a value in a word of its own.
  std::string fn = "_" + m.fn;
  // compinit looks for #compdef on the first line to learn which command the file serves, so
  // nothing may be written ahead of it.
  std::string out = "#compdef " + m.bin + "\n\n";

  out += fn + "_takes_value() {\n  case \"$1::$2\" in\n";
  std::vector<std::string> keys = all_value_keys(m, sh_quote);
  if (!keys.empty()) out += "    (" + joined(keys, "|") + ") return 0 ;;\n";
  out += "  esac\n  return 1\n}\n\n";

  out += fn + "_value() {\n";
  out += "  local -a vals\n";
  out += "  case \"$1::$2\" in\n";
  for (const CompletionNode& n : m.nodes) {
    for (const CompletionOption& o : n.options) {
      // Every option with a value gets an arm, even one with nothing to fill; _message then shows
      // a hint in place of candidates.
      if (!o.takes_value) continue;
      std::vector<std::string> ks;
      for (const std::string& k : value_keys(n, o)) ks.push_back(sh_quote(k));
      out += "    (" + joined(ks, "|") + ")\n";
      if (o.fill == Fill::Files) {
        out += "      _files ;;\n";
      } else if (o.fill == Fill::Values) {
        std::vector<std::string> entries;
        for (const Candidate& c : o.values) entries.push_back(zsh_entry(c));
        // _describe is given the name of an array, not its contents, so vals is filled just before
        // the call.
        out += "      vals=(" + joined(entries, " ") + ")\n";
        out += "      _describe -t values 'value' vals ;;\n";
      } else {
        out += "      _message 'value' ;;\n";
      }
    }
  }
  out += "  esac\n";
  out += "}\n\n";

  out += fn + "() {\n";
  out += "  local cmd=" + sh_quote(m.nodes.front().id) + " w cur opt\n";
  out += "  local -a opts cmds vals\n";
  out += "  integer i skip=0 seen=0 dd=0\n";
  // Arrays in zsh count from 1: words[1] is the program and words[CURRENT] the word under the
  // cursor, so the walk covers what lies between them.
  out += "  for ((i = 2; i < CURRENT; i++)); do\n";
  out += "    w=${words[i]}\n";
  out += "    if ((skip)); then\n      skip=0\n      continue\n    fi\n";
  out += "    if ((dd)); then\n      seen=1\n      continue\n    fi\n";
  out += "    if [[ $w == -- ]]; then\n      dd=1\n      continue\n    fi\n";
  out += "    if [[ $w == -?* ]]; then\n";
  // Here --format=json stays one word that already carries its value, so skip must remain 0. Only
  // the form without = makes the walk pass over the next word.
  out += "      if [[ $w != *=* ]] && " + fn + "_takes_value $cmd $w; then skip=1; fi\n";
  out += "      continue\n";
  out += "    fi\n";
  out += "    if ((!seen)); then\n";
  out += "      case \"$cmd::$w\" in\n";
  out += transition_arms(m, "        ", true);
  out += "      esac\n";
  out += "    fi\n";
  out += "    seen=1\n";
  out += "  done\n";
  out += "  cur=${words[CURRENT]}\n";
  // All handling of options sits inside this test, so after -- the function goes straight to the
  // last case.
  out += "  if ((!dd)); then\n";
  out += "    if [[ $cur == -?*=* ]]; then\n";
  // Cuts from the first = onwards, so --format=a=b gives --format.
  out += "      opt=${cur%%=*}\n";
  out += "      if " + fn + "_takes_value $cmd $opt; then\n";
  // Takes the text up to the = out of the part being matched. Otherwise the candidate json would
  // be compared with --format=js and not with js.
  out += "        compset -P '*='\n";
  out += "        " + fn + "_value $cmd $opt\n";
  out += "        return\n";
  out += "      fi\n";
  out += "    fi\n";
  out += "    opt=${words[CURRENT-1]}\n";
  // CURRENT > 2 keeps the program name from being looked up as the option before the cursor.
  out += "    if ((CURRENT > 2)) && [[ $opt == -?* ]] && " + fn + "_takes_value $cmd $opt; then\n";
  out += "      " + fn + "_value $cmd $opt\n";
  out += "      return\n";
  out += "    fi\n";
  out += "    if [[ $cur == -* ]]; then\n";
  out += "      case $cmd in\n";
  for (const CompletionNode& n : m.nodes) {
    std::vector<std::string> entries;
    for (const Candidate& c : offered_options(n)) entries.push_back(zsh_entry(c));
    if (entries.empty()) continue;
    out += "        (" + sh_quote(n.id) + ") opts=(" + joined(entries, " ") + ") ;;\n";
  }
  out += "      esac\n";
  out += "      _describe -t options 'option' opts\n";
  out += "      return\n";
  out += "    fi\n";
  out += "  fi\n";
  out += "  case $cmd in\n";
  for (const CompletionNode& n : m.nodes) {
    std::vector<std::string> steps;
    if (!n.subcommands.empty()) {
      std::vector<std::string> entries;
      for (const Candidate& c : n.subcommands) entries.push_back(zsh_entry(c));
      steps.push_back("if ((!seen)); then\n        cmds=(" + joined(entries, " ") +
                      ")\n        _describe -t commands 'command' cmds\n      fi");
    }
    if (n.positional == Fill::Files) steps.push_back("_files");
    if (n.positional == Fill::Values) {
      std::vector<std::string> entries;
      for (const Candidate& c : n.positional_values) entries.push_back(zsh_entry(c));
      steps.push_back("vals=(" + joined(entries, " ") + ")\n      _describe -t values 'value' vals");
    }
    if (steps.empty()) continue;
    out += "    (" + sh_quote(n.id) + ")\n";
    // The steps run one after another, so a node's subcommands and its positional values are
    // offered together.
    for (const std::string& s : steps) out += "      " + s + "\n";
    out += "      ;;\n";
  }
  out += "  esac\n";
  out += "}\n\n";
  // When zsh autoloads the file, the file's text runs as the function's body on first use; it must
  // then call the function it has just defined, or the first completion would offer nothing. When
  // the file is sourced, only the registration is needed.
  out += "if [[ \"$funcstack[1]\" == \"" + fn + "\" ]]; then\n";
  out += "  " + fn + " \"$@\"\n";
  out += "else\n";
  out += "  compdef " + fn + " " + m.bin + "\n";
  out += "fi\n";
  return out;
}

// ---------------------------------------------------------------- fish

std::string fish_script(const CompletionModel& m) {
  // Fish itself works out whether an option, its value or a plain argument is being completed.
  // This script therefore registers separate rules, each guarded by a condition that runs the walk
  // to learn the current node.
  std::string fn = "__" + m.fn;
  std::string out = "# fish completion for " + m.bin + "\n\n";

  out += "function " + fn + "_takes_value\n";
  out += "    switch \"$argv[1]::$argv[2]\"\n";
  std::vector<std::string> keys = all_value_keys(m, fish_quote);
  // Fish separates the patterns of one case with spaces, where bash and zsh use a bar.
  if (!keys.empty()) out += "        case " + joined(keys, " ") + "\n            return 0\n";
  out += "    end\n";
  out += "    return 1\n";
  out += "end\n\n";

  // Prints the state of the walk: the node id and whether a positional
  // value was seen there (1) or not (0).
  out += "function " + fn + "_state\n";
  // Gives the tokens of the current command that end before the cursor. The word being typed is
  // not among them, so the loop can run to the last token.
  out += "    set -l tokens (commandline -opc)\n";
  out += "    set -l cmd " + fish_quote(m.nodes.front().id) + "\n";
  out += "    set -l skip 0\n";
  out += "    set -l seen 0\n";
  out += "    set -l dd 0\n";
  out += "    for i in (seq 2 (count $tokens))\n";
  out += "        set -l w $tokens[$i]\n";
  out += "        if test $skip -eq 1\n            set skip 0\n            continue\n        end\n";
  out += "        if test $dd -eq 1\n            set seen 1\n            continue\n        end\n";
  out += "        if test \"$w\" = --\n            set dd 1\n            continue\n        end\n";
  out += "        if string match -qr -- '^-.' $w\n";
  out += "            if not string match -q -- '*=*' $w; and " + fn + "_takes_value $cmd $w\n";
  out += "                set skip 1\n";
  out += "            end\n";
  out += "            continue\n";
  out += "        end\n";
  out += "        if test $seen -eq 0\n";
  out += "            switch \"$cmd::$w\"\n";
  // Written out here because fish's case syntax differs from the arms that transition_arms makes.
  // As there, continue acts on the surrounding for loop and passes over the line that sets seen.
  for (const CompletionNode& n : m.nodes) {
    for (const auto& [word, id] : n.transitions) {
      out += "                case " + fish_quote(n.id + "::" + word) + "\n";
      out += "                    set cmd " + fish_quote(id) + "\n";
      out += "                    continue\n";
    }
  }
  out += "            end\n";
  out += "        end\n";
  out += "        set seen 1\n";
  out += "    end\n";
  // Command substitution splits the output at newlines, so the condition functions get a list:
  // state[1] is the node id and state[2] the seen flag.
  out += "    echo $cmd\n";
  out += "    echo $seen\n";
  out += "end\n\n";

  out += "function " + fn + "_at\n";
  out += "    set -l state (" + fn + "_state)\n";
  out += "    test \"$state[1]\" = \"$argv[1]\"\n";
  out += "end\n\n";
  // Stricter than the condition above: it also needs seen to be 0. The subcommand rules use it,
  // while options and positional values only need the right node.
  out += "function " + fn + "_at_start\n";
  out += "    set -l state (" + fn + "_state)\n";
  out += "    test \"$state[1]\" = \"$argv[1]\"; and test \"$state[2]\" = 0\n";
  out += "end\n\n";

  // Removes rules registered earlier for the command, so that loading the script again does not
  // pile up copies. It has to come before the rules below.
  out += "complete -c " + m.bin + " -e\n";
  for (const CompletionNode& n : m.nodes) {
    std::string at = " -n " + fish_quote(fn + "_at " + n.id);
    std::string at_start = " -n " + fish_quote(fn + "_at_start " + n.id);
    std::string base = "complete -c " + m.bin;
    for (const CompletionOption& o : n.options) {
      if (o.hidden) continue;
      std::string line = base + at;
      for (const std::string& s : o.offered) {
        // The offered spellings include their dashes but fish wants bare names: --format becomes
        // -l 'format' and -o becomes -s 'o'.
        line += s.starts_with("--") ? " -l " + fish_quote(s.substr(2)) : " -s " + fish_quote(s.substr(1));
      }
      if (!o.help.empty()) line += " -d " + fish_quote(o.help);
      if (o.takes_value) {
        if (o.fill == Fill::Files) {
          // -r demands a value and -F allows file names even where the -f rule for the node,
          // written further down, turns them off.
          line += " -r -F";
        } else if (o.fill == Fill::Values) {
          // -x combines -r with -f, so only the listed values are offered. Fish splits the -a
          // string at spaces, so one rule carries them all.
          line += " -x -a " + fish_quote(joined(words_of(o.values), " "));
        } else {
          line += " -x";
        }
      }
      out += line + "\n";
    }
    for (const Candidate& c : n.subcommands) {
      std::string line = base + at_start + " -a " + fish_quote(c.word);
      if (!c.help.empty()) line += " -d " + fish_quote(c.help);
      out += line + "\n";
    }
    // A rule with -f and no candidates turns file names off in this node. Where a path positional
    // exists, fish's default file completion is left on.
    if (n.positional != Fill::Files) out += base + at + " -f\n";
    for (const Candidate& c : n.positional_values) {
      std::string line = base + at + " -f -a " + fish_quote(c.word);
      if (!c.help.empty()) line += " -d " + fish_quote(c.help);
      out += line + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------- elvish

std::string elvish_script(const CompletionModel& m) {
  // Writes a list of pairs, word then help. An empty help is kept as '', so the script can read
  // $p[1] without checking the length.
  auto pair_list = [](const std::vector<Candidate>& cs) {
    std::vector<std::string> items;
    for (const Candidate& c : cs)
      items.push_back("[" + elvish_quote(c.word) + " " + elvish_quote(c.help) + "]");
    return "[" + joined(items, " ") + "]";
  };
  std::string out = "# elvish completion for " + m.bin + "\n\nuse str\n\n";
  out += "set edit:completion:arg-completer[" + elvish_quote(m.bin) + "] = {|@words|\n";

  // One list for each map in the script. The maps next, takes, values and files are keyed by node
  // id and word; opts, subs, posvalues and posfiles by the node id alone.
  std::vector<std::string> next, takes, values, files, opts, subs, posvalues, posfiles;
  for (const CompletionNode& n : m.nodes) {
    for (const auto& [word, id] : n.transitions) {
      next.push_back("&" + elvish_quote(n.id + "::" + word) + "=" + elvish_quote(id));
    }
    for (const CompletionOption& o : n.options) {
      if (!o.takes_value) continue;
      for (const std::string& k : value_keys(n, o)) {
        // Every key goes into takes, and into files or values as well when there is something to
        // fill. A free-text option is found in takes alone, so the script enters the value branch
        // and offers nothing.
        takes.push_back("&" + elvish_quote(k) + "=$true");
        if (o.fill == Fill::Files) files.push_back("&" + elvish_quote(k) + "=$true");
        if (o.fill == Fill::Values) values.push_back("&" + elvish_quote(k) + "=" + pair_list(o.values));
      }
    }
    std::vector<Candidate> offered = offered_options(n);
    if (!offered.empty()) opts.push_back("&" + elvish_quote(n.id) + "=" + pair_list(offered));
    if (!n.subcommands.empty()) subs.push_back("&" + elvish_quote(n.id) + "=" + pair_list(n.subcommands));
    if (n.positional == Fill::Values)
      posvalues.push_back("&" + elvish_quote(n.id) + "=" + pair_list(n.positional_values));
    if (n.positional == Fill::Files) posfiles.push_back("&" + elvish_quote(n.id) + "=$true");
  }
  auto map = [](const std::vector<std::string>& entries) {
    // An empty map is written [&] in elvish; plain brackets would make an empty list.
    if (entries.empty()) return std::string("[&]");
    return "[\n        " + joined(entries, "\n        ") + "\n    ]";
  };
  out += "    var next = " + map(next) + "\n";
  out += "    var takes = " + map(takes) + "\n";
  out += "    var values = " + map(values) + "\n";
  out += "    var files = " + map(files) + "\n";
  out += "    var opts = " + map(opts) + "\n";
  out += "    var subs = " + map(subs) + "\n";
  out += "    var posvalues = " + map(posvalues) + "\n";
  out += "    var posfiles = " + map(posfiles) + "\n";
  // The help text changes only what is displayed: json with the help Compact is listed as json
  // (Compact), but json is what gets inserted.
  out += R"(    var offer = {|pairs|
        for p $pairs {
            if (eq $p[1] '') {
                edit:complex-candidate $p[0]
            } else {
                edit:complex-candidate $p[0] &display=$p[0]' ('$p[1]')'
            }
        }
    }
)";
  out += "    var cmd = " + elvish_quote(m.nodes.front().id) + "\n";
  // $words starts with the program and ends with the word under the cursor. The slice excludes its
  // upper bound, so with four words the loop sees indices 1 and 2. prev is set only when there are
  // more than two words, because with two the word before the cursor is the program.
  out += R"(    var skip = $false
    var seen = $false
    var dd = $false
    var n = (count $words)
    for w $words[1..(- $n 1)] {
        if $skip {
            set skip = $false
            continue
        }
        if $dd {
            set seen = $true
            continue
        }
        if (eq $w --) {
            set dd = $true
            continue
        }
        if (and (str:has-prefix $w -) (!=s $w -)) {
            if (and (not (str:contains $w =)) (has-key $takes $cmd'::'$w)) {
                set skip = $true
            }
            continue
        }
        if (and (not $seen) (has-key $next $cmd'::'$w)) {
            set cmd = $next[$cmd'::'$w]
            continue
        }
        set seen = $true
    }
    var cur = $words[-1]
    var prev = ''
    if (> $n 2) {
        set prev = $words[-2]
    }
    if (and (not $dd) (has-key $takes $cmd'::'$prev)) {
        if (has-key $values $cmd'::'$prev) {
            $offer $values[$cmd'::'$prev]
        } elif (has-key $files $cmd'::'$prev) {
            edit:complete-filename $cur
        }
    } elif (and (not $dd) (str:has-prefix $cur -)) {
        if (has-key $opts $cmd) {
            $offer $opts[$cmd]
        }
    } else {
        if (and (not $seen) (has-key $subs $cmd)) {
            $offer $subs[$cmd]
        }
        if (has-key $posvalues $cmd) {
            $offer $posvalues[$cmd]
        }
        if (has-key $posfiles $cmd) {
            edit:complete-filename $cur
        }
    }
}
)";
  return out;
}

// ---------------------------------------------------------------- PowerShell

std::string powershell_script(const CompletionModel& m) {
  // The help becomes the tooltip of a CompletionResult, which must not be empty, so the word
  // stands in for missing help. [ordered] keeps the candidates in model order, which a plain
  // hashtable would not.
  auto ordered = [](const std::vector<Candidate>& cs) {
    std::vector<std::string> items;
    for (const Candidate& c : cs)
      items.push_back(ps_quote(c.word) + " = " + ps_quote(c.help.empty() ? c.word : c.help));
    return "[ordered]@{ " + joined(items, "; ") + " }";
  };
  std::vector<std::string> next, takes, values, opts, subs, posvalues;
  for (const CompletionNode& n : m.nodes) {
    // These keys lead the walk from one node to the next, looked up as "$cmd::$w" just like the
    // patterns in the other scripts.
    for (const auto& [word, id] : n.transitions)
      next.push_back(ps_quote(n.id + "::" + word) + " = " + ps_quote(id));
    for (const CompletionOption& o : n.options) {
      if (!o.takes_value) continue;
      for (const std::string& k : value_keys(n, o)) {
        takes.push_back(ps_quote(k) + " = " + ps_quote(o.fill == Fill::Files ? "files" : "value"));
        if (o.fill == Fill::Values) values.push_back(ps_quote(k) + " = " + ordered(o.values));
      }
    }
    std::vector<Candidate> offered = offered_options(n);
    if (!offered.empty()) opts.push_back(ps_quote(n.id) + " = " + ordered(offered));
    if (!n.subcommands.empty()) subs.push_back(ps_quote(n.id) + " = " + ordered(n.subcommands));
    if (n.positional == Fill::Values)
      posvalues.push_back(ps_quote(n.id) + " = " + ordered(n.positional_values));
  }
  auto table = [](const std::vector<std::string>& entries) {
    if (entries.empty()) return std::string("@{}");
    // Line breaks separate the entries of a hashtable, so none are written between them here; the
    // one-line form in ordered needs semicolons.
    return "@{\n        " + joined(entries, "\n        ") + "\n    }";
  };
  // Files are left to PowerShell: when the completer offers nothing, it
  // completes paths itself.
  std::string out = "# PowerShell completion for " + m.bin + "\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + ps_quote(m.bin) + " -ScriptBlock {\n";
  // With -Native, PowerShell passes these three in this order: the word being completed, the
  // syntax tree of the command and the cursor position.
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $next = " + table(next) + "\n";
  out += "    $takes = " + table(takes) + "\n";
  out += "    $values = " + table(values) + "\n";
  out += "    $opts = " + table(opts) + "\n";
  out += "    $subs = " + table(subs) + "\n";
  out += "    $posValues = " + table(posvalues) + "\n\n";
  out += "    $cmd = " + ps_quote(m.nodes.front().id) + "\n";
  // Elements that start at or after the cursor are left out, then the last one if it is the word
  // being typed, because the walk wants finished words only. For app project ne with the cursor at
  // the end, the words become app and project, and prev is project. Skipping index 0 and testing
  // for more than one word keep the program out of both. The last line keeps only candidates that
  // begin with the typed text, since the block has to do that filtering itself.
  out += R"PS(    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $cursorPosition) { break }
        $words += $element.ToString()
    }
    if ($wordToComplete -ne '' -and $words.Count -gt 0 -and $words[-1] -eq $wordToComplete) {
        $words = @($words | Select-Object -First ($words.Count - 1))
    }
    $skip = $false
    $seen = $false
    $dd = $false
    for ($i = 1; $i -lt $words.Count; $i++) {
        $w = $words[$i]
        if ($skip) { $skip = $false; continue }
        if ($dd) { $seen = $true; continue }
        if ($w -eq '--') { $dd = $true; continue }
        if ($w.StartsWith('-') -and $w -ne '-') {
            if (-not $w.Contains('=') -and $takes.ContainsKey("$cmd::$w")) { $skip = $true }
            continue
        }
        if (-not $seen -and $next.ContainsKey("$cmd::$w")) {
            $cmd = $next["$cmd::$w"]
            continue
        }
        $seen = $true
    }
    $prev = ''
    if ($words.Count -gt 1) { $prev = $words[-1] }
    $results = @()
    if (-not $dd -and $takes.ContainsKey("$cmd::$prev")) {
        if ($values.ContainsKey("$cmd::$prev")) {
            foreach ($entry in $values["$cmd::$prev"].GetEnumerator()) {
                $results += [System.Management.Automation.CompletionResult]::new($entry.Key, $entry.Key, 'ParameterValue', $entry.Value)
            }
        }
    } elseif (-not $dd -and $wordToComplete.StartsWith('-')) {
        if ($opts.ContainsKey($cmd)) {
            foreach ($entry in $opts[$cmd].GetEnumerator()) {
                $results += [System.Management.Automation.CompletionResult]::new($entry.Key, $entry.Key, 'ParameterName', $entry.Value)
            }
        }
    } else {
        if (-not $seen -and $subs.ContainsKey($cmd)) {
            foreach ($entry in $subs[$cmd].GetEnumerator()) {
                $results += [System.Management.Automation.CompletionResult]::new($entry.Key, $entry.Key, 'ParameterValue', $entry.Value)
            }
        }
        if ($posValues.ContainsKey($cmd)) {
            foreach ($entry in $posValues[$cmd].GetEnumerator()) {
                $results += [System.Management.Automation.CompletionResult]::new($entry.Key, $entry.Key, 'ParameterValue', $entry.Value)
            }
        }
    }
    $results | Where-Object { $_.CompletionText -like "$wordToComplete*" }
}
)PS";
  return out;
}

}  // namespace corvantile::cmdline
