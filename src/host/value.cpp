#include <stdexcept>

#include "talvik/host.h"

namespace talvik {

Value Value::string(std::string_view bytes) {
  Value v;
  v.held_ = std::make_shared<const std::string>(bytes);
  return v;
}

Value Value::integer(long long number) {
  Value v;
  v.held_ = number;
  return v;
}

Value Value::number(double number) {
  Value v;
  v.held_ = number;
  return v;
}

Value Value::logical(bool truth) {
  Value v;
  v.held_ = truth;
  return v;
}

Value Value::date(std::int32_t day) {
  Value v;
  v.held_ = Date{day};
  return v;
}

Value Value::array(std::size_t length, const Value& preset) {
  Value v;
  v.held_ = std::make_shared<Elements>(length, preset);
  return v;
}

Value Value::strings(std::initializer_list<std::string_view> items) {
  Value v = array(0);
  auto& elements = *std::get<Array>(v.held_);
  for (std::string_view item : items) elements.push_back(string(item));
  return v;
}

Value Value::logicals(std::initializer_list<bool> items) {
  Value v = array(0);
  auto& elements = *std::get<Array>(v.held_);
  for (bool item : items) elements.push_back(logical(item));
  return v;
}

unsigned Value::type() const {
  switch (held_.index()) {
    case 1:
      return ext::kString;
    case 2:
    case 3:
      return ext::kNumeric;
    case 4:
      return ext::kLogical;
    case 5:
      return ext::kDate;
    case 6:
      return ext::kArray;
    default:
      return ext::kNil;
  }
}

std::string_view Value::text() const {
  if (const Bytes* bytes = std::get_if<Bytes>(&held_)) return **bytes;
  return {};
}

bool Value::truth() const {
  const bool* truth = std::get_if<bool>(&held_);
  return truth != nullptr && *truth;
}

double Value::number_value() const {
  if (const long long* i = std::get_if<long long>(&held_)) {
    return static_cast<double>(*i);
  }
  if (const double* d = std::get_if<double>(&held_)) return *d;
  return 0;
}

std::int32_t Value::day() const {
  const Date* date = std::get_if<Date>(&held_);
  return date != nullptr ? date->day : 0;
}

std::size_t Value::length() const {
  const Array* array = std::get_if<Array>(&held_);
  return array != nullptr ? (*array)->size() : 0;
}

Value& Value::at(std::size_t i) {
  Array* array = std::get_if<Array>(&held_);
  if (array == nullptr || i < 1 || i > (*array)->size()) {
    throw std::out_of_range("array element out of range");
  }
  return (**array)[i - 1];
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
