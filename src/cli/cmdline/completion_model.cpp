/*
 * Flattens a command tree into the node list that the script writers read. build_completion_model
 * derives the identifier prefix from the program name, then add_node recurses depth first, with
 * one shared ancestors stack so that each node also gets the inherited global options. Each
 * command with subcommands gets an extra help node after its children.
 */
#include "cli/cmdline/completion_model.h"

namespace corvantile::cmdline {

namespace {

std::vector<Candidate> candidates(const ValueParser& p) {
  std::vector<Candidate> out;
  for (const PossibleValue& v : p.values) out.push_back({v.name, v.help});
  return out;
}

Fill fill_for(const ValueParser& p) {
  switch (p.kind) {
    case ValueKind::Path:
      return Fill::Files;
    case ValueKind::Enum:
      return Fill::Values;
    default:
      return Fill::Nothing;
  }
}

CompletionOption option_for(const Arg& a) {
  CompletionOption o;
  if (!a.long_name.empty()) o.offered.push_back("--" + a.long_name);
  if (a.short_name != 0) o.offered.push_back("-" + std::string(1, a.short_name));
  o.spelled = o.offered;
  // Every alias is added, visible or not, so a script still recognises an alias it does not offer.
  for (const LongAlias& al : a.long_aliases) o.spelled.push_back("--" + al.name);
  o.help = a.help;
  o.takes_value = a.takes_value();
  if (o.takes_value) {
    o.fill = fill_for(a.parser);
    if (o.fill == Fill::Values) o.values = candidates(a.parser);
  }
  o.hidden = a.hidden;
  return o;
}

CompletionOption builtin_flag(std::string long_name, char short_name, std::string help) {
  CompletionOption o;
  o.offered = {"--" + long_name, "-" + std::string(1, short_name)};
  o.spelled = o.offered;
  o.help = std::move(help);
  return o;
}

void add_node(CompletionModel& m, std::vector<const Command*>& ancestors, const Command& cmd,
              std::vector<std::string> path) {
  CompletionNode node;
  node.path = path;
  node.id = m.fn;
  // Starts at 1 because path[0] is the program, already present as m.fn. For my-app with the
  // subcommand add-item the id is my_app__add_item.
  for (std::size_t i = 1; i < path.size(); ++i) {
    node.id += "__";
    for (char c : path[i]) node.id += (c == '-' ? '_' : c);
  }
  for (const Arg* a : effective_args(ancestors, cmd)) {
    if (a->positional()) {
      if (a->hidden) continue;
      Fill f = fill_for(a->parser);
      // Files win over values wherever they stand; among enumerated positionals the first one
      // supplies the words.
      if (f == Fill::Files) {
        node.positional = Fill::Files;
      } else if (f == Fill::Values && node.positional == Fill::Nothing) {
        node.positional = Fill::Values;
        node.positional_values = candidates(a->parser);
      }
      continue;
    }
    node.options.push_back(option_for(*a));
  }
  node.options.push_back(builtin_flag("help", 'h', "Print help"));
  if (cmd.version) node.options.push_back(builtin_flag("version", 'V', "Print version"));

  // An index is kept, not a reference, because the recursion below grows m.nodes and may move its
  // elements.
  std::size_t index = m.nodes.size();
  m.nodes.push_back(std::move(node));
  if (cmd.subcommands.empty()) return;

  std::vector<std::pair<std::string, std::string>> transitions;
  std::vector<Candidate> offered;
  ancestors.push_back(&cmd);
  for (const Command& sub : cmd.subcommands) {
    std::vector<std::string> sub_path = path;
    sub_path.push_back(sub.name);
    // add_node pushes its own node before those of its children, so the current size is the
    // child's index.
    std::size_t child = m.nodes.size();
    add_node(m, ancestors, sub, sub_path);
    const std::string& child_id = m.nodes[child].id;
    transitions.emplace_back(sub.name, child_id);
    for (const CommandAlias& al : sub.aliases) transitions.emplace_back(al.name, child_id);
    offered.push_back({sub.name, sub.about});
  }
  ancestors.pop_back();

  // The help subcommand completes the names of its siblings.
  CompletionNode help;
  help.path = path;
  help.path.push_back("help");
  help.id = m.nodes[index].id + "__help";
  help.positional = Fill::Values;
  // Copied before "help" joins the list, so the help node does not offer itself.
  help.positional_values = offered;
  transitions.emplace_back("help", help.id);
  offered.push_back({"help", std::string(kHelpCommandAbout)});
  m.nodes.push_back(std::move(help));

  m.nodes[index].subcommands = std::move(offered);
  m.nodes[index].transitions = std::move(transitions);
}

}  // namespace

CompletionModel build_completion_model(const Command& root, std::string_view bin) {
  CompletionModel m;
  m.bin = std::string(bin);
  for (char c : bin) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    m.fn += ok ? c : '_';
  }
  if (m.fn.empty()) m.fn = "_";
  std::vector<const Command*> ancestors;
  add_node(m, ancestors, root, {std::string(bin)});
  return m;
}

}  // namespace corvantile::cmdline
