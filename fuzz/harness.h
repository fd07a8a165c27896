// What the fuzz targets share: reading host values out of a fuzz input, the
// ways a call can be malformed, and the checks made after every call.
//
// The regression tests replay inputs through the same code, so a failed check
// goes through a handler: the fuzz targets abort (libFuzzer keeps the input),
// the tests report a failure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/arrays.h"
#include "talvik/host.h"
#include "talvik/module.h"

namespace talvik::fuzz {

using FailureHandler = void (*)(const char* target, const char* what);

inline void abort_on_failure(const char* target, const char* what) {
  std::fprintf(stderr, "%s: check failed: %s\n", target, what);
  std::abort();
}

inline FailureHandler on_failure = abort_on_failure;

inline void require(bool ok, const char* target, const char* what) {
  if (!ok) on_failure(target, what);
}

// One host for all the inputs of a run, with the module bound.
inline Host& bound_host() {
  static Host* const host = [] {
    auto* bound = new Host;
    bound->bind(module_entries());
    return bound;
  }();
  return *host;
}

// The fuzz input, read from the front; past its end every read gives zeros
// and empty strings, so any input decodes.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::uint16_t u16() {
    const unsigned low = byte();
    return static_cast<std::uint16_t>(low | (unsigned{byte()} << 8));
  }

  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }

  std::string_view take(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    const std::string_view part(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return part;
  }

  std::string_view rest() { return take(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A byte string. One length byte: below 0xF0 that many bytes follow; 0xF0
// announces a 16-bit length; 0xF1 a 16-bit length, a fragment length byte
// and the fragment, repeated to fill the length (texts long enough to reach
// every bound from a short input).
inline constexpr std::uint8_t kLongText = 0xF0;
inline constexpr std::uint8_t kRepeatedText = 0xF1;

inline std::string text(Reader& in) {
  const std::uint8_t length = in.byte();
  if (length == kLongText) return std::string(in.take(in.u16()));
  if (length == kRepeatedText) {
    const std::size_t total = in.u16();
    std::string fragment(in.take(in.byte()));
    if (fragment.empty()) fragment = "x";
    std::string repeated;
    repeated.reserve(total);
    while (repeated.size() < total) repeated += fragment;
    repeated.resize(total);
    return repeated;
  }
  return std::string(in.take(length));
}

// Any host value, arrays of a few elements included (two levels at most).
inline Value any_value(Reader& in, int depth = 0) {
  switch (in.byte() % 8) {
    case 0:
      return Value::string(text(in));
    case 1:
      return Value();
    case 2:
      return Value::integer(static_cast<std::int16_t>(in.u16()));
    case 3:
      return Value::logical((in.byte() & 1) != 0);
    case 4:
      return Value::number(static_cast<std::int16_t>(in.u16()) / 8.0);
    case 5:
      return Value::date(static_cast<std::int32_t>(in.u32()));
    case 6: {
      const std::size_t length = in.byte() % 8;
      Value array = Value::array(length);
      for (std::size_t i = 1; i <= length; ++i) {
        array.at(i) =
            depth < 1 ? any_value(in, depth + 1) : Value::string(text(in));
      }
      return array;
    }
    default:
      return Value::integer(static_cast<std::int32_t>(in.u32()));
  }
}

// A numeric parameter: mostly a small signed integer, else any 16-bit one,
// a large integer or one with a fraction.
inline Value number(Reader& in) {
  const std::uint8_t b = in.byte();
  switch (b) {
    case 0x80:
      return Value::integer(static_cast<std::int16_t>(in.u16()));
    case 0x81:
      return Value::integer(static_cast<std::int32_t>(in.u32()));
    case 0x82:
      return Value::number(static_cast<std::int8_t>(in.byte()) + 0.5);
    default:
      return Value::integer(static_cast<std::int8_t>(b));
  }
}

// A numeric as an entry's integer fetch reads it: the low 16 bits of its
// integer part, signed.
inline std::int16_t as_int16(const Value& value) {
  if (!value.is_numeric()) return 0;
  const double whole = std::trunc(value.number_value());
  const double low = std::fmod(whole, 65536.0);
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::int32_t>(low)));
}

inline Value array_of(const std::vector<Value>& items) {
  Value array = Value::array(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) array.at(i + 1) = items[i];
  return array;
}

// The items as an array made `delta` elements shorter or longer, the added
// elements NIL.
inline Value resized(std::vector<Value> items, int delta) {
  const long length = std::max(0L, static_cast<long>(items.size()) + delta);
  items.resize(static_cast<std::size_t>(length));
  return array_of(items);
}

// Three parallel lists: the codes, values and field-start marks of an
// unpacked record, or the codes, prompts and starts of a work list.
struct Columns {
  std::vector<Value> codes;
  std::vector<Value> values;
  std::vector<Value> starts;
};

// An element list: a count byte, then per element a flags byte and its
// parts. Flags: bit 0 the field-start mark; bits 1-2 the code (0 four raw
// bytes, 1 a text, 2 any value, 3 NIL); bits 3-4 the value (0 and 1 a text,
// 2 any value, 3 NIL); bits 5-6 the mark (0 a logical, 1 the number 0 or 1,
// 2 any value, 3 NIL); bit 7 a repeat byte follows: the element is
// repeated up to 15 times more.
inline Columns element_list(Reader& in) {
  Columns columns;
  const int count = in.byte();
  for (int i = 0; i < count && !in.empty(); ++i) {
    const std::uint8_t flags = in.byte();
    Value code;
    switch ((flags >> 1) & 3) {
      case 0:
        code = Value::string(in.take(4));
        break;
      case 1:
        code = Value::string(text(in));
        break;
      case 2:
        code = any_value(in);
        break;
      default:
        break;
    }
    Value value;
    switch ((flags >> 3) & 3) {
      case 0:
      case 1:
        value = Value::string(text(in));
        break;
      case 2:
        value = any_value(in);
        break;
      default:
        break;
    }
    Value start;
    const bool mark = (flags & 1) != 0;
    switch ((flags >> 5) & 3) {
      case 0:
        start = Value::logical(mark);
        break;
      case 1:
        start = Value::integer(mark ? 1 : 0);
        break;
      case 2:
        start = any_value(in);
        break;
      default:
        break;
    }
    const int repeat = (flags & 0x80) != 0 ? 1 + in.byte() % 16 : 1;
    for (int r = 0; r < repeat; ++r) {
      columns.codes.push_back(code);
      columns.values.push_back(value);
      columns.starts.push_back(start);
    }
  }
  return columns;
}

// A deep copy, so that what a call stored into shared arrays shows.
inline Value clone(const Value& value) {
  if (!value.is_array()) return value;
  Value copy = Value::array(value.length());
  for (std::size_t i = 1; i <= value.length(); ++i) {
    copy.at(i) = clone(value.at(i));
  }
  return copy;
}

inline bool same(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ext::kString:
      return a.text() == b.text();
    case ext::kNumeric:
      return a.number_value() == b.number_value();
    case ext::kLogical:
      return a.truth() == b.truth();
    case ext::kDate:
      return a.day() == b.day();
    case ext::kArray:
      if (a.length() != b.length()) return false;
      for (std::size_t i = 1; i <= a.length(); ++i) {
        if (!same(a.at(i), b.at(i))) return false;
      }
      return true;
    default:
      return true;
  }
}

