// The working text of a catalogue card: one buffer from the host allocator,
// filled from its start and never written past its end.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "talvik/extend.h"
#include "working_memory.h"

namespace talvik::card {

// The buffer's bytes, the terminator included.
inline constexpr std::size_t kCardTextSize = 10240;
// The most characters a text holds: one byte always stays for the
// terminator. Whatever would go past this is dropped, so a part (in
// whole-card mode the whole card) is cut after this many characters.
inline constexpr std::size_t kCardTextLimit = kCardTextSize - 1;

class CardText {
 public:
  // Takes the buffer, empty; false when the allocator has no memory.
  bool take() {
    memory_ = WorkingMemory::take(kCardTextSize);
    if (!memory_) return false;
    buffer_ = memory_.chars();
    restart();
    return true;
  }

  // Moves the end back to the start.
  void restart() {
    end_ = 0;
    buffer_[0] = '\0';
  }
  void terminate() { buffer_[end_] = '\0'; }
  // The text up to its end; terminate() first for a zero byte after it.
  const char* chars() const { return buffer_; }
  std::size_t size() const { return end_; }

  // A value as it is, then a zero byte.
  void append_value(std::string_view value) {
    write(value);
    terminate();
  }

  // A mark, unless the text already ends with it; a mark of two characters
  // or more loses its first one when the text's last character is that
  // one. Writes no terminator; gives back the characters written.
  std::size_t append_punct(std::string_view mark) {
    const std::size_t length = mark.size();
    if (length == 0) return 0;
    if (end_ >= length &&
        std::memcmp(buffer_ + end_ - length, mark.data(), length) == 0) {
      return 0;
    }
    if (length > 1 && end_ > 0 && buffer_[end_ - 1] == mark[0]) {
      return write(mark.substr(1));
    }
    return write(mark);
  }

  // One space, with no tests and no terminator.
  void join_space() { write(" "); }

 private:
  // As many of the characters as fit below the limit.
  std::size_t write(std::string_view chars) {
    const std::size_t room = kCardTextLimit - end_;
    const std::size_t count = chars.size() < room ? chars.size() : room;
    if (count > 0) std::memcpy(buffer_ + end_, chars.data(), count);
    end_ += count;
    return count;
  }

  WorkingMemory memory_;
  char* buffer_ = nullptr;
  std::size_t end_ = 0;  // at most kCardTextLimit
};

}  // namespace talvik::card
