#pragma once

#include <expected>

#include "core/options/options.h"
#include "core/options/options_json.h"
#include "doc/doc_error.h"

// Option sets as the project document takes them: read from JSON and
// checked before they are stored, failing with document errors.
namespace corvantile::options {

// Reads an option set; a failure is a DocError of kind Invalid with the
// text "bad options JSON: " and the reader's message. An option set that
// holds a number that is not finite (possible only in a value built in code)
// is refused the same way, with the text of `check_finite`.
doc::DocResult<OptionsJson> options_from_value(const Json& value);

// Refuses an option set holding a number that its JSON form could not carry
// back (see `non_finite_problem`), as a DocError of kind Invalid.
std::expected<void, doc::DocError> check_finite(const OptionsJson& options);

}  // namespace corvantile::options
