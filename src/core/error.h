#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvantile::core {

// The kinds of the conversion core's one error type, in their fixed order:
// the position is the kind number front ends see.
enum class CoreErrorKind : std::uint8_t {
  SvgParse,
  SvgEmpty,
  DxfParse,
  NothingSelected,
  SvgNoClosedProfiles,
  NoSuchObject,
  InvalidOption,
  MeshParse,
  MeshEmpty,
  MeshNotWatertight,
  Unsupported,
  Cancelled,
  Io,
};

// An error of the conversion core. `text` holds the payload of the kinds that
// carry one text (the reader's message, the option problem, the ids and
// layers, `wanted` of NoSuchObject, the system error's text for Io);
// `available` is NoSuchObject's second text; the two counts are
// MeshNotWatertight's. SvgEmpty, SvgNoClosedProfiles and MeshEmpty have a
// fixed message for the case they are named after; where the same kind
// arises for another reason (a depth of 0, a cut beside the part, a scale
// that leaves no triangle), `text` says what happened instead.
struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Io;
  std::string text;
  std::string available;
  std::uint64_t open_edges = 0;
  std::uint64_t nonmanifold_edges = 0;
  // What the user may do about it, shown in parentheses after the message
  // (MeshNotWatertight and Unsupported); options are named by their flags,
  // which a front end may word for the command that ran. Empty for none.
  std::string advice;
  // What the input holds or what happened, where the kind's fixed message
  // (SvgEmpty, SvgNoClosedProfiles) doesn't say it; shown in parentheses
  // after that message. Empty for none.
  std::string note;

  static CoreError svg_parse(std::string msg) { return make(CoreErrorKind::SvgParse, std::move(msg)); }
  static CoreError svg_empty(std::string why = {}) { return make(CoreErrorKind::SvgEmpty, std::move(why)); }
  static CoreError dxf_parse(std::string msg) { return make(CoreErrorKind::DxfParse, std::move(msg)); }
  static CoreError nothing_selected(std::string found) {
    return make(CoreErrorKind::NothingSelected, std::move(found));
  }
  static CoreError svg_no_closed_profiles(std::string why = {}) {
    return make(CoreErrorKind::SvgNoClosedProfiles, std::move(why));
  }
  static CoreError no_such_object(std::string wanted, std::string available) {
    return make(CoreErrorKind::NoSuchObject, std::move(wanted), std::move(available));
  }
  static CoreError invalid_option(std::string msg) {
    return make(CoreErrorKind::InvalidOption, std::move(msg));
  }
  static CoreError mesh_parse(std::string msg) { return make(CoreErrorKind::MeshParse, std::move(msg)); }
  static CoreError mesh_empty(std::string why = {}) { return make(CoreErrorKind::MeshEmpty, std::move(why)); }
  static CoreError mesh_not_watertight(std::uint64_t open, std::uint64_t nonmanifold) {
    CoreError e = make(CoreErrorKind::MeshNotWatertight);
    e.open_edges = open;
    e.nonmanifold_edges = nonmanifold;
    e.advice = "try --repair, or --surface-body for a surface body";
    return e;
  }
  static CoreError unsupported(std::string what, std::string advice = {}) {
    CoreError e = make(CoreErrorKind::Unsupported, std::move(what));
    e.advice = std::move(advice);
    return e;
  }
  static CoreError cancelled() { return make(CoreErrorKind::Cancelled); }
  // This error with `n` as its note.
  CoreError with_note(std::string n) && {
    note = std::move(n);
    return std::move(*this);
  }
  // An I/O error with the operating system's own text.
  static CoreError io(std::string system_text) { return make(CoreErrorKind::Io, std::move(system_text)); }
  static CoreError io(const std::error_code& ec) { return io(ec.message()); }

 private:
  static CoreError make(CoreErrorKind k, std::string t = {}, std::string a = {}) {
    CoreError e;
    e.kind = k;
    e.text = std::move(t);
    e.available = std::move(a);
    return e;
  }
};

// The user message of a core error.
std::string display_core_error(const CoreError& e);

// An advice or note text with each option it names by its flag ("--repair",
// "--decimate 0.25": a number right after the flag is its value) replaced by
// word(name, flag and value), where name is the flag without its dashes.
std::string reword_flags(
    std::string_view text,
    const std::function<std::string(std::string_view name, std::string_view flag)>& word);

template <typename T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace corvantile::core
