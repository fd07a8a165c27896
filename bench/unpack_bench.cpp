// Unpacking as a host does it (KV3_CFSF, three arrays, KV3_DSMARC) on the
// shared samples and on generated records; yaz_bench.cpp decodes the same
// records under the same names with "yaz/" in place of "unpack/".
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench.h"

namespace talvik::bench {
namespace {

// The bytes that the host holds in the values and arrays of one record's
// unpacking, the record itself not counted: the most over the records, as
// the counter host_value_bytes.
void report_value_bytes(benchmark::State& state, Host& host,
                        const std::vector<Value>& records) {
  std::size_t most = 0;
  for (const Value& record : records) {
    const Unpacked u = unpack(host, record);
    const std::size_t held =
        Value::held_bytes({record, u.values, u.codes, u.starts}) -
        Value::held_bytes({record});
    most = std::max(most, held);
  }
  state.counters["host_value_bytes"] = static_cast<double>(most);
}

// One iteration unpacks every record once.
void unpack_records(benchmark::State& state,
                    const std::vector<std::string>& records) {
  std::vector<Value> strings;
  for (const std::string& r : records) strings.push_back(Value::string(r));
  BoundHost h;
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    for (const Value& record : strings) {
      Unpacked u = unpack(h.host, record);
      benchmark::DoNotOptimize(u);
    }
    memory.stop();
  }
  count_records(state, records);
  memory.report(state);
  report_value_bytes(state, h.host, strings);
}

void BM_UnpackSamples(benchmark::State& state) {
  const SampleSet* set = samples_or_skip(state);
  if (set == nullptr) return;
  unpack_records(state, set->records);
  state.SetLabel(std::to_string(set->records.size()) + " records");
}
BENCHMARK(BM_UnpackSamples)->Name("unpack/samples");

void BM_UnpackGenerated(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  unpack_records(state, {iso2709(generated_record(elements))});
  state.SetComplexityN(elements);
}
BENCHMARK(BM_UnpackGenerated)
    ->Name("unpack/generated")
    ->Apply(generated_record_sizes);

void BM_UnpackTypical(benchmark::State& state) {
  unpack_records(state, {iso2709(typical_record())});
}
BENCHMARK(BM_UnpackTypical)->Name("unpack/typical");

// Records whose directory entries all point at one long field: what the
// host holds stays near the record's own size.
std::string entries_on_one_field(int entries, std::size_t field_size) {
  std::string field =
      "10\x1f"
      "a" +
      std::string(field_size - 4, 'v') + "\x1e";
  std::string directory;
  char entry[16];
  for (int e = 0; e < entries; ++e) {
    std::snprintf(entry, sizeof entry, "245%04d%05d", 9999, 0);
    directory += entry;
  }
  directory += '\x1e';
  char base[8];
  std::snprintf(base, sizeof base, "%05zu", (24 + directory.size()) % 100000);
  return "00000nam  22" + std::string(base) + " i 4500" + directory + field +
         '\x1d';
}

void BM_UnpackOneField(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::size_t field = static_cast<std::size_t>(state.range(1));
  unpack_records(state, {entries_on_one_field(entries, field)});
}
BENCHMARK(BM_UnpackOneField)
    ->Name("unpack/one_field")
    ->ArgNames({"entries", "field"})
    ->Args({3300, 65536 - 24 - 3300 * 12 - 2})
    ->Args({3000, 1 << 20})
    ->Iterations(3);

void BM_UnpackZeroBytes(benchmark::State& state) {
  unpack_records(state, {std::string(1 << 20, '\0')});
}
BENCHMARK(BM_UnpackZeroBytes)->Name("unpack/zero_bytes_1MB")->Iterations(3);

// Where the time of unpacking the samples goes: the count alone; the count
// and the three arrays; the count and KV3_DSMARC into arrays of no elements,
// so that the host drops every store.
enum class Part { count, arrays, dropped_stores };

void BM_UnpackPart(benchmark::State& state, Part part) {
  const SampleSet* set = samples_or_skip(state);
  if (set == nullptr) return;
  std::vector<Value> strings;
  for (const std::string& r : set->records) strings.push_back(Value::string(r));
  BoundHost h;
  const Value none = Value::array(0);
  for (auto _ : state) {
    for (const Value& record : strings) {
      const double n = h.host.call("KV3_CFSF", {record}).number_value();
      if (part == Part::arrays) {
        Unpacked u = unpacked_arrays(n);
        benchmark::DoNotOptimize(u);
      } else if (part == Part::dropped_stores) {
        Value done = h.host.call("KV3_DSMARC", {record, none, none, none});
        benchmark::DoNotOptimize(done);
      }
    }
  }
  count_records(state, set->records);
}
BENCHMARK_CAPTURE(BM_UnpackPart, count, Part::count)
    ->Name("unpack_part/samples/count");
BENCHMARK_CAPTURE(BM_UnpackPart, arrays, Part::arrays)
    ->Name("unpack_part/samples/count_and_arrays");
BENCHMARK_CAPTURE(BM_UnpackPart, dropped, Part::dropped_stores)
    ->Name("unpack_part/samples/count_and_unpack_stores_dropped");

}  // namespace
}  // namespace talvik::bench
