/*
 * Implements a tagged value whose kind says which of its storage is in use. Short texts and
 * scalars lie in the value itself, while long texts and arrays sit in counted blocks: copying adds
 * a reference, reset drops one, and moving hands it over. Because copies of an array share one
 * block, an element written through one copy shows in the others. The readers give a neutral
 * result for a value of the wrong kind, except at, which throws.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host/value_blocks.h"
#include "talvik/host.h"

namespace talvik {

void Value::reset() noexcept {
  if (kind_ == Kind::long_text) {
    long_->drop();
  } else if (kind_ == Kind::array) {
    array_->drop();
  }
  kind_ = Kind::nil;
}

// Overwrites without dropping anything, so this value must hold no block when it is called.
void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::short_text:
      std::memcpy(short_, other.short_, sizeof short_);
      short_size_ = other.short_size_;
      break;
    case Kind::long_text:
      long_ = other.long_;
      long_->acquire();
      break;
    case Kind::array:
      array_ = other.array_;
      array_->refs.fetch_add(1, std::memory_order_relaxed);
      break;
    case Kind::integer:
      integer_ = other.integer_;
      break;
    case Kind::number:
      number_ = other.number_;
      break;
    case Kind::logical:
      logical_ = other.logical_;
      break;
    case Kind::date:
      day_ = other.day_;
      break;
    case Kind::nil:
      break;
  }
  kind_ = other.kind_;
}

// Takes over the other value's reference without touching the count. The bytes of short_ carry
// whichever member is in use, and setting the other to nil keeps its destructor from dropping the
// block. This value must hold no block beforehand.
void Value::move_from(Value& other) noexcept {
  std::memcpy(static_cast<void*>(short_), other.short_, sizeof short_);
  short_size_ = other.short_size_;
  kind_ = other.kind_;
  other.kind_ = Kind::nil;
}

Value::Value(const Value& other) { copy_from(other); }

Value::Value(Value&& other) noexcept { move_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is made before the reset because other may be an element of the array this value
    // holds, which the reset could free.
    Value copy(other);
    reset();
    move_from(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    reset();
    move_from(other);
  }
  return *this;
}

Value Value::string(std::string_view bytes) {
  Value v;
  v.assign_text(bytes.data(), bytes.size());
  return v;
}

Value Value::integer(long long number) {
  Value v;
  v.integer_ = number;
  v.kind_ = Kind::integer;
  return v;
}

Value Value::number(double number) {
  Value v;
  v.number_ = number;
  v.kind_ = Kind::number;
  return v;
}

Value Value::logical(bool truth) {
  Value v;
  v.logical_ = truth;
  v.kind_ = Kind::logical;
  return v;
}

Value Value::date(std::int32_t day) {
  Value v;
  v.day_ = day;
  v.kind_ = Kind::date;
  return v;
}

// Elements made from an array preset share that one block, so a store through one shows in the
// others.
Value Value::array(std::size_t length, const Value& preset) {
  Value v;
  v.array_ = ArrayBlock::make(length, preset);
  v.kind_ = Kind::array;
  return v;
}

Value Value::strings(std::initializer_list<std::string_view> items) {
  Value v = array(items.size());
  Value* element = v.array_->items();
  for (std::string_view item : items) *element++ = string(item);
  return v;
}

Value Value::logicals(std::initializer_list<bool> items) {
  Value v = array(items.size());
  Value* element = v.array_->items();
  for (bool item : items) *element++ = logical(item);
  return v;
}

unsigned Value::type() const {
  switch (kind_) {
    case Kind::short_text:
    case Kind::long_text:
      return ext::kString;
    case Kind::integer:
    case Kind::number:
      return ext::kNumeric;
    case Kind::logical:
      return ext::kLogical;
    case Kind::date:
      return ext::kDate;
    case Kind::array:
      return ext::kArray;
    case Kind::nil:
      break;
  }
  return ext::kNil;
}

const char* Value::chars() const {
  if (kind_ == Kind::short_text) return short_;
  if (kind_ == Kind::long_text) return long_->chars;
  return nullptr;
}

std::string_view Value::text() const {
  if (kind_ == Kind::short_text) return {short_, short_size_};
  if (kind_ == Kind::long_text) return {long_->chars, long_->size};
  return {};
}

bool Value::truth() const { return kind_ == Kind::logical && logical_; }

// An integer beyond 2^53 may be rounded here.
double Value::number_value() const {
  if (kind_ == Kind::integer) return static_cast<double>(integer_);
  if (kind_ == Kind::number) return number_;
  return 0;
}

std::int32_t Value::day() const { return kind_ == Kind::date ? day_ : 0; }

std::size_t Value::length() const {
  return kind_ == Kind::array ? array_->count : 0;
}

// Indexes start at 1: with 3 elements, 0 and 4 both throw.
Value& Value::at(std::size_t i) {
  if (kind_ != Kind::array || i < 1 || i > array_->count) {
    throw std::out_of_range("array element out of range");
  }
  return array_->items()[i - 1];
}

const Value& Value::at(std::size_t i) const {
  return const_cast<Value*>(this)->at(i);
}

Arg by_ref(Value v) {
  Arg arg(std::move(v));
  arg.by_ref = true;
  return arg;
}

}  // namespace talvik