// The parameter kinds an entry tests for, to give one a wrong type.
enum class Wanted { string, numeric, array };

// How a call is made: as a host makes it for most first bytes; otherwise it
// passes every parameter by reference, drops the last one, adds one, gives
// one a wrong type, or passes none.
class Shape {
 public:
  enum class Kind { as_host, by_reference, drop_last, extra, wrong_type, none };

  static constexpr std::uint8_t kFirstMalformed = 0xE0;

  static Shape read(Reader& in) {
    Shape shape;
    if (in.byte() < kFirstMalformed) return shape;
    const std::uint8_t variant = in.byte();
    shape.which_ = in.byte();
    constexpr Kind kinds[] = {Kind::by_reference, Kind::drop_last, Kind::extra,
                              Kind::wrong_type, Kind::none};
    shape.kind_ = kinds[variant % 5];
    return shape;
  }

  Kind kind() const { return kind_; }

  // Whether the call still passes the entry's parameter test.
  bool well_formed() const {
    return kind_ == Kind::as_host || kind_ == Kind::by_reference;
  }

  // The parameter (from 0) that takes a wrong type, for wrong_type.
  std::size_t wrong_index(std::size_t count) const {
    return count == 0 ? 0 : which_ % count;
  }

  std::vector<Arg> apply(std::vector<Arg> args,
                         const std::vector<Wanted>& wanted) const {
    switch (kind_) {
      case Kind::as_host:
        break;
      case Kind::by_reference:
        for (Arg& arg : args) arg.by_ref = true;
        break;
      case Kind::drop_last:
        if (!args.empty()) args.pop_back();
        break;
      case Kind::extra:
        args.emplace_back(which_ % 2 != 0 ? Value() : Value::string("x"));
        break;
      case Kind::wrong_type:
        if (!args.empty()) {
          const std::size_t i = wrong_index(args.size());
          const Wanted want = i < wanted.size() ? wanted[i] : Wanted::string;
          args[i] = wrong_value(want, which_ / 16);
        }
        break;
      case Kind::none:
        args.clear();
        break;
    }
    return args;
  }

