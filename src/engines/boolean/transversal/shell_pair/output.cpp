/*
 * Turns the faces a boolean leaves over into a solid. The shell is first described on standard
 * error when debugging is on, then its faces are grouped into connected components by a flood fill
 * over face adjacency. Each component has to pass the solid-shell check, and the shell as a whole
 * must have no singular vertex, before the components become the solid. Either failure is returned
 * as a rejected output shell with the operation's name.
 */
#include <cstdio>
#include <string>

#include "core/util/numfmt.h"
#include "engines/boolean/boolean.h"
#include "engines/boolean/transversal/shell_pair/trace.h"

namespace corvantile::boolean {

namespace {

using brep_core::Vec3;

std::string point_text(const std::optional<Vec3>& p) {
  if (!p) return "None";
  return "Some(Point3 [" + numfmt::shortest_float(p->x) + ", " + numfmt::shortest_float(p->y) + ", " +
         numfmt::shortest_float(p->z) + "])";
}

void dump(std::string_view operation, const brep_core::KShell& shell) {
  std::string out = "debug solid: " + std::string(operation) + ": " + std::to_string(shell.size()) +
                    " face(s), condition " +
                    std::string(brep_core::condition_name(brep_core::shell_condition(shell))) + "\n";
  const auto loops = brep_core::boundary_loops(shell);
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const auto& loop = loops[i];
    std::optional<Vec3> first;
    std::optional<Vec3> last;
    if (!loop.empty()) {
      first = loop.front().start().read();
      // On a closed loop the last edge ends where the first begins, so its start is printed
      // instead: a loop A-B-C-D-A reads "from A to D", not "from A to A".
      last =
          loop.back().end() == loop.front().start() ? loop.back().start().read() : loop.back().end().read();
    }
    out += "  open loop " + std::to_string(i) + ": " + std::to_string(loop.size()) + " edge(s), from " +
           point_text(first) + " to " + point_text(last) + "\n";
  }
  for (std::size_t i = 0; i < shell.size(); ++i) {
    const auto walls = brep_core::boundaries(shell[i]);
    // Edge counts per boundary: a face with a four-edge outline and a one-edge hole prints "[4,
    // 1]".
    std::string counts = "[";
    for (std::size_t k = 0; k < walls.size(); ++k)
      counts += (k ? ", " : "") + std::to_string(walls[k].size());
    counts += "]";
    std::optional<Vec3> at;
    if (!walls.empty() && !walls.front().empty()) at = walls.front().front().start().read();
    out += "  face " + std::to_string(i) + ": loops " + counts + ", at " + point_text(at) + "\n";
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::expected<brep_core::KSolid, BooleanError> output_solid(std::string_view operation,
                                                            brep_core::KShell shell) {
  // Comes before the checks, so a shell that is then rejected has been described too.
  if (debug_enabled()) dump(operation, shell);
  const auto adjacency = brep_core::face_adjacency(shell);
  // True for a face that has at least one edge and is not yet in a component. Faces without edges
  // start out false, so they end up in no component.
  std::vector<bool> held(shell.size(), false);
  for (std::size_t f = 0; f < shell.size(); ++f)
    for (const auto& w : shell[f].wires) held[f] = held[f] || !w.empty();
  std::vector<brep_core::KShell> components;
  for (std::size_t f = 0; f < shell.size(); ++f) {
    if (!held[f]) continue;
    brep_core::KShell component;
    std::vector<std::size_t> stack{f};
    while (!stack.empty()) {
      const std::size_t g = stack.back();
      stack.pop_back();
      // A face can be pushed by several neighbours before it is popped; clearing its flag at the
      // first pop keeps it from being added twice.
      if (!held[g]) continue;
      held[g] = false;
      component.push_back(shell[g]);
      for (std::size_t h : adjacency[g]) stack.push_back(h);
    }
    components.push_back(std::move(component));
  }
  for (const auto& c : components)
    if (auto defect = brep_core::check_solid_shell(c))
      return std::unexpected(BooleanError{
          .kind = BooleanError::Kind::OutputShellRejected, .operation = operation, .defect = *defect});
  // Parts that meet at a vertex alone (two bodies touching at a point) make
  // no solid whose skins each bound their own part. A shell that is one part
  // holding all its faces has been looked at already: the part's check
  // above finds a singular vertex from the same faces, in another order,
  // which the finding doesn't depend on.
  const bool one_part = components.size() == 1 && components.front().size() == shell.size();
  if (!one_part && brep_core::has_singular_vertex(shell))
    return std::unexpected(BooleanError{.kind = BooleanError::Kind::OutputShellRejected,
                                        .operation = operation,
                                        .defect = brep_core::ShellDefect::NotManifold});
  // Faces without edges are dropped here; a shell made of nothing else gives a solid with no
  // components.
  return brep_core::KSolid{std::move(components)};
}

}  // namespace corvantile::boolean
