// Command lines: one word per line of the input (a NUL byte also ends a
// word), parsed against the program's definition and, when that succeeds,
// turned into the command records.

#include <string>
#include <vector>

#include "cli/args/definition.h"
#include "cli/args/records.h"
#include "cli/cmdline/parse.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  static const cmdline::Command root = args::build_cli_command();
  std::vector<std::string> words;
  std::string word;
  for (const char c : fuzz::as_text(data, size)) {
    if (c == '\n' || c == '\0') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  auto matches = cmdline::parse(root, words);
  if (matches) (void)args::cli_from_matches(*matches);
  return 0;
}