 private:
  static Value wrong_value(Wanted want, int pick) {
    switch (want) {
      case Wanted::string: {
        const Value others[] = {Value::integer(1), Value::logical(true),
                                Value(), Value::array(1), Value::date(1)};
        return others[pick % 5];
      }
      case Wanted::numeric: {
        const Value others[] = {Value::string("1"), Value(),
                                Value::logical(true), Value::array(1)};
        return others[pick % 4];
      }
      case Wanted::array:
      default: {
        const Value others[] = {Value::string("x"), Value(), Value::integer(4)};
        return others[pick % 3];
      }
    }
  }

  Kind kind_ = Kind::as_host;
  std::uint8_t which_ = 0;
};

// An allocation to fail on purpose: 1 to 4 (the k-th of the call) for a few
// byte values, none (0) for the others.
inline std::size_t failing_allocation(std::uint8_t b) {
  const std::size_t k = b % 16;
  return k <= 4 ? k : 0;
}

// A call by name; afterwards nothing may be left allocated, and a planned
// failure that the call did not reach is cancelled.
inline Value call(Host& host, const char* target, const char* name,
                  std::vector<Arg> args, std::size_t fail_at = 0) {
  host.allocator().fail_nth(fail_at);
  Value result;
  try {
    result = host.call(name, std::move(args));
  } catch (...) {
    host.allocator().fail_nth(0);
    require(host.allocator().outstanding_blocks() == 0, target,
            "memory left allocated after an error");
    throw;
  }
  host.allocator().fail_nth(0);
  require(host.allocator().outstanding_blocks() == 0, target,
          "memory left allocated after the call");
  return result;
}

// A record unpacked as a host does it: KV3_CFSF, three arrays of its count
// (the starts preset to false), KV3_DSMARC. Long records are the unpack
// target's business: here a record is cut to 8192 bytes, since one without
// field terminators costs a scan of the rest per directory entry.
inline Columns unpack(Host& host, const char* target, std::string_view record) {
  constexpr std::size_t kLongestRecord = 8192;
  const Value text = Value::string(record.substr(0, kLongestRecord));
  const testing::Unpacked u = testing::unpacked_arrays(
      call(host, target, "KV3_CFSF", {text}).number_value());
  const Value unpacked =
      call(host, target, "KV3_DSMARC", {text, u.values, u.codes, u.starts});
  require(unpacked.is_logical() && unpacked.truth(), target,
          "KV3_DSMARC did not return true");
  Columns columns;
  for (std::size_t i = 1; i <= u.count; ++i) {
    columns.codes.push_back(u.codes.at(i));
    columns.values.push_back(u.values.at(i));
    columns.starts.push_back(u.starts.at(i));
  }
  return columns;
}

}  // namespace talvik::fuzz
