#pragma once

#include "core/error.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"

// Vector export: the one door through which a finished sketch becomes the
// bytes of a DXF, SVG or SVGZ file.
namespace corvantile::vector {

// The result of the sketch writers: the `name` option as given (empty when
// unset), the whole file, and a copy of the sketch's report with
// `output_entities` set and the writer's notes appended.
using VectorOutput = core::ConversionOutput;

// Writes the sketch in the `format` of the options: DXF (R2000 or R12), SVG,
// or SVG wrapped in one gzip member (SVGZ). Fails with Cancelled when the
// calling thread's progress reporter asked to stop while the DXF writer ran
// (no partial file is handed back), and with Io when the compressor cannot
// get memory.
core::CoreResult<VectorOutput> write_vector(const geom2d::VectorSketch& sketch,
                                            const options::VectorOptions& options);

}  // namespace corvantile::vector
