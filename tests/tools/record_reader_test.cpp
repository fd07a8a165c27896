// The card command's record reader, on small chunks: records come out the
// same whatever the chunk size, and the reader holds one chunk and one
// record, whatever the length of the input.
#include "record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "talvik/marc.h"

namespace {

using talvik::tools::ReadBytes;
using talvik::tools::Record;
using talvik::tools::RecordReader;

using talvik::marc::kRecordEnd;

std::string rt(std::string_view bytes) {
  return std::string(bytes) + std::string(1, kRecordEnd);
}

// Reads from `bytes`, at most `most` of them per read. After the first
// `fail_after` bytes a read fails with `error`; one failing with EINTR is
// tried again by the reader.
ReadBytes source(std::string bytes, std::size_t most = 1 << 20,
                 std::size_t fail_after = std::string::npos, int error = EIO) {
  return [bytes = std::move(bytes), most, fail_after, error,
          at = std::size_t{0}](char* into, std::size_t size) mutable -> long {
    if (at >= fail_after) {
      errno = error;
      if (error == EINTR) fail_after = std::string::npos;
      return -1;
    }
    const std::size_t count =
        std::min({size, most, bytes.size() - at, fail_after - at});
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return static_cast<long>(count);
  };
}

// What the reader gives, one word per call until the end or an error:
// the record's bytes, "~" and the bytes of a record without terminator,
// "too long", "error " and the errno.
std::vector<std::string> read_all(RecordReader& reader) {
  std::vector<std::string> words;
  for (;;) {
    Record record;
    switch (reader.next(record)) {
      case RecordReader::Next::kRecord:
        words.push_back((record.terminated ? "" : "~") +
                        std::string(record.bytes));
        break;
      case RecordReader::Next::kTooLong:
        words.push_back("too long");
        break;
      case RecordReader::Next::kEnd:
        return words;
      case RecordReader::Next::kError:
        words.push_back("error " + std::to_string(reader.error()));
        return words;
    }
  }
}

TEST(RecordReaderTest, RecordsAreTheSameWhateverTheChunk) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t limit;
    std::vector<std::string> records;
  };
  const std::size_t kNoLimit = 1 << 20;
  const Case cases[] = {
      {"empty input", "", kNoLimit, {}},
      {"one record", rt("abc"), kNoLimit, {rt("abc")}},
      {"records of every length",
       rt("") + rt("a") + rt("ab") + rt("abcdefghij") + rt("abc"),
       kNoLimit,
       {rt(""), rt("a"), rt("ab"), rt("abcdefghij"), rt("abc")}},
      {"a last record without terminator",
       rt("abc") + "de",
       kNoLimit,
       {rt("abc"), "~de"}},
      {"line ends and end-of-file marks after the last record",
       rt("abc") + "\r\n\x1a\n\r\n\r\n",
       kNoLimit,
       {rt("abc")}},
      {"line ends between records belong to neither",
       rt("abc") + "\r\n" + rt("de") + "\n\x1a" + rt("fg"),
       kNoLimit,
       {rt("abc"), rt("de"), rt("fg")}},
      {"line ends inside a record belong to it",
       rt("ab\r\ncd") + rt("e\n"),
       kNoLimit,
       {rt("ab\r\ncd"), rt("e\n")}},
      {"line ends at the start of the input",
       "\r\n" + rt("abc"),
       kNoLimit,
       {rt("abc")}},
      {"line ends only", "\r\n\r\n", kNoLimit, {}},
      {"a record of the limit, terminator included",
       rt("1234567") + rt("ab"),
       8,
       {rt("1234567"), rt("ab")}},
      {"a record one byte past the limit is skipped",
       rt("ab") + rt("12345678") + rt("cd"),
       8,
       {rt("ab"), "too long", rt("cd")}},
      {"a long run up to the end of the input",
       rt("ab") + std::string(100, 'x'),
       8,
       {rt("ab"), "too long"}},
      {"a long run of line ends at the end is no record",
       rt("ab") + std::string(100, '\n'),
       8,
       {rt("ab")}},
      {"a long run of line ends, then a record",
       rt("ab") + std::string(100, '\n') + rt("cd"),
       8,
       {rt("ab"), rt("cd")}},
      {"a long run of line ends, then a last run without terminator",
       rt("ab") + std::string(100, '\n') + "x",
       8,
       {rt("ab"), "~x"}},
      {"a last run of the limit without terminator",
       rt("ab") + "12345678",
       8,
       {rt("ab"), "~12345678"}},
      {"two long runs in a row",
       std::string(20, 'x') + rt("") + rt(std::string(30, 'y')) + rt("ok"),
       8,
       {"too long", "too long", rt("ok")}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      RecordReader reader(source(c.input), chunk, c.limit);
      EXPECT_EQ(read_all(reader), c.records);
      EXPECT_EQ(reader.bytes_read(), c.input.size());
    }
  }
}

