/*
 * Implements a tagged value whose kind_ says which member is live: scalars and short text sit
 * inside the object, long text and arrays in reference-counted blocks. Copying shares the block
 * and raises its count, moving hands the reference over, and reset gives it up. Array elements are
 * values too, so dropping an array's last reference can drop further blocks in turn.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "host/value_blocks.h"
#include "talvik/host.h"

namespace talvik {

void Value::reset() noexcept {
  if (kind_ == Kind::long_text) {
    long_.block->drop();
  } else if (kind_ == Kind::array) {
    array_->drop();
  }
  // Without this, a second reset would drop the same block again and take away a reference that
  // belongs to another value.
  kind_ = Kind::nil;
}

void Value::copy_from(const Value& other) {
  // Overwrites what was here without releasing it, so this value must hold no block yet. An
  // array's elements are not copied: both values then share them.
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other),
              sizeof(Value));
  if (kind_ == Kind::long_text) {
    long_.block->acquire();
  } else if (kind_ == Kind::array) {
    array_->acquire();
  }
}

// Takes the other value's bytes as they are and leaves it NIL.
void Value::move_from(Value& other) noexcept {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other),
              sizeof(Value));
  other.kind_ = Kind::nil;
}

Value::Value(const Value& other) { copy_from(other); }

Value::Value(Value&& other) noexcept { move_from(other); }

// Both assignments take the other value into a temporary first: it may be
// held by the value being replaced (an element of its array), and so would
// be gone once the old value is given up.
Value& Value::operator=(const Value& other) {
  Value copy(other);
  // Self-assignment works too: `copy` has its own reference, so the block outlives this reset.
  reset();
  move_from(copy);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  Value moved(std::move(other));
  reset();
  move_from(moved);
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

Value Value::array(std::size_t length, const Value& preset) {
  Value v;
  // kind_ is set only after make succeeds, so a throw leaves no value marked as an array without a
  // block. If the preset is itself an array, the elements all share its one block.
  v.array_ = ArrayBlock::make(length, preset);
  v.kind_ = Kind::array;
  return v;
}

Value Value::strings(std::initializer_list<std::string_view> items) {
  Value v = array(items.size());
  // Comes before the first store, so that if string() throws midway, dropping the array still
  // releases the long strings already placed.
  v.array_->may_hold_blocks();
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

std::string_view Value::text() const {
  if (kind_ == Kind::short_text) return {short_, short_size_};
  if (kind_ == Kind::long_text) return {long_.chars, long_.size};
  return {};
}

bool Value::truth() const { return kind_ == Kind::logical && logical_; }

double Value::number_value() const {
  if (kind_ == Kind::integer) return static_cast<double>(integer_);
  if (kind_ == Kind::number) return number_;
  return 0;
}

std::int32_t Value::day() const { return kind_ == Kind::date ? day_ : 0; }

std::size_t Value::length() const {
  return kind_ == Kind::array ? array_->count : 0;
}

// The caller may put anything into the element it is given.
Value& Value::at(std::size_t i) {
  // The checked lookup comes first, since array_ is meaningful only for an array. Copies share the
  // elements, so a write through the result shows in them too.
  Value& element = const_cast<Value&>(std::as_const(*this).at(i));
  array_->may_hold_blocks();
  return element;
}

const Value& Value::at(std::size_t i) const {
  if (kind_ != Kind::array || i < 1 || i > array_->count) {
    throw std::out_of_range("array element out of range");
  }
  return array_->items()[i - 1];
}

struct Value::HeldCount {
  std::unordered_set<const void*> seen;
  std::size_t bytes = 0;
};

// Adds only the blocks behind a value, as the Value itself is already counted by the caller. The
// set of seen blocks also ends the recursion for an array that contains itself.
void Value::count_held(HeldCount& count) const {
  if (kind_ == Kind::long_text) {
    if (count.seen.insert(long_.block).second) {
      count.bytes += sizeof(LongText) + long_.block->size + 1;
    }
  } else if (kind_ == Kind::array) {
    if (!count.seen.insert(array_).second) return;
    count.bytes += sizeof(ArrayBlock) + array_->count * sizeof(Value);
    for (std::size_t i = 0; i < array_->count; ++i) {
      array_->items()[i].count_held(count);
    }
  }
}

// Two values sharing one long text of 100 characters come to 2 * sizeof(Value) + sizeof(LongText)
// + 101 bytes.
std::size_t Value::held_bytes(std::span<const Value> values) {
  HeldCount count;
  for (const Value& value : values) {
    count.bytes += sizeof(Value);
    value.count_held(count);
  }
  return count.bytes;
}

Arg by_ref(Value v) {
  Arg arg(std::move(v));
  arg.by_ref = true;
  return arg;
}

}  // namespace talvik
