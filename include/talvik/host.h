// The host side: values, arrays, the symbol table and calls by name.
//
// A host application builds values, binds the module's entries and calls
// them by name; it reads the result and the arrays it passed afterwards.
//
//   talvik::Host host;
//   host.bind(talvik::module_entries());   // from talvik/module.h
//   talvik::Value count = host.call("kv3_cfsf", {talvik::Value::string(rec)});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvik/extend.h"

namespace talvik {

class Frame;
class Value;
using Elements = std::vector<Value>;

// A value of the host language. Strings are byte strings (zero bytes
// allowed); arrays are shared by reference, so a store by an entry into an
// element is seen by every holder of the array.
class Value {
 public:
  struct Date {
    std::int32_t day;  // day number
  };

  Value() = default;  // NIL
  static Value string(std::string_view bytes);
  static Value integer(long long number);
  static Value number(double number);
  static Value logical(bool truth);
  static Value date(std::int32_t day);
  // An array of `length` elements, each a copy of `preset` (NIL by default).
  static Value array(std::size_t length, const Value& preset = Value());
  static Value strings(std::initializer_list<std::string_view> items);
  static Value logicals(std::initializer_list<bool> items);

  unsigned type() const;  // the type bits of talvik/extend.h
  bool is_nil() const { return type() == ext::kNil; }
  bool is_string() const { return type() == ext::kString; }
  bool is_numeric() const { return type() == ext::kNumeric; }
  bool is_logical() const { return type() == ext::kLogical; }
  bool is_array() const { return type() == ext::kArray; }

  // The bytes of a string; empty for any other value.
  std::string_view text() const;
  bool truth() const;          // a logical's value; false for others
  double number_value() const; // a numeric's value; 0 for others
  std::int32_t day() const;    // a date's day number; 0 for others

  // Arrays: elements numbered from 1. `at` throws std::out_of_range outside
  // 1..length and when the value is no array.
  std::size_t length() const;
  Value& at(std::size_t i);
  const Value& at(std::size_t i) const;

 private:
  friend class Frame;
  using Bytes = std::shared_ptr<const std::string>;
  using Array = std::shared_ptr<Elements>;
  std::variant<std::monostate, Bytes, long long, double, bool, Date, Array>
      held_;
};

// A parameter of a call; `by_ref` adds the by-reference bit to its type.
struct Arg {
  Arg(Value v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Value value;
  bool by_ref = false;
};
Arg by_ref(Value v);

// An error the host raises: a call of an unbound name, or the fatal memory
// error that ends the program (code 5304).
class HostError : public std::runtime_error {
 public:
  enum class Kind { unbound_name, fatal_memory };
  HostError(Kind kind, int code, const std::string& what)
      : std::runtime_error(what), kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

inline constexpr int kFatalMemoryError = 5304;

// The host allocator: counts what is outstanding and can be told to fail.
class Allocator {
 public:
  void* allocate(std::size_t bytes);  // null on failure
  void release(void* block);

  std::size_t outstanding_blocks() const { return blocks_; }
  std::size_t outstanding_bytes() const { return bytes_; }
  std::size_t peak_bytes() const { return peak_; }
  std::size_t allocations() const { return allocations_; }
  void reset_peak() { peak_ = bytes_; }
  // The k-th allocation from now (1 = the next) fails once; 0 cancels.
  void fail_nth(std::size_t k) { fail_countdown_ = k; }

 private:
  std::size_t blocks_ = 0;
  std::size_t bytes_ = 0;
  std::size_t peak_ = 0;
  std::size_t allocations_ = 0;
  std::size_t fail_countdown_ = 0;
};

// The symbol table, the allocator and calls by name.
class Host {
 public:
  // Names are looked up without regard to case, by their first ten
  // characters.
  void bind(std::string_view name, ext::Entry entry);
  void bind(std::span<const ext::EntryBinding> table);
  bool is_bound(std::string_view name) const;

  // Calls an entry with the arguments; returns its result, NIL when it set
  // none. Throws HostError for an unbound name or the fatal memory error.
  Value call(std::string_view name, std::vector<Arg> args);

  Allocator& allocator() { return allocator_; }
  const Allocator& allocator() const { return allocator_; }

  static std::string symbol(std::string_view name);  // the table's key

 private:
  std::map<std::string, ext::Entry> symbols_;
  Allocator allocator_;
};

}  // namespace talvik
