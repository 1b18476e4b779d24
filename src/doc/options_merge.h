#pragma once

// Partial option JSON applied to whole option sets: the patch is merged into
// the set's JSON form key by key and the result read back, which is what
// validates it.

#include "core/options/options.h"
#include "core/options/value_read.h"
#include "doc/doc_error.h"

namespace corvantile::options {

using value_read::Json;

// Deep merge: where both are objects the patch's keys merge into the
// target's; anywhere else (arrays, null, scalars) the patch replaces the
// target whole. Iterative, so any depth of nesting is safe.
void merge_json(Json& target, const Json& patch);

// The option set with the patch merged into its JSON form, read back;
// Invalid "bad options JSON: {reader message}" when the result doesn't read.
doc::DocResult<OptionsJson> merge_options(const OptionsJson& options, const Json& patch);

// JSON equality that also tells integers from floats (1 and 1.0 differ).
bool same_json(const Json& a, const Json& b);

}  // namespace corvantile::options
