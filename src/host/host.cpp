// The call frame and the extend operations that entries use on it.
#include "talvik/host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/value_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define TALVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVIK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TALVIK_ADDRESS_SANITIZER
#define TALVIK_ADDRESS_SANITIZER 0
#endif

namespace talvik {

// One call: its parameters, its result and the strings the entry fetched,
// which stay alive until it returns even when a store replaces them: short
// ones are copied into the frame, long ones are held by a reference.
class Frame {
 public:
  Frame(Allocator& allocator, const Arg* args, std::size_t count)
      : allocator_(allocator), args_(args), count_(static_cast<int>(count)) {
    // The elements of the first array parameters, looked up once: entries
    // store into them element by element, and no array changes its length
    // during a call.
    for (int n = 1; n <= count_ && n <= kCachedArrays; ++n) {
      // A parameter that is no array keeps its span at size 0, which element reads as having no
      // elements.
      if (Value::ArrayBlock* block = array(n)) {
        spans_[n - 1] = {block->items(), block->count};
      }
    }
  }
  ~Frame() {
    for (std::size_t i = 0; i < pin_count_; ++i) pinned(i)->drop();
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  Allocator& allocator() { return allocator_; }
  Value& result() { return result_; }

  int count() const { return count_; }

  const Arg* param(int n) const {
    if (n < 1 || n > count_) return nullptr;
    return args_ + (n - 1);
  }

  // The array that parameter n holds, or null.
  Value::ArrayBlock* array(int n) const {
    const Arg* arg = param(n);
    if (arg == nullptr || arg->value.kind_ != Value::Kind::array) {
      return nullptr;
    }
    return arg->value.array_;
  }

  // Indexes start at 1. With 3 elements, 3 gives the last one and 4 gives null; a parameter that
  // is no array gives null for any index.
  Value* element(int n, long i) const {
    if (n >= 1 && n <= count_ && n <= kCachedArrays) {
      const Span& span = spans_[n - 1];
      if (i < 1 || static_cast<unsigned long>(i) > span.size) return nullptr;
      return span.data + (i - 1);
    }
    Value::ArrayBlock* block = array(n);
    if (block == nullptr || i < 1 ||
        static_cast<unsigned long>(i) > block->count) {
      return nullptr;
    }
    return block->items() + (i - 1);
  }

  // A value that is no string, or no value at all, gives an empty Text. A short text has to be
  // copied because its bytes lie inside the value, where the next store would overwrite them; a
  // long one sits in a counted block, so one more reference keeps it.
  ext::Text pin(const Value* value) {
    if (value == nullptr) return {};
    if (value->kind_ == Value::Kind::short_text) {
      return {keep_short(value->short_, value->short_size_),
              value->short_size_};
    }
    if (value->kind_ != Value::Kind::long_text) return {};
    Value::LongText* text = value->long_;
    text->acquire();
    if (pin_count_ < kInlinePins) {
      inline_pins_[pin_count_] = text;
    } else {
      more_pins_.push_back(text);
    }
    ++pin_count_;
    return {text->chars, text->size};
  }

  static const Value* value_of(const Arg* arg) {
    return arg != nullptr ? &arg->value : nullptr;
  }

  static const long long* whole_number(const Value& value) {
    return value.kind_ == Value::Kind::integer ? &value.integer_ : nullptr;
  }

  static void assign_text(Value& value, const char* chars, std::size_t size) {
    value.replace_text(chars, size);
  }

 private:
  static constexpr std::size_t kInlinePins = 8;
  static constexpr int kCachedArrays = 12;

  static constexpr std::size_t kChunk = 4096;

  // Pins are numbered across both stores: 0 to 7 lie in the frame itself, and pin 8 is the first
  // one of more_pins_.
  Value::LongText* pinned(std::size_t i) const {
    return i < kInlinePins ? inline_pins_[i] : more_pins_[i - kInlinePins];
  }

  // Copies a short string and its zero byte into the frame's own storage.
  const char* keep_short(const char* chars, std::size_t size) {
    const std::size_t need = size + 1;
    if constexpr (TALVIK_ADDRESS_SANITIZER) {
      // A block of its own, so that a read past the zero byte is reported.
      chunks_.push_back(std::make_unique<char[]>(need));
      std::memcpy(chunks_.back().get(), chars, need);
      return chunks_.back().get();
    }
    // What is left of the current chunk is abandoned when the text does not fit. Chunks are never
    // resized, nor freed before the frame goes, so texts handed out earlier keep their addresses
    // even when the vector grows.
    if (room_ < need) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      free_ = chunks_.back().get();
      room_ = kChunk;
    }
    char* kept = free_;
    std::memcpy(kept, chars, need);
    free_ += need;
    room_ -= need;
    return kept;
  }

