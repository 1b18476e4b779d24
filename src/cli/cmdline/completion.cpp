/*
 * Maps each shell to its name and back, offers the names as an enumerated value, and generates a
 * script in two steps: build_completion_model turns the command tree into a shell-independent
 * model, then the writer for the chosen shell renders it as text.
 */
#include "cli/cmdline/completion.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmdline/completion_scripts.h"

namespace corvantile::cmdline {

namespace {

// Indexed by the numeric value of Shell, so the order must follow the enum: Shell::Fish is 2 and
// finds "fish" at index 2.
constexpr std::array<std::string_view, 5> kShellNames = {"bash", "elvish", "fish", "powershell", "zsh"};

}  // namespace

std::string_view shell_name(Shell shell) {
  return kShellNames[static_cast<std::size_t>(shell)];
}

std::optional<Shell> shell_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kShellNames.size(); ++i) {
    if (kShellNames[i] == name) return static_cast<Shell>(i);
  }
  return std::nullopt;
}

ValueParser shell_value_parser() {
  std::vector<PossibleValue> values;
  for (std::string_view n : kShellNames) values.push_back({std::string(n), {}, {}});
  return ValueParser::enumeration("Shell", std::move(values));
}

std::string generate_completions(Shell shell, const Command& root, std::string_view bin) {
  CompletionModel model = build_completion_model(root, bin);
  switch (shell) {
    case Shell::Bash:
      return bash_script(model);
    case Shell::Elvish:
      return elvish_script(model);
    case Shell::Fish:
      return fish_script(model);
    case Shell::PowerShell:
      return powershell_script(model);
    case Shell::Zsh:
      return zsh_script(model);
  }
  return {};
}

}  // namespace corvantile::cmdline
