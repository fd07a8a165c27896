// The peer: yaz's ISO 2709 reader decodes the records that unpack_bench.cpp
// unpacks, under the same names with "yaz/" in place of "unpack/".
#include <yaz/marcdisp.h>

#include "bench.h"

namespace talvik::bench {
namespace {

// One iteration decodes every record once, with one handle for the run as a
// reader of a file would keep it.
void decode_records(benchmark::State& state,
                    const std::vector<std::string>& records) {
  yaz_marc_t marc = yaz_marc_create();
  std::size_t refused = 0;
  for (const std::string& r : records) {
    if (yaz_marc_read_iso2709(marc, r.data(), static_cast<int>(r.size())) <=
        0) {
      ++refused;
    }
  }
  for (auto _ : state) {
    for (const std::string& r : records) {
      int read =
          yaz_marc_read_iso2709(marc, r.data(), static_cast<int>(r.size()));
      benchmark::DoNotOptimize(read);
    }
  }
  yaz_marc_destroy(marc);
  count_records(state, records);
  if (refused > 0) state.SetLabel(std::to_string(refused) + " refused");
}

void BM_YazSamples(benchmark::State& state) {
  const SampleSet* set = samples_or_skip(state);
  if (set == nullptr) return;
  decode_records(state, set->records);
}
BENCHMARK(BM_YazSamples)->Name("yaz/samples");

void BM_YazGenerated(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  decode_records(state, {iso2709(generated_record(elements))});
  state.SetComplexityN(elements);
}
BENCHMARK(BM_YazGenerated)
    ->Name("yaz/generated")
    ->Apply(generated_record_sizes);

void BM_YazTypical(benchmark::State& state) {
  decode_records(state, {iso2709(typical_record())});
}
BENCHMARK(BM_YazTypical)->Name("yaz/typical");

}  // namespace
}  // namespace talvik::bench
