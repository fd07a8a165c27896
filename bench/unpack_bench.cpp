// Unpacking as a host does it (KV3_CFSF, three arrays, KV3_DSMARC) on the
// shared samples and on generated records; yaz_bench.cpp decodes the same
// records under the same names with "yaz/" in place of "unpack/".
#include "bench.h"

namespace talvik::bench {
namespace {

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
