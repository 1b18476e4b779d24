// ASCII DXF drawings through the DXF reader: pairs, sections, block inserts
// and the mapping of entities to raw paths, with the default options. The
// profile clean-up after it reads no bytes and is left out: it would take
// most of each run.

#include "core/vector/dxf_read.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const options::VectorOptions defaults;
  (void)dxf_read::read_dxf(fuzz::as_text(data, size), defaults);
  return 0;
}
