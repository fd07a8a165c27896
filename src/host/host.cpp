// The call frame and the extend operations that entries use on it.
#include "talvik/host.h"

#include <cctype>
#include <cmath>

namespace talvik {

// One call: its parameters, its result and the strings the entry fetched,
// which stay alive until it returns even when a store replaces them.
class Frame {
 public:
  Frame(Allocator& allocator, std::vector<Arg>& args)
      : allocator_(allocator), args_(args) {}

  Allocator& allocator() { return allocator_; }
  Value& result() { return result_; }

  int count() const { return static_cast<int>(args_.size()); }

  const Arg* param(int n) const {
    if (n < 1 || n > count()) return nullptr;
    return &args_[static_cast<std::size_t>(n - 1)];
  }

  Elements* array(int n) const {
    const Arg* arg = param(n);
    if (arg == nullptr) return nullptr;
    const auto* held = std::get_if<Value::Array>(&arg->value.held_);
    return held != nullptr ? held->get() : nullptr;
  }

  Value* element(int n, long i) const {
    Elements* elements = array(n);
    if (elements == nullptr || i < 1 ||
        static_cast<unsigned long>(i) > elements->size()) {
      return nullptr;
    }
    return &(*elements)[static_cast<std::size_t>(i - 1)];
  }

  ext::Text pin(const Value* value) {
    if (value == nullptr) return {};
    const auto* bytes = std::get_if<Value::Bytes>(&value->held_);
    if (bytes == nullptr) return {};
    pins_.push_back(*bytes);
    return {(*bytes)->c_str(), (*bytes)->size()};
  }

  static const Value* value_of(const Arg* arg) {
    return arg != nullptr ? &arg->value : nullptr;
  }

  static bool holds_string(const Value& value) {
    return std::holds_alternative<Value::Bytes>(value.held_);
  }

  // The number of an integer value, or null for any other value.
  static const long long* whole_number(const Value& value) {
    return std::get_if<long long>(&value.held_);
  }

 private:
  Allocator& allocator_;
  std::vector<Arg>& args_;
  Value result_;
  std::vector<Value::Bytes> pins_;
};

namespace {

thread_local Frame* current = nullptr;

// Restores the caller's frame however the entry leaves.
class FrameScope {
 public:
  explicit FrameScope(Frame& frame) : saved_(current) { current = &frame; }
  ~FrameScope() { current = saved_; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame* saved_;
};

// The integer part of a numeric reduced modulo 2^bits, as unsigned.
std::uint32_t low_bits(const Value* value, int bits) {
  if (value == nullptr || !value->is_numeric()) return 0;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  // An integer keeps all its bits; a double would lose those past 2^53.
  if (const long long* whole = Frame::whole_number(*value)) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole) &
                                      mask);
  }
  double number = value->number_value();
  if (!std::isfinite(number)) return 0;
  const double modulus = std::ldexp(1.0, bits);
  double reduced = std::fmod(std::trunc(number), modulus);
  if (reduced < 0) reduced += modulus;
  return static_cast<std::uint32_t>(reduced);
}

std::int16_t int_of(const Value* value) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low_bits(value, 16)));
}

std::int32_t long_of(const Value* value) {
  if (value != nullptr && value->type() == ext::kDate) return value->day();
  return static_cast<std::int32_t>(low_bits(value, 32));
}

bool logical_of(const Value* value) {
  if (value == nullptr) return false;
  if (value->is_logical()) return value->truth();
  if (value->is_numeric()) return value->number_value() != 0;
  return false;
}

}  // namespace

