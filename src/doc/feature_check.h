#pragma once

// Whether a feature's parameters can be built at all, decided before any
// geometry is touched. The kernel repeats some of these bounds in its own
// words; the texts here are the document's.

#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::feature {

// Nothing, or DocError Invalid with the first failing check's message.
doc::DocResult<void> check_feature(const doc::Feature& f);

// "a pattern's spacing or angle isn't zero".
doc::DocError err_pattern_step_zero();

}  // namespace corvantile::feature