// Reads that give fewer bytes than asked, and one interrupted by a signal,
// give the same records.
TEST(RecordReaderTest, ShortAndInterruptedReadsGiveTheSameRecords) {
  const std::string input = rt("abc") + rt("defgh") + "ij";
  const std::vector<std::string> records = {rt("abc"), rt("defgh"), "~ij"};
  for (const std::size_t most : {1u, 2u, 5u}) {
    SCOPED_TRACE(most);
    RecordReader reader(source(input, most), 4);
    EXPECT_EQ(read_all(reader), records);
  }
  for (const std::size_t at : {0u, 3u, 6u, 11u}) {
    SCOPED_TRACE(at);
    RecordReader reader(source(input, 2, at, EINTR), 4);
    EXPECT_EQ(read_all(reader), records);
  }
}

// A read error ends the input after the records read before it; the part
// of a record read before it is no record.
TEST(RecordReaderTest, ReadErrorEndsTheInput) {
  const std::string input = rt("abc") + rt("defgh") + "ij";
  const std::string error = "error " + std::to_string(EIO);
  struct Case {
    std::size_t fail_after;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {0, {error}},
      {2, {error}},
      {4, {rt("abc"), error}},
      {6, {rt("abc"), error}},
      {input.size(), {rt("abc"), rt("defgh"), error}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_after);
    RecordReader reader(source(input, 1 << 20, c.fail_after), 3);
    EXPECT_EQ(read_all(reader), c.records);
  }
  // Also while a long run is skipped.
  RecordReader reader(
      source(rt("ab") + std::string(100, 'x') + rt("cd"), 1 << 20, 50), 4, 8);
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{rt("ab"), error}));
}

// Many records take no more memory than a few: the reader holds its chunk
// and room for the longest record, at most twice its length.
TEST(RecordReaderTest, HeldBytesDependOnTheLongestRecordOnly) {
  const std::size_t chunk = 16;
  const std::string record = rt(std::string(99, 'r'));
  std::size_t held_by_ten = 0;
  for (const std::size_t count : {10u, 100u, 10000u}) {
    SCOPED_TRACE(count);
    std::string input;
    for (std::size_t i = 0; i < count; ++i) input += record;
    RecordReader reader(source(input), chunk);
    EXPECT_EQ(read_all(reader).size(), count);
    EXPECT_LE(reader.most_held(), chunk + 2 * record.size());
    if (count == 10) held_by_ten = reader.most_held();
    EXPECT_EQ(reader.most_held(), held_by_ten);
  }

  // One long record among short ones.
  const std::string long_record = rt(std::string(9999, 'L'));
  RecordReader reader(source(record + long_record + record), chunk);
  EXPECT_EQ(read_all(reader),
            (std::vector<std::string>{record, long_record, record}));
  EXPECT_GE(reader.most_held(), long_record.size());
  EXPECT_LE(reader.most_held(), chunk + 2 * long_record.size());

  // A run without terminator never takes more than the record limit.
  const std::size_t limit = 1000;
  RecordReader zeros(source(std::string(1 << 20, '\0') + rt("") + rt("ok")),
                     chunk, limit);
  EXPECT_EQ(read_all(zeros), (std::vector<std::string>{"too long", rt("ok")}));
  EXPECT_LE(zeros.most_held(), chunk + limit);
}

// Records that lie whole inside a chunk come out without a copy; a record
// stays valid until the next call.
TEST(RecordReaderTest, RecordStaysValidUntilTheNextCall) {
  const std::string input = rt("first") + rt("second record") + rt("third");
  RecordReader reader(source(input), 8);
  Record record;
  ASSERT_EQ(reader.next(record), RecordReader::Next::kRecord);
  const std::string first(record.bytes);
  ASSERT_EQ(reader.next(record), RecordReader::Next::kRecord);
  EXPECT_EQ(first, rt("first"));
  EXPECT_EQ(record.bytes, rt("second record"));
  EXPECT_TRUE(record.terminated);
  ASSERT_EQ(reader.next(record), RecordReader::Next::kRecord);
  EXPECT_EQ(record.bytes, rt("third"));
  EXPECT_EQ(reader.next(record), RecordReader::Next::kEnd);
  EXPECT_EQ(reader.next(record), RecordReader::Next::kEnd);
}

}  // namespace
