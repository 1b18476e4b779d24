#pragma once

// For adapters and test code that hold OpenCASCADE shapes themselves.
#include <TopoDS_Shape.hxx>

#include "engines/brep_core/occt_bridge.h"

namespace corvantile::brep_core {

struct OcctShape::Impl {
  TopoDS_Shape shape;
};

inline OcctShape wrap_shape(const TopoDS_Shape& s) {
  return OcctShape(std::make_shared<const OcctShape::Impl>(OcctShape::Impl{s}));
}
inline const TopoDS_Shape& occt_shape(const OcctShape& s) {
  return s.impl().shape;
}

}  // namespace corvantile::brep_core
