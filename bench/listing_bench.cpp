// The listings, KV3_SRMARC and KV3_SRMS, on the typical record with the
// typical work list of 60 rows, and how their time grows with the record
// (more fields, or one field repeated) and with the work list.
#include <functional>

#include "bench.h"

namespace talvik::bench {
namespace {

enum class Entry { srmarc, srms };

struct Listing {
  Unpacked record;
  WorkList work;
};

Value call_listing(Host& host, Entry entry, const Listing& in, Value marks,
                   Value codes, Value prompts, Value values) {
  if (entry == Entry::srmarc) {
    return host.call(
        "KV3_SRMARC",
        {in.record.codes, in.record.values, in.work.codes, in.work.prompts,
         marks, codes, prompts, values, in.record.starts, in.work.starts});
  }
  return host.call("KV3_SRMS",
                   {in.record.codes, in.record.values, in.work.codes,
                    in.work.prompts, marks, codes, prompts, values});
}

// One iteration creates the four output arrays, sized by a first call, and
// lists the record once.
void list(benchmark::State& state, Entry entry, const Record& record,
          const WorkList& work) {
  BoundHost h;
  const Listing in{unpack(h.host, Value::string(iso2709(record))), work};
  const double counted =
      call_listing(h.host, entry, in, Value::array(0), Value::array(0),
                   Value::array(0), Value::array(0))
          .number_value();
  const auto rows = static_cast<std::size_t>(counted > 0 ? counted : 0);
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    Value result = call_listing(
        h.host, entry, in, Value::array(rows, Value::logical(false)),
        Value::array(rows), Value::array(rows), Value::array(rows));
    benchmark::DoNotOptimize(result);
    memory.stop();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["elements"] = element_count(record);
  state.counters["work_rows"] = static_cast<double>(work.rows);
  state.SetItemsProcessed(state.iterations());
  memory.report(state);
}

void typical(benchmark::State& state, Entry entry) {
  list(state, entry, typical_record(), typical_work_list());
}

// The record that `grow` makes of about range(0) elements, against the
// typical work list.
void grown(benchmark::State& state, Entry entry, Record (*grow)(int)) {
  const Record r = grow(static_cast<int>(state.range(0)));
  list(state, entry, r, typical_work_list());
  state.SetComplexityN(element_count(r));
}

void work_list(benchmark::State& state, Entry entry) {
  const WorkList w = grown_work_list(static_cast<std::size_t>(state.range(0)));
  list(state, entry, typical_record(), w);
  state.SetComplexityN(static_cast<std::int64_t>(w.rows));
}

const bool registered = [] {
  for (const auto& [name, entry] :
       {std::pair{"srmarc", Entry::srmarc}, std::pair{"srms", Entry::srms}}) {
    const std::string prefix = name;
    benchmark::RegisterBenchmark((prefix + "/typical").c_str(), typical, entry);
    benchmark::RegisterBenchmark((prefix + "/fields").c_str(), grown, entry,
                                 &record_of_local_fields)
        ->Apply(grown_record_sizes);
    benchmark::RegisterBenchmark((prefix + "/repeats").c_str(), grown, entry,
                                 &record_of_repeated_field)
        ->Apply(grown_record_sizes);
    benchmark::RegisterBenchmark((prefix + "/worklist").c_str(), work_list,
                                 entry)
        ->ArgName("rows")
        ->Arg(60)
        ->Arg(240)
        ->Arg(960)
        ->Arg(3840)
        ->Complexity(benchmark::oAuto);
  }
  return true;
}();

}  // namespace
}  // namespace talvik::bench
