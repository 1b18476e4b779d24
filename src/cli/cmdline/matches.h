#pragma once

// What a parse yields: per argument id its values and where they came from,
// in the order the parser recorded them, and the subcommand that was given
// with its own matches nested inside.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvantile::cmdline {

// A value of an enumeration: the enumeration's name and the value's ordinal.
struct EnumValue {
  std::string type;
  std::uint8_t ordinal = 0;
  bool operator==(const EnumValue&) const = default;
};

// One parsed value: a flag's state, a text, a path, a number, a whole number
// or an enumeration value, as the argument's value parser produced it.
using Value = std::variant<bool, std::string, std::filesystem::path, double, std::uint64_t, EnumValue>;

enum class ValueSource : std::uint8_t { Default, CommandLine };

struct MatchedArg {
  std::string id;
  ValueSource source = ValueSource::Default;
  std::vector<Value> values;
};

// Ends the program on a broken invariant of the definition or of its readers
// (for example a record reading a number where the definition stores a text),
// reporting the caller's place.
[[noreturn]] void internal_error(const std::string& message,
                                 std::source_location where = std::source_location::current());

class Matches {
 public:
  Matches() = default;
  Matches(Matches&&) noexcept = default;
  Matches& operator=(Matches&&) noexcept = default;
  Matches(const Matches& other);
  Matches& operator=(const Matches& other);
  ~Matches() = default;

  // Every recorded argument, in recorded order.
  const std::vector<MatchedArg>& args() const { return args_; }
  const MatchedArg* get(std::string_view id) const;
  bool contains(std::string_view id) const { return get(id) != nullptr; }
  // Whether the argument's values came from the command line.
  bool given(std::string_view id) const;

  std::optional<std::string_view> subcommand_name() const;
  const Matches* subcommand_matches() const { return sub_.get(); }

  // Takes the subcommand out: its name and its matches; afterwards this level
  // holds no subcommand.
  std::optional<std::pair<std::string, Matches>> take_subcommand();

  // Takes the one value of an id out of the matches; nullopt when the id
  // holds no value. A value of another type than T ends the program.
  template <typename T>
  std::optional<T> take_one(std::string_view id) {
    std::optional<std::vector<Value>> vals = take_values(id);
    if (!vals || vals->empty()) return std::nullopt;
    return convert<T>(id, std::move(vals->front()));
  }

  // Takes every value of an id, in command-line order.
  template <typename T>
  std::optional<std::vector<T>> take_many(std::string_view id) {
    std::optional<std::vector<Value>> vals = take_values(id);
    if (!vals) return std::nullopt;
    std::vector<T> out;
    out.reserve(vals->size());
    for (Value& v : *vals) out.push_back(convert<T>(id, std::move(v)));
    return out;
  }

  // Recording, used by the parser.
  MatchedArg& record(std::string id, ValueSource source);
  MatchedArg* get_mut(std::string_view id);
  void set_subcommand(std::string name, Matches matches);

 private:
  std::optional<std::vector<Value>> take_values(std::string_view id);

  template <typename T>
  static T convert(std::string_view id, Value&& v) {
    if (T* p = std::get_if<T>(&v)) return std::move(*p);
    internal_error("argument '" + std::string(id) +
                   "' holds a value of another type than its reader expects");
  }

  std::vector<MatchedArg> args_;
  std::string sub_name_;
  std::unique_ptr<Matches> sub_;
};

}  // namespace corvantile::cmdline
