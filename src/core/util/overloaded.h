#pragma once

// One callable made of several lambdas, for std::visit over a variant:
// std::visit(Overloaded{[](const A&) {…}, [](const B&) {…}}, v).

namespace corvantile {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace corvantile
