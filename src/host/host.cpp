// The call frame and the extend operations that entries use on it.
#include "talvik/host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "host/element_stores.h"
#include "host/frame.h"

namespace talvik {

namespace {

// Makes a frame current for the length of an entry's run, however it
// leaves.
class FrameScope {
 public:
  // Keeps the frame that was current, null outside a call, so that an entry which itself calls the
  // host gets its own frame back when the inner call ends.
  explicit FrameScope(Frame& frame) : saved_(host::current) {
    host::current = &frame;
  }
  ~FrameScope() { host::current = saved_; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame* saved_;
};

// The integer part of a numeric reduced modulo 2^bits, as unsigned.
std::uint32_t low_bits(const Value& value, int bits) {
  // Shifted as 64 bits, so that bits = 32 gives the mask 0xFFFFFFFF without overflow.
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  if (!value.is_numeric()) return 0;
  // An integer keeps all its bits; a double would lose those past 2^53.
  if (const long long* whole = Frame::whole_number(value)) {
    // The cast to unsigned wraps modulo 2^64, so a negative integer keeps its two's complement
    // bits: -1 with 16 bits gives 65535, which int_of reads as -1 again.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole) &
                                      mask);
  }
  const double number = value.number_value();
  if (!std::isfinite(number)) return 0;
  const double modulus = std::ldexp(1.0, bits);
  // fmod keeps the sign of its first operand, and a negative double must not be cast to an
  // unsigned type, hence the step up by one modulus. With 16 bits, -1.5 truncates to -1 and
  // becomes 65535, while 70000.9 becomes 4464.
  double reduced = std::fmod(std::trunc(number), modulus);
  if (reduced < 0) reduced += modulus;
  return static_cast<std::uint32_t>(reduced);
}

// Out-of-range numbers wrap instead of saturating: 40000 reads as -25536.
std::int16_t int_of(const Value& value) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low_bits(value, 16)));
}

std::int32_t long_of(const Value& value) {
  if (value.type() == ext::kDate) return value.day();
  return static_cast<std::int32_t>(low_bits(value, 32));
}

bool logical_of(const Value& value) {
  if (value.is_logical()) return value.truth();
  // Tested without truncation, so 0.5 is true here although fetch_int reads it as 0.
  if (value.is_numeric()) return value.number_value() != 0;
  return false;
}

