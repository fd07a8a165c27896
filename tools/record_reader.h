// Reads the ISO 2709 records of one input, one record at a time, in chunks:
// it holds one chunk and the part of a record that runs past it, so that
// its memory depends on the longest record, not on the length of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace talvik::tools {

// Reads up to `size` bytes into `into`: the number read, 0 at the end of
// the input, or -1 with errno set on a read error.
using ReadBytes = std::function<long(char* into, std::size_t size)>;

struct Record {
  std::string_view bytes;  // with its record terminator, when it has one
  bool terminated = false;
};

class RecordReader {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;
  // The most bytes one record may take, its terminator included: real
  // records run to a few hundred kilobytes, a few to over a megabyte.
  static constexpr std::size_t kRecordLimit = 8 * 1024 * 1024;

  explicit RecordReader(ReadBytes read, std::size_t chunk_size = kChunkSize,
                        std::size_t record_limit = kRecordLimit);

  enum class Next {
    kRecord,   // `record` holds the next record
    kTooLong,  // a run longer than the limit, skipped up to and including
               // the next record terminator
    kEnd,      // no record left
    kError,    // the input could not be read: error() gives errno
  };

  // The next record of the input. A record ends at its record terminator;
  // a last run without one is a record too. Line ends and DOS end-of-file
  // marks before a record are no part of it. `record` stays valid until
  // the next call.
  Next next(Record& record);

  int error() const { return error_; }
  // Bytes read from the input so far.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The most bytes the reader has held at once: its chunk and what it
  // has taken for a record that runs across chunks.
  std::size_t most_held() const { return most_held_; }

 private:
  bool fill();  // reads the next chunk; false at the end or on an error
  Next skip_rest();
  void keep(const char* bytes, std::size_t size);

  ReadBytes read_;
  std::size_t record_limit_;
  std::vector<char> chunk_;
  std::size_t start_ = 0;  // the chunk's unread bytes: [start_, end_)
  std::size_t end_ = 0;
  std::vector<char> kept_;  // the start of a record that runs across chunks
  bool at_end_ = false;
  int error_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::size_t most_held_ = 0;
};

}  // namespace talvik::tools
