#pragma once

// The conversion pipelines as the command line calls them, one function per
// pipeline. A pipeline whose subsystem this build does not have yet answers
// with an "unsupported" error here, in this one place.

#include <string_view>

#include "cli/cli_error.h"
#include "cli/output.h"
#include "core/formats.h"
#include "core/options/options.h"

namespace corvantile::pipelines {

// Vector art (SVG or DXF) read, cleaned and written as a sketch in the
// options' format.
cli_error::Result<output::ExportOutput> vector_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                         const options::VectorOptions& options);

}  // namespace corvantile::pipelines
