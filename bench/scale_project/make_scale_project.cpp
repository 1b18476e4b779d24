// Writes the project of tests/doc/scale_fixtures.h to a file, for the
// whole-process timings of bench/project_scale.sh:
//
//   make_scale_project OUT.corvantile [NODES]   (NODES: 100000 unless given)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "doc/project.h"
#include "scale_fixtures.h"

// Builds the fixture project in memory, packs it as an archive and writes that to the named path,
// exiting with 2 for bad arguments and 1 when packing or writing fails.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT.corvantile [NODES]\n", argv[0]);
    return 2;
  }
  const std::uint64_t nodes = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 100'000;
  // strtoull returns 0 for text that doesn't start with a number, so such text is refused here
  // too.
  if (nodes == 0) {
    std::fprintf(stderr, "NODES must be a positive number\n");
    return 2;
  }
  const auto archive = corvantile::project::project_archive(corvantile::scale_fixtures::scale_project(nodes));
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(archive->data(), static_cast<std::streamsize>(archive->size()));
  // Closing flushes, so the test below also catches a failed open or flush.
  out.close();
  if (!out) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
