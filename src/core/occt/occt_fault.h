#pragma once

// OpenCASCADE's exceptions for the solid stack's guard: include it only from
// the .cpp files that cross to OpenCASCADE (the B-rep adapter and the
// engines' bridge); the targets that build them have its headers.
#include <Standard_Failure.hxx>
#include <Standard_Type.hxx>
#include <string>

#include "core/model/solid_error.h"

namespace corvantile::occt_fault {

// The text of the exception being handled: an OpenCASCADE failure's message,
// or its type's name when it carries none ("Standard_NullObject"); anything
// else as `solid_error::caught_text` tells it. Only inside a catch block; the
// guards take it as `solid_error::guarded<occt_fault::Describer>`.
struct Describer {
  static std::string text() {
    try {
      throw;
    } catch (const Standard_Failure& e) {
      const char* m = e.GetMessageString();
      if (m != nullptr && *m != '\0') return m;
      const Handle(Standard_Type)& type = e.DynamicType();
      return type.IsNull() ? std::string("panic") : std::string(type->Name());
    } catch (...) {
      return solid_error::caught_text();
    }
  }
};

}  // namespace corvantile::occt_fault
