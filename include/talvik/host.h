// The host side: values, arrays, the symbol table and calls by name.
//
// A host application builds values, binds the module's entries and calls
// them by name; it reads the result and the arrays it passed afterwards.
//
//   talvik::Host host;
//   host.bind(talvik::module_entries());   // from talvik/module.h
//   talvik::Value count = host.call("kv3_cfsf", {talvik::Value::string(rec)});
//
// Threads: one thread uses a Host at a time, and hosts in separate threads
// do not meet (each thread has its own current call). A value may be shared
// between hosts of different threads: copying, reading and dropping it are
// safe from any thread, since the reference counts of its blocks are atomic.
// Changing an array while another thread reads it (a store by an entry
// included) is a race for the caller to avoid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvik/extend.h"

namespace talvik {

class Frame;
class Value;

// A value of the host language. Strings are byte strings (zero bytes
// allowed); short ones are held in the value itself, longer ones are a
// range of characters in a shared block (a string stored from the
// characters of a fetched string shares that string's block). A value
// taken from a record's characters is such a shared range and keeps the
// record's whole block alive, however short it is; Value::string(v.text())
// keeps only its own characters. Arrays are shared by reference, so a
// store by an entry into an element is seen by every holder of the array.
class Value {
 public:
  struct Date {
    std::int32_t day;  // day number
  };

  Value() noexcept {}  // NIL
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ == Kind::long_text || kind_ == Kind::array) reset();
  }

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
  bool is_nil() const { return kind_ == Kind::nil; }
  bool is_string() const {
    return kind_ == Kind::short_text || kind_ == Kind::long_text;
  }
  bool is_numeric() const {
    return kind_ == Kind::integer || kind_ == Kind::number;
  }
  bool is_logical() const { return kind_ == Kind::logical; }
  bool is_array() const { return kind_ == Kind::array; }

  // The bytes of a string; empty for any other value.
  std::string_view text() const;
  bool truth() const;           // a logical's value; false for others
  double number_value() const;  // a numeric's value; 0 for others
  std::int32_t day() const;     // a date's day number; 0 for others

  // Arrays: elements numbered from 1. `at` throws std::out_of_range outside
  // 1..length and when the value is no array.
  std::size_t length() const;
  Value& at(std::size_t i);
  const Value& at(std::size_t i) const;

  // The bytes that the values hold: each value itself, each distinct string
  // block and array block they reach (counted once however many values
  // share it), and the elements of those arrays.
  static std::size_t held_bytes(std::span<const Value> values);
  static std::size_t held_bytes(std::initializer_list<Value> values) {
    return held_bytes(std::span<const Value>(values.begin(), values.size()));
  }

 private:
  friend class Frame;
  struct LongText;
  struct ArrayBlock;
  struct HeldCount;
  enum class Kind : std::uint8_t {
    nil,
    short_text,
    long_text,
    integer,
    number,
    logical,
    date,
    array
  };
  static constexpr std::size_t kShortCapacity = 22;

  // A long string: `size` characters at `chars`, inside `block`.
  struct Range {
    LongText* block;
    const char* chars;
    std::size_t size;
  };

  void reset() noexcept;
  // Makes a NIL value the string: a copy of the characters.
  void assign_text(const char* chars, std::size_t size);
  void copy_from(const Value& other);
  void move_from(Value& other) noexcept;
  void count_held(HeldCount& count) const;

  union {
    char short_[kShortCapacity + 1];  // zero-terminated
    Range long_;
    long long integer_;
    double number_;
    bool logical_;
    std::int32_t day_;
    ArrayBlock* array_;
  };
  std::uint8_t short_size_ = 0;
  Kind kind_ = Kind::nil;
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
  Allocator() = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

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
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Names are looked up without regard to case, by their first ten
  // characters.
  void bind(std::string_view name, ext::Entry entry);
  void bind(std::span<const ext::EntryBinding> table);
  bool is_bound(std::string_view name) const;

  // Calls an entry with the arguments; returns its result, NIL when it set
  // none. Throws HostError for an unbound name or the fatal memory error.
  Value call(std::string_view name, std::initializer_list<Arg> args);
  Value call(std::string_view name, const std::vector<Arg>& args);

  Allocator& allocator() { return allocator_; }
  const Allocator& allocator() const { return allocator_; }

  static std::string symbol(std::string_view name);  // the table's key

  // For tests: the k-th store from now (1 = the next) into an element or
  // of a result throws std::bad_alloc, as a store does when memory is
  // exhausted; 0 cancels.
  void fail_store_nth(std::size_t k) { store_failure_countdown_ = k; }

 private:
  friend class Frame;
  Value call(std::string_view name, const Arg* args, std::size_t count);

  std::map<std::string, ext::Entry, std::less<>> symbols_;
  Allocator allocator_;
  std::size_t store_failure_countdown_ = 0;
};

}  // namespace talvik