// A symbol's key, made where it is needed without a heap string: the
// name's first ten characters, upper case by ASCII whatever the locale.
class SymbolKey {
 public:
  explicit SymbolKey(std::string_view name)
      : size_(std::min(name.size(), kSignificant)) {
    for (std::size_t i = 0; i < size_; ++i) {
      const char c = name[i];
      chars_[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  // Points into this object. A temporary key lives to the end of the full expression, which is
  // long enough for a find() but not for a view kept afterwards.
  std::string_view view() const { return {chars_, size_}; }

 private:
  static constexpr std::size_t kSignificant = 10;
  char chars_[kSignificant];
  std::size_t size_;
};

}  // namespace

std::string Host::symbol(std::string_view name) {
  return std::string(SymbolKey(name).view());
}

void Host::bind(std::string_view name, ext::Entry entry) {
  // Names that agree in their first ten characters, case aside, share one key, and the latest
  // binding replaces the earlier one.
  symbols_[symbol(name)] = entry;
}

void Host::bind(std::span<const ext::EntryBinding> table) {
  for (const ext::EntryBinding& binding : table) {
    bind(binding.name, binding.function);
  }
}

bool Host::is_bound(std::string_view name) const {
  return symbols_.find(SymbolKey(name).view()) != symbols_.end();
}

Value Host::call(std::string_view name, std::initializer_list<Arg> args) {
  return call(name, args.begin(), args.size());
}

Value Host::call(std::string_view name, const std::vector<Arg>& args) {
  return call(name, args.data(), args.size());
}

Value Host::call(std::string_view name, const Arg* args, std::size_t count) {
  auto found = symbols_.find(SymbolKey(name).view());
  if (found == symbols_.end() || found->second == nullptr) {
    throw HostError(HostError::Kind::unbound_name, 0,
                    "no function bound under the name " + std::string(name));
  }
  // The frame keeps the pointer to the arguments, not copies, so the array must stay in place
  // until the entry returns.
  Frame frame(*this, args, count);
  {
    // Declared inside the frame's lifetime, so that on return or exception the previous frame is
    // current again before this one is destroyed.
    FrameScope scope(frame);
    found->second();
  }
  return std::move(frame.call_result());
}

}  // namespace talvik

namespace talvik::ext {

int param_count() { return host::frame().count(); }

unsigned param_type(int n) {
  return host::frame().param(n).type() |
         (host::frame().by_ref(n) ? kByRef : 0u);
}

long array_length(int n) {
  return static_cast<long>(host::frame().elements(n).size());
}

unsigned element_type(int n, long i) {
  const Frame& f = host::frame();
  if (!f.param(n).is_array()) return kNil;
  // An index outside the array answers kArray, not kNil, which sets it apart from an element that
  // is nil: with three elements, 0 and 4 both give kArray.
  if (i < 1 || static_cast<unsigned long>(i) > f.elements(n).size()) {
    return kArray;
  }
  return f.element(n, i).type();
}

// A parameter stays as it is until the call ends; an element may be
// replaced by a store.
Text fetch_string(int n) {
  return host::frame().pin(host::frame().param(n), true);
}

Text fetch_string(int n, long i) {
  Frame& f = host::frame();
  return f.pin(f.element(n, i), false);
}

std::int16_t fetch_int(int n) { return int_of(host::frame().param(n)); }

std::int16_t fetch_int(int n, long i) {
  return int_of(host::frame().element(n, i));
}

std::int32_t fetch_long(int n) { return long_of(host::frame().param(n)); }

std::int32_t fetch_long(int n, long i) {
  return long_of(host::frame().element(n, i));
}

bool fetch_logical(int n) { return logical_of(host::frame().param(n)); }

bool fetch_logical(int n, long i) {
  return logical_of(host::frame().element(n, i));
}

void store_counted(int n, long i, const char* chars, std::size_t size) {
  // Looks the array up on each call; a null `chars` stores an empty string whatever `size` says.
  host::ElementStores(n).counted(i, chars, size);
}

void store_string(int n, long i, const char* text) {
  Frame& f = host::frame();
  const Frame::Array array = f.array(n);
  // Counts as a store even when the index is out of range and the store is dropped. A parameter
  // that is no array has no elements, so its null block is not reached below.
  Value* element = f.target(array.items, i);
  if (element == nullptr) return;
  // A null text leaves an element that is already a string unchanged and turns any other into an
  // empty string, whereas store_counted empties both.
  if (text != nullptr) {
    f.put_text(*array.block, *element, text, std::strlen(text));
  } else if (!element->is_string()) {
    *element = Value::string("");
  }
}

void store_logical(int n, long i, int truth) {
  host::ElementStores(n).logical(i, truth);
}

void return_int(std::int16_t value) {
  host::frame().set_result(Value::integer(value));
}

void return_logical(int truth) {
  host::frame().set_result(Value::logical(truth != 0));
}

void return_string(const char* text) {
  host::frame().set_result(Value::string(text != nullptr ? text : ""));
}

void* allocate(std::size_t bytes) { return host::frame().allocate(bytes); }

void* allocate_or_fail(std::size_t bytes) {
  void* block = allocate(bytes);
  // Also taken outside a call, since the idle frame has no allocator and gives null.
  if (block == nullptr) {
    throw HostError(HostError::Kind::fatal_memory, kFatalMemoryError,
                    "unrecoverable error 5304: out of memory");
  }
  return block;
}

void release(void* block) { host::frame().release(block); }

}  // namespace talvik::ext
