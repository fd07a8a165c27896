// The call frame and the extend operations that entries use on it.
#include "talvik/host.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "host/value_blocks.h"

namespace talvik {

namespace {

// What a parameter past the count, or an element past an array's end,
// reads as.
const Value kNil;

}  // namespace

// One call: its parameters, its result, and the strings the entry fetched,
// which stay valid until it returns even when a store replaces them. Short
// ones are copied into the frame's arena, long ones are held by a
// reference to their block; a long one that is part of a block, with no
// zero byte after it, is copied once into a block of its own.
//
// The frame with no host is the idle frame: no parameters, no memory.
class Frame {
 public:
  Frame() = default;
  Frame(Host& host, const Arg* args, std::size_t count)
      : host_(&host), args_(args), count_(static_cast<int>(count)) {
    // The elements of the first array parameters, looked up once: entries
    // store into them element by element, and no array changes its length
    // during a call.
    for (int n = 1; n <= std::min(count_, kCachedArrays); ++n) {
      spans_[n - 1] = lookup_elements(n);
    }
    ASAN_POISON_MEMORY_REGION(first_chunk_, sizeof first_chunk_);
  }
  ~Frame() {
    for (Value::LongText* text : pins_) text->drop();
    ASAN_UNPOISON_MEMORY_REGION(first_chunk_, sizeof first_chunk_);
    for (const std::unique_ptr<char[]>& chunk : chunks_) {
      ASAN_UNPOISON_MEMORY_REGION(chunk.get(), kChunk);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  int count() const { return count_; }
  // The result, for an entry to set; call_result() for the host to read.
  Value& result() {
    count_store();
    return result_;
  }
  Value& call_result() { return result_; }

  const Value& param(int n) const {
    return n >= 1 && n <= count_ ? args_[n - 1].value : kNil;
  }
  bool by_ref(int n) const {
    return n >= 1 && n <= count_ && args_[n - 1].by_ref;
  }

  // The elements of array parameter n; none when it is no array.
  std::span<Value> elements(int n) const {
    if (n >= 1 && n <= kCachedArrays) return spans_[n - 1];
    return lookup_elements(n);
  }

  const Value& element(int n, long i) const {
    const std::span<Value> items = elements(n);
    if (i < 1 || static_cast<unsigned long>(i) > items.size()) return kNil;
    return items[static_cast<std::size_t>(i - 1)];
  }

  // The element a store writes, or null when the store is dropped.
  Value* target(int n, long i) {
    count_store();
    const std::span<Value> items = elements(n);
    if (i < 1 || static_cast<unsigned long>(i) > items.size()) return nullptr;
    return &items[static_cast<std::size_t>(i - 1)];
  }

  // Makes the element the string: a part of the block of a string fetched
  // in this call when the characters lie in one, else a copy. Written in
  // place; what the element held is given up only afterwards, since the
  // characters may come from it.
  [[gnu::always_inline]] void put_text(Value& element, const char* chars,
                                       std::size_t size) const {
    if (element.kind_ == Value::Kind::long_text ||
        element.kind_ == Value::Kind::array) {
      Value old(std::move(element));
      write_text(element, chars, size);
      return;
    }
    write_text(element, chars, size);
  }

  static void put_logical(Value& element, bool truth) {
    if (element.kind_ == Value::Kind::long_text ||
        element.kind_ == Value::Kind::array) {
      element = Value::logical(truth);
      return;
    }
    element.logical_ = truth;
    element.kind_ = Value::Kind::logical;
  }

  ext::Text pin(const Value& value) {
    if (value.kind_ == Value::Kind::short_text) {
      return {keep_short(value.short_, value.short_size_), value.short_size_};
    }
    if (value.kind_ != Value::Kind::long_text) return {};
    const Value::Range& range = value.long_;
    Value::LongText* block = range.block;
    if (range.chars + range.size == block->chars() + block->size) {
      block->acquire();
      pins_.push_back(block);
      return {range.chars, range.size};
    }
    // A part that ends before its block does: copied, once per call. Its
    // block is held too, so that no other block takes its place (and its
    // address, the copy's key) before the call ends.
    Value::LongText*& copy = copies_[{range.chars, range.size}];
    if (copy == nullptr) {
      block->acquire();
      pins_.push_back(block);
      copy = Value::LongText::make(range.chars, range.size);
      pins_.push_back(copy);
    }
    return {copy->chars(), copy->size};
  }

  static const long long* whole_number(const Value& value) {
    return value.kind_ == Value::Kind::integer ? &value.integer_ : nullptr;
  }

  void* allocate(std::size_t bytes) {
    return host_ != nullptr ? host_->allocator_.allocate(bytes) : nullptr;
  }
  void release(void* block) {
    if (host_ != nullptr) host_->allocator_.release(block);
  }

 private:
  static constexpr int kCachedArrays = 12;
  static constexpr std::size_t kChunk = 4096;
  // Each kept short string starts at a multiple of this, so that under
  // AddressSanitizer the bytes after its zero byte stay poisoned.
  static constexpr std::size_t kKeptAlign = 8;
  // A store is looked up among this many of the latest pins: an entry
  // stores a fetched string's characters soon after it fetches it.
  static constexpr std::size_t kPinsSearched = 8;

  // Writes into an element that holds nothing to give up.
  [[gnu::always_inline]] void write_text(Value& element, const char* chars,
                                         std::size_t size) const {
    if (size > Value::kShortCapacity) {
      if (Value::LongText* block = pinned_block_holding(chars, size)) {
        block->acquire();
        element.long_ = {block, chars, size};
        element.kind_ = Value::Kind::long_text;
        return;
      }
    }
    element.assign_text(chars, size);
  }

  // Where a test has told the host to fail a store, throws as a store does
  // when no memory is left.
  void count_store() {
    if (host_ != nullptr && host_->store_failure_countdown_ > 0 &&
        --host_->store_failure_countdown_ == 0) {
      throw std::bad_alloc();
    }
  }

  std::span<Value> lookup_elements(int n) const {
    const Value& value = param(n);
    if (value.kind_ != Value::Kind::array) return {};
    return {value.array_->items(), value.array_->count};
  }

  Value::LongText* pinned_block_holding(const char* chars,
                                        std::size_t size) const {
    const std::size_t searched = std::min(pins_.size(), kPinsSearched);
    for (std::size_t k = 1; k <= searched; ++k) {
      Value::LongText* block = pins_[pins_.size() - k];
      if (block->holds(chars, size)) return block;
    }
    return nullptr;
  }

  // Copies a short string and its zero byte into the frame's arena.
  const char* keep_short(const char* chars, std::size_t size) {
    const std::size_t need = size + 1;
    const std::size_t taken = (need + kKeptAlign - 1) / kKeptAlign * kKeptAlign;
    if (room_ < taken) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      free_ = chunks_.back().get();
      room_ = kChunk;
      ASAN_POISON_MEMORY_REGION(free_, kChunk);
    }
    char* kept = free_;
    ASAN_UNPOISON_MEMORY_REGION(kept, need);
    std::memcpy(kept, chars, need);
    free_ += taken;
    room_ -= taken;
    return kept;
  }

  Host* host_ = nullptr;
  const Arg* args_ = nullptr;
  int count_ = 0;
  std::span<Value> spans_[kCachedArrays];
  Value result_;
  std::vector<Value::LongText*> pins_;
  std::map<std::pair<const char*, std::size_t>, Value::LongText*> copies_;
  alignas(kKeptAlign) char first_chunk_[512];
  char* free_ = first_chunk_;
  std::size_t room_ = sizeof first_chunk_;
  std::vector<std::unique_ptr<char[]>> chunks_;
};

namespace {

thread_local Frame* current = nullptr;

// The frame of the call that runs in this thread, or the idle frame.
Frame& frame() {
  if (current != nullptr) return *current;
  thread_local Frame idle;
  return idle;
}

// Makes a frame current for the length of an entry's run, however it
// leaves.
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
std::uint32_t low_bits(const Value& value, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  if (!value.is_numeric()) return 0;
  // An integer keeps all its bits; a double would lose those past 2^53.
  if (const long long* whole = Frame::whole_number(value)) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole) &
                                      mask);
  }
  const double number = value.number_value();
  if (!std::isfinite(number)) return 0;
  const double modulus = std::ldexp(1.0, bits);
  double reduced = std::fmod(std::trunc(number), modulus);
  if (reduced < 0) reduced += modulus;
  return static_cast<std::uint32_t>(reduced);
}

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
  if (value.is_numeric()) return value.number_value() != 0;
  return false;
}

}  // namespace

