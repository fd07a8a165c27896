#include "record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "talvik/marc.h"

namespace talvik::tools {

namespace {

// Line ends and the DOS end-of-file mark that some writers leave after the
// last record: no record of their own.
bool is_filler(std::string_view bytes) {
  return bytes.find_first_not_of("\r\n\x1a") == std::string_view::npos;
}

}  // namespace

RecordReader::RecordReader(ReadBytes read, std::size_t chunk_size,
                           std::size_t record_limit)
    : read_(std::move(read)),
      record_limit_(record_limit),
      chunk_(std::max<std::size_t>(chunk_size, 1)),
      most_held_(chunk_.size()) {}

RecordReader::Next RecordReader::next(Record& record) {
  kept_.clear();
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (error_ != 0) return Next::kError;
      const std::string_view rest(kept_.data(), kept_.size());
      if (is_filler(rest)) return Next::kEnd;
      record = {rest, false};
      return Next::kRecord;
    }
    const char* begin = chunk_.data() + start_;
    const std::size_t unread = end_ - start_;
    const auto* mark =
        static_cast<const char*>(std::memchr(begin, marc::kRecordEnd, unread));
    const std::size_t size =
        mark != nullptr ? static_cast<std::size_t>(mark + 1 - begin) : unread;
    if (size > record_limit_ - kept_.size()) {
      const bool filler =
          is_filler({kept_.data(), kept_.size()}) && is_filler({begin, size});
      std::vector<char>().swap(kept_);
      return skip_rest(filler);
    }
    start_ += size;
    if (mark != nullptr && kept_.empty()) {
      // The whole record lies in the chunk: no copy.
      record = {{begin, size}, true};
      return Next::kRecord;
    }
    keep(begin, size);
    if (mark != nullptr) {
      record = {{kept_.data(), kept_.size()}, true};
      return Next::kRecord;
    }
  }
}

// Drops the rest of a run that is too long, up to and including the next
// record terminator. A run that reaches the end of the input holding
// nothing but filler was no record.
RecordReader::Next RecordReader::skip_rest(bool filler_so_far) {
  bool filler = filler_so_far;
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (error_ != 0) return Next::kError;
      return filler ? Next::kEnd : Next::kTooLong;
    }
    const char* begin = chunk_.data() + start_;
    const std::size_t unread = end_ - start_;
    const auto* mark =
        static_cast<const char*>(std::memchr(begin, marc::kRecordEnd, unread));
    if (mark != nullptr) {
      start_ += static_cast<std::size_t>(mark + 1 - begin);
      return Next::kTooLong;
    }
    filler = filler && is_filler({begin, unread});
    start_ = end_;
  }
}

bool RecordReader::fill() {
  if (at_end_) return false;
  long got;
  do {
    got = read_(chunk_.data(), chunk_.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (got < 0) error_ = errno != 0 ? errno : EIO;
    at_end_ = true;
    return false;
  }
  start_ = 0;
  end_ = static_cast<std::size_t>(got);
  bytes_read_ += end_;
  return true;
}

// Adds bytes to the record that runs across chunks; its room grows by
// doubling, never past the record limit.
void RecordReader::keep(const char* bytes, std::size_t size) {
  const std::size_t needed = kept_.size() + size;
  if (needed > kept_.capacity()) {
    kept_.reserve(
        std::min(std::max(needed, 2 * kept_.capacity()), record_limit_));
  }
  kept_.insert(kept_.end(), bytes, bytes + size);
  most_held_ = std::max(most_held_, chunk_.size() + kept_.capacity());
}

}  // namespace talvik::tools
