#pragma once

// The B-rep kernel's solids as OpenCASCADE shapes, for the adapters above the
// kernel that hand solids to engines working on such shapes. Include it from
// adapter .cpp files only.
#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include <exception>
#include <string>
#include <utility>

#include "kernel/brep.h"

namespace corvantile::brep {

// The solid's shape: a TopoDS_Solid, or a null shape for a solid without
// shells.
const TopoDS_Shape& platform_shape(const Solid& solid);

// One solid of every shell of `shape` (a solid, a compound of solids, a shell
// or a null shape), in the order the shape holds them, each face keeping its
// orientation as the shape sees it. A shape without shells gives a solid
// without shells.
Result<Solid> solid_of_platform(const TopoDS_Shape& shape);

// Takes the platform's message printers away from standard output (once per
// process) and keeps heap slack for the mesher; every adapter calls it
// before its first platform call.
void silence_platform();

// Runs `f` (which returns a Result) after `silence_platform` and turns any
// exception of the platform into an error text: the exception's message, or
// "panic" when it carries none.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  silence_platform();
  std::string text;
  try {
    return f();
  } catch (const Standard_Failure& e) {
    const char* m = e.GetMessageString();
    text = m != nullptr ? m : "";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  if (text.empty()) text = "panic";
  return std::unexpected(std::move(text));
}

}  // namespace corvantile::brep
