/*
 * Stores and hands out the results of a parse as a list of arguments searched by id, plus at most
 * one nested level for a subcommand. The parser fills a level through record and set_subcommand;
 * readers then look values up or move them out, which removes them.
 */
#include "cli/cmdline/matches.h"

#include "core/util/fatal.h"

namespace corvantile::cmdline {

void internal_error(const std::string& message, std::source_location where) {
  fatal::fail(message, where);
}

Matches::Matches(const Matches& other)
    : args_(other.args_),
      sub_name_(other.sub_name_),
      sub_(other.sub_ ? std::make_unique<Matches>(*other.sub_) : nullptr) {}

Matches& Matches::operator=(const Matches& other) {
  if (this != &other) {
    // Copying first leaves this object unchanged if the copy throws, and keeps other readable even
    // when it is nested inside this one.
    Matches copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const MatchedArg* Matches::get(std::string_view id) const {
  for (const MatchedArg& m : args_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

MatchedArg* Matches::get_mut(std::string_view id) {
  for (MatchedArg& m : args_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

bool Matches::given(std::string_view id) const {
  const MatchedArg* m = get(id);
  return m && m->source == ValueSource::CommandLine;
}

std::optional<std::string_view> Matches::subcommand_name() const {
  if (!sub_) return std::nullopt;
  // The view points into sub_name_, so it must not be used after the subcommand is taken or
  // replaced.
  return std::string_view(sub_name_);
}

std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
  if (!sub_) return std::nullopt;
  std::pair<std::string, Matches> out{std::move(sub_name_), std::move(*sub_)};
  sub_.reset();
  sub_name_.clear();
  return out;
}

MatchedArg& Matches::record(std::string id, ValueSource source) {
  args_.push_back({std::move(id), source, {}});
  // The reference is valid only until the next record or take, as either may move the entries.
  return args_.back();
}

void Matches::set_subcommand(std::string name, Matches matches) {
  sub_name_ = std::move(name);
  sub_ = std::make_unique<Matches>(std::move(matches));
}

std::optional<std::vector<Value>> Matches::take_values(std::string_view id) {
  for (auto it = args_.begin(); it != args_.end(); ++it) {
    if (it->id == id) {
      std::vector<Value> vals = std::move(it->values);
      // A second take of the same id finds nothing, unless it was recorded twice.
      args_.erase(it);
      return vals;
    }
  }
  return std::nullopt;
}

}  // namespace corvantile::cmdline