  Allocator& allocator_;
  const Arg* args_;
  int count_;
  struct Span {
    Value* data = nullptr;
    std::size_t size = 0;
  };
  Span spans_[kCachedArrays];
  Value result_;
  Value::LongText* inline_pins_[kInlinePins] = {};
  std::vector<Value::LongText*> more_pins_;
  std::size_t pin_count_ = 0;
  char first_chunk_[512];
  char* free_ = first_chunk_;
  std::size_t room_ = sizeof first_chunk_;
  std::vector<std::unique_ptr<char[]>> chunks_;
};

namespace {

// Null while the thread runs no entry; the extend operations that read it then give a neutral
// result or do nothing. Each thread has its own, so calls on two threads do not mix their frames.
thread_local Frame* current = nullptr;

// Names are compared in upper case, whatever the locale.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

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
  // With 16 bits, 70000.9 is cut to 70000 and leaves 4464. fmod keeps the sign of its first
  // argument, so -1.5 leaves -1, and adding 65536 makes it 65535. Reducing comes before the cast
  // because converting a double outside the target's range is undefined.
  double reduced = std::fmod(std::trunc(number), modulus);
  if (reduced < 0) reduced += modulus;
  return static_cast<std::uint32_t>(reduced);
}

std::int16_t int_of(const Value* value) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low_bits(value, 16)));
}

// A date is caught first because low_bits would give 0 for it. Numbers keep their low 32 bits,
// read as signed, so 3000000000 comes back as -1294967296.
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

// Only the first ten characters count, in upper case, so two names that agree in those share one
// binding, and the later bind replaces the earlier.
std::string Host::symbol(std::string_view name) {
  std::string key(name.substr(0, 10));
  for (char& c : key) c = ascii_upper(c);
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
  return symbols_.find(symbol(name)) != symbols_.end();
}

Value Host::call(std::string_view name, std::initializer_list<Arg> args) {
  return call(name, args.begin(), args.size());
}

Value Host::call(std::string_view name, const std::vector<Arg>& args) {
  return call(name, args.data(), args.size());
}

Value Host::call(std::string_view name, const Arg* args, std::size_t count) {
  // Folds the name as symbol does, but on the stack, so the lookup builds no string. Both must cut
  // and fold alike, or bound names would not be found.
  char key[10];
  const std::size_t length = std::min<std::size_t>(name.size(), sizeof key);
  for (std::size_t i = 0; i < length; ++i) key[i] = ascii_upper(name[i]);
  auto found = symbols_.find(std::string_view(key, length));
  if (found == symbols_.end() || found->second == nullptr) {
    throw HostError(HostError::Kind::unbound_name, 0,
                    "no function bound under the name " + std::string(name));
  }
  Frame frame(allocator_, args, count);
  {
    // Declared after the frame, the scope ends first, so the caller's frame is current again
    // before this one is destroyed. The result is moved out after that, while the frame still
    // exists.
    FrameScope scope(frame);
    found->second();
  }
  return std::move(frame.result());
}

}  // namespace talvik

namespace talvik::ext {

int param_count() { return current != nullptr ? current->count() : 0; }

// Besides the type bits this carries kByRef for a parameter passed by reference, so test it with a
// mask and not by equality.
unsigned param_type(int n) {
  if (current == nullptr) return kNil;
  const Arg* arg = current->param(n);
  if (arg == nullptr) return kNil;
  return arg->value.type() | (arg->by_ref ? kByRef : 0u);
}

long array_length(int n) {
  if (current == nullptr) return 0;
  const auto* array = current->array(n);
  return array != nullptr ? static_cast<long>(array->count) : 0;
}

// kNil can mean that parameter n is no array. An index outside the array gives kArray, the same
// answer as for an element that is itself an array.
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

// The size is given, so the text may hold zero bytes, and null counts as empty. The element lies
// in a block that the caller's value shares, so the caller sees the change whether or not the
// parameter was passed by reference.
void store_counted(int n, long i, const char* chars, std::size_t size) {
  if (current == nullptr) return;
  Value* element = current->element(n, i);
  if (element == nullptr) return;
  Frame::assign_text(*element, chars != nullptr ? chars : "",
                     chars != nullptr ? size : 0);
}

// The text ends at its first zero byte. Null leaves an element that is already a string as it is
// and turns one of another kind into an empty string.
void store_string(int n, long i, const char* text) {
  if (current == nullptr) return;
  Value* element = current->element(n, i);
  if (element == nullptr) return;
  if (text != nullptr) {
    Frame::assign_text(*element, text, std::strlen(text));
  } else if (!element->is_string()) {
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

// Throws instead of giving null, so its caller needs no test. If the exception leaves the entry,
// Host::call drops the pins and restores the earlier frame on the way out.
void* allocate_or_fail(std::size_t bytes) {
  void* block = allocate(bytes);
  if (block == nullptr) {
    throw HostError(HostError::Kind::fatal_memory, kFatalMemoryError,
                    "unrecoverable error 5304: out of memory");
  }
  return block;
}

// The frame frees no block that an entry leaves behind, and outside a call this does nothing, so
// blocks have to be given back while an entry is running.
void release(void* block) {
  if (current != nullptr) current->allocator().release(block);
}

}  // namespace talvik::ext