std::string Host::symbol(std::string_view name) {
  std::string key(name.substr(0, 10));
  // Upper case by ASCII, whatever the locale.
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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
  return symbols_.find(symbol(name)) != symbols_.end();
}

Value Host::call(std::string_view name, std::initializer_list<Arg> args) {
  return call(name, args.begin(), args.size());
}

Value Host::call(std::string_view name, const std::vector<Arg>& args) {
  return call(name, args.data(), args.size());
}

Value Host::call(std::string_view name, const Arg* args, std::size_t count) {
  auto found = symbols_.find(symbol(name));
  if (found == symbols_.end() || found->second == nullptr) {
    throw HostError(HostError::Kind::unbound_name, 0,
                    "no function bound under the name " + std::string(name));
  }
  Frame frame(*this, args, count);
  {
    FrameScope scope(frame);
    found->second();
  }
  return std::move(frame.call_result());
}

}  // namespace talvik

namespace talvik::ext {

int param_count() { return frame().count(); }

unsigned param_type(int n) {
  return frame().param(n).type() | (frame().by_ref(n) ? kByRef : 0u);
}

long array_length(int n) {
  return static_cast<long>(frame().elements(n).size());
}

unsigned element_type(int n, long i) {
  const Frame& f = frame();
  if (!f.param(n).is_array()) return kNil;
  if (i < 1 || static_cast<unsigned long>(i) > f.elements(n).size()) {
    return kArray;
  }
  return f.element(n, i).type();
}

Text fetch_string(int n) { return frame().pin(frame().param(n)); }

Text fetch_string(int n, long i) {
  Frame& f = frame();
  return f.pin(f.element(n, i));
}

std::int16_t fetch_int(int n) { return int_of(frame().param(n)); }

std::int16_t fetch_int(int n, long i) { return int_of(frame().element(n, i)); }

std::int32_t fetch_long(int n) { return long_of(frame().param(n)); }

std::int32_t fetch_long(int n, long i) {
  return long_of(frame().element(n, i));
}

bool fetch_logical(int n) { return logical_of(frame().param(n)); }

bool fetch_logical(int n, long i) { return logical_of(frame().element(n, i)); }

void store_counted(int n, long i, const char* chars, std::size_t size) {
  Frame& f = frame();
  if (Value* element = f.target(n, i)) {
    f.put_text(*element, chars != nullptr ? chars : "",
               chars != nullptr ? size : 0);
  }
}

void store_string(int n, long i, const char* text) {
  Frame& f = frame();
  Value* element = f.target(n, i);
  if (element == nullptr) return;
  if (text != nullptr) {
    f.put_text(*element, text, std::strlen(text));
  } else if (!element->is_string()) {
    *element = Value::string("");
  }
}

void store_logical(int n, long i, int truth) {
  if (Value* element = frame().target(n, i)) {
    Frame::put_logical(*element, truth != 0);
  }
}

void return_int(std::int16_t value) {
  frame().result() = Value::integer(value);
}

void return_logical(int truth) {
  frame().result() = Value::logical(truth != 0);
}

void return_string(const char* text) {
  frame().result() = Value::string(text != nullptr ? text : "");
}

void* allocate(std::size_t bytes) { return frame().allocate(bytes); }

void* allocate_or_fail(std::size_t bytes) {
  void* block = allocate(bytes);
  if (block == nullptr) {
    throw HostError(HostError::Kind::fatal_memory, kFatalMemoryError,
                    "unrecoverable error 5304: out of memory");
  }
  return block;
}

void release(void* block) { frame().release(block); }

}  // namespace talvik::ext
