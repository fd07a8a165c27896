// KV3_CARD in parts mode (1) and whole-card mode (2) on the shared samples
// and the typical record, and how its time grows with the record.
#include "bench.h"

namespace talvik::bench {
namespace {

// One iteration composes the card of every record once, each into a new
// four-element array.
void cards(benchmark::State& state, const std::vector<Unpacked>& records,
           int mode, BoundHost& h) {
  const Value card_mode = Value::integer(mode);
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    for (const Unpacked& u : records) {
      Value parts = Value::array(4);
      Value result = h.host.call(
          "KV3_CARD", {u.codes, u.values, u.starts, card_mode, parts});
      benchmark::DoNotOptimize(result);
    }
    memory.stop();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(records.size()));
  memory.report(state);
}

void BM_CardSamples(benchmark::State& state) {
  const SampleSet* set = samples_or_skip(state);
  if (set == nullptr) return;
  BoundHost h;
  std::vector<Unpacked> records;
  for (const std::string& r : set->records) {
    records.push_back(unpack(h.host, Value::string(r)));
  }
  cards(state, records, static_cast<int>(state.range(0)), h);
  state.SetLabel(std::to_string(records.size()) + " records");
}
BENCHMARK(BM_CardSamples)
    ->Name("card/samples")
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2);

void BM_CardTypical(benchmark::State& state) {
  BoundHost h;
  cards(state, {unpack(h.host, Value::string(iso2709(typical_record())))},
        static_cast<int>(state.range(0)), h);
}
BENCHMARK(BM_CardTypical)
    ->Name("card/typical")
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(2);

void BM_CardFields(benchmark::State& state) {
  BoundHost h;
  const Record r = record_of_local_fields(static_cast<int>(state.range(0)));
  cards(state, {unpack(h.host, Value::string(iso2709(r)))}, 2, h);
  state.SetComplexityN(element_count(r));
}
BENCHMARK(BM_CardFields)->Name("card/fields")->Apply(grown_record_sizes);

}  // namespace
}  // namespace talvik::bench