std::string Host::symbol(std::string_view name) {
  std::string key(name.substr(0, 10));
  for (char& c : key) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

void Host::bind(std::string_view name, ext::Entry entry) {
  symbols_[symbol(name)] = entry;
}

void Host::bind(std::span<const ext::EntryBinding> table) {
  for (const ext::EntryBinding& binding : table) {
    bind(binding.name, binding.function);
  }
}

bool Host::is_bound(std::string_view name) const {
  return symbols_.count(symbol(name)) != 0;
}

Value Host::call(std::string_view name, std::vector<Arg> args) {
  auto found = symbols_.find(symbol(name));
  if (found == symbols_.end() || found->second == nullptr) {
    throw HostError(HostError::Kind::unbound_name, 0,
                    "no function bound under the name " + std::string(name));
  }
  Frame frame(allocator_, args);
  {
    FrameScope scope(frame);
    found->second();
  }
  return frame.result();
}

}  // namespace talvik

namespace talvik::ext {

int param_count() { return current != nullptr ? current->count() : 0; }

unsigned param_type(int n) {
  if (current == nullptr) return kNil;
  const Arg* arg = current->param(n);
  if (arg == nullptr) return kNil;
  return arg->value.type() | (arg->by_ref ? kByRef : 0u);
}

long array_length(int n) {
  if (current == nullptr) return 0;
  const Elements* elements = current->array(n);
  return elements != nullptr ? static_cast<long>(elements->size()) : 0;
}

unsigned element_type(int n, long i) {
  if (current == nullptr || current->array(n) == nullptr) return kNil;
  const Value* value = current->element(n, i);
  return value != nullptr ? value->type() : kArray;
}

Text fetch_string(int n) {
  if (current == nullptr) return {};
  return current->pin(Frame::value_of(current->param(n)));
}

Text fetch_string(int n, long i) {
  if (current == nullptr) return {};
  return current->pin(current->element(n, i));
}

std::int16_t fetch_int(int n) {
  return current != nullptr ? int_of(Frame::value_of(current->param(n))) : 0;
}

std::int16_t fetch_int(int n, long i) {
  return current != nullptr ? int_of(current->element(n, i)) : 0;
}

std::int32_t fetch_long(int n) {
  return current != nullptr ? long_of(Frame::value_of(current->param(n))) : 0;
}

std::int32_t fetch_long(int n, long i) {
  return current != nullptr ? long_of(current->element(n, i)) : 0;
}

bool fetch_logical(int n) {
  return current != nullptr && logical_of(Frame::value_of(current->param(n)));
}

bool fetch_logical(int n, long i) {
  return current != nullptr && logical_of(current->element(n, i));
}

void store_counted(int n, long i, const char* chars, std::size_t size) {
  if (current == nullptr) return;
  Value* element = current->element(n, i);
  if (element == nullptr) return;
  *element = Value::string(chars != nullptr ? std::string_view(chars, size)
                                            : std::string_view());
}

void store_string(int n, long i, const char* text) {
  if (current == nullptr) return;
  Value* element = current->element(n, i);
  if (element == nullptr) return;
  if (text != nullptr) {
    *element = Value::string(text);
  } else if (!Frame::holds_string(*element)) {
    *element = Value::string("");
  }
}

void store_logical(int n, long i, int truth) {
  if (current == nullptr) return;
  Value* element = current->element(n, i);
  if (element != nullptr) *element = Value::logical(truth != 0);
}

void return_int(std::int16_t value) {
  if (current != nullptr) current->result() = Value::integer(value);
}

void return_logical(int truth) {
  if (current != nullptr) current->result() = Value::logical(truth != 0);
}

void return_string(const char* text) {
  if (current != nullptr) {
    current->result() = Value::string(text != nullptr ? text : "");
  }
}

void* allocate(std::size_t bytes) {
  return current != nullptr ? current->allocator().allocate(bytes) : nullptr;
}

void* allocate_or_fail(std::size_t bytes) {
  void* block = allocate(bytes);
  if (block == nullptr) {
    throw HostError(HostError::Kind::fatal_memory, kFatalMemoryError,
                    "unrecoverable error 5304: out of memory");
  }
  return block;
}

void release(void* block) {
  if (current != nullptr) current->allocator().release(block);
}

}  // namespace talvik::ext
