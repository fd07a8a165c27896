// Shared pieces of the benchmark suite: the host with the module bound,
// the records and texts the benchmarks run on, and the host-memory check
// that every benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/arrays.h"
#include "support/cp866.h"
#include "support/iso2709.h"
#include "talvik/host.h"
#include "talvik/module.h"

namespace talvik::bench {

using testing::cp866;
using testing::Subfield;
using testing::Unpacked;
using testing::unpacked_arrays;

// A host application with the eight entries bound by name.
class BoundHost {
 public:
  BoundHost() { host.bind(module_entries()); }
  Host host;
};

// ---------------------------------------------------------------------------
// Records.

struct Field {
  std::string tag;
  std::string indicators;  // data fields only
  std::vector<Subfield> subfields;
  std::string control;  // control fields (tags 001 to 009) only
  bool is_control() const {
    return tag.size() == 3 && tag[0] == '0' && tag[1] == '0';
  }
  int elements() const {  // what KV3_DSMARC makes of the field
    return is_control() ? 1 : 2 + static_cast<int>(subfields.size());
  }
};

using Record = std::vector<Field>;

// An ISO 2709 record with a standard directory, written by the test
// support's writer; throws when it does not fit into 65535 bytes.
std::string iso2709(const Record& record);

// A book in code page 866 of 57 elements, as a catalogue holds it.
Record typical_record();

// About `elements` elements of ordinary fields (tags cycling over a book's
// fields, short Cyrillic values), exactly that many for 10 and more.
Record generated_record(int elements);

// The sizes of generated records that unpack/generated and yaz/generated
// both run, as the argument "elements", so that the summary pairs each size.
void generated_record_sizes(benchmark::internal::Benchmark* b);

// The typical record followed by fields of the local tags 900 to 999, in
// turn, that neither a work list nor the card names, up to about `elements`
// elements.
Record record_of_local_fields(int elements);

// The typical record followed by field 650 repeated, up to about
// `elements` elements.
Record record_of_repeated_field(int elements);

// The sizes, as the argument "elements", up to which card/fields and the
// listings' fields and repeats grow the typical record: the same for each,
// so that their times compare.
void grown_record_sizes(benchmark::internal::Benchmark* b);

int element_count(const Record& record);

// The records of the shared sample files (../shared/marc-samples, or the
// directory named by TALVIK_MARC_SAMPLES), cut after each record terminator;
// only pieces of 25 to 65535 bytes that end with the terminator are kept.
struct SampleSet {
  std::string dir;
  std::vector<std::string> records;
  std::size_t bytes = 0;
};
const SampleSet& samples();

// The sample set, or null once the benchmark has failed with "no sample
// records in <dir>" when the set holds none.
const SampleSet* samples_or_skip(benchmark::State& state);

// The rates of a benchmark whose every iteration handles each of `records`
// once: the records as items per second, and their bytes per second.
void count_records(benchmark::State& state,
                   const std::vector<std::string>& records);

// ---------------------------------------------------------------------------
// Unpacking and work lists as a host does them.

// KV3_CFSF, the three arrays of its count, then KV3_DSMARC.
Unpacked unpack(Host& host, const Value& record);

struct WorkList {
  Value codes;
  Value prompts;
  Value starts;
  std::size_t rows = 0;
};

// The editor's work list for a book: 60 rows in 16 fields.
WorkList typical_work_list();

// The typical work list followed by fields of five rows each whose tags the
// typical record lacks, up to `rows` rows.
WorkList grown_work_list(std::size_t rows);

// ---------------------------------------------------------------------------
// Texts.

// Running Cyrillic text in code page 866 with punctuation and numbers, cut
// to `length` bytes.
std::string running_text(std::size_t length);

// A catalogue card body of about 300 characters, code page 866.
std::string card_body();

// ---------------------------------------------------------------------------
// Host memory: the allocator's peak over each iteration's calls, reported as
// the counter host_peak_bytes. A benchmark fails when an iteration leaves
// memory allocated or when the last iteration's peak differs from the
// first's, since every iteration repeats the same calls.
class MemoryCheck {
 public:
  explicit MemoryCheck(Host& host) : allocator_(host.allocator()) {}

  void start() {
    base_bytes_ = allocator_.outstanding_bytes();
    base_blocks_ = allocator_.outstanding_blocks();
    allocator_.reset_peak();
  }

  void stop() {
    const std::size_t peak = allocator_.peak_bytes() - base_bytes_;
    if (iterations_++ == 0) first_peak_ = peak;
    last_peak_ = peak;
    if (allocator_.outstanding_blocks() != base_blocks_) held_ = true;
  }

  // Sets the counter, or fails the benchmark.
  void report(benchmark::State& state) const;

 private:
  Allocator& allocator_;
  std::size_t base_bytes_ = 0;
  std::size_t base_blocks_ = 0;
  std::size_t iterations_ = 0;
  std::size_t first_peak_ = 0;
  std::size_t last_peak_ = 0;
  bool held_ = false;
};

}  // namespace talvik::bench
