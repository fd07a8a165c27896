#include "record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "talvik/marc.h"

namespace talvik::tools {

namespace {

// Line ends and the DOS end-of-file mark that some writers put after every
// record: they belong to no record.
bool is_filler(char c) { return c == '\r' || c == '\n' || c == '\x1a'; }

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
      if (kept_.empty()) return Next::kEnd;
      record = {{kept_.data(), kept_.size()}, false};
      return Next::kRecord;
    }
    if (kept_.empty()) {  // no record begun: skip what lies between records
      while (start_ < end_ && is_filler(chunk_[start_])) ++start_;
      if (start_ == end_) continue;
    }
    const char* begin = chunk_.data() + start_;
    const std::size_t unread = end_ - start_;
    const auto* mark =
        static_cast<const char*>(std::memchr(begin, marc::kRecordEnd, unread));
    const std::size_t size =
        mark != nullptr ? static_cast<std::size_t>(mark + 1 - begin) : unread;
    if (size > record_limit_ - kept_.size()) {
      std::vector<char>().swap(kept_);
      return skip_rest();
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
// record terminator.
RecordReader::Next RecordReader::skip_rest() {
  for (;;) {
    if (start_ == end_ && !fill()) {
      return error_ != 0 ? Next::kError : Next::kTooLong;
    }
    const char* begin = chunk_.data() + start_;
    const std::size_t unread = end_ - start_;
    const auto* mark =
        static_cast<const char*>(std::memchr(begin, marc::kRecordEnd, unread));
    if (mark != nullptr) {
      start_ += static_cast<std::size_t>(mark + 1 - begin);
      return Next::kTooLong;
    }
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
