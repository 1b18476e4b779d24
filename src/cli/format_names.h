#pragma once

// The names of the input formats, in one table: the "kind" of the JSON
// reports ("threemf"), the format of the usage events ("3mf") and the name
// shown in the text of an analysis ("3MF").

#include <string_view>

#include "core/formats.h"

namespace corvantile::format_names {

struct InputFormatNames {
  std::string_view kind;
  std::string_view event;
  std::string_view display;
};

const InputFormatNames& of(core::InputFormat format);

}  // namespace corvantile::format_names
