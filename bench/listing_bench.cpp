// The listings, KV3_SRMARC and KV3_SRMS, on the typical record with the
// typical work list of 60 rows, and how their time grows with the record
// (more fields, or one field repeated), with the work list, and with one
// field repeated against a work list that names every occurrence in one
// group. Then KV3_SRMARC on large records listed against their own codes.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"
#include "support/samples.h"
#include "talvik/marc.h"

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
void list_unpacked(benchmark::State& state, BoundHost& h, Entry entry,
                   const Listing& in) {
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
  state.counters["elements"] = static_cast<double>(in.record.codes.length());
  state.counters["work_rows"] = static_cast<double>(in.work.rows);
  memory.report(state);
}

void list(benchmark::State& state, Entry entry, const Record& record,
          const WorkList& work) {
  BoundHost h;
  const Listing in{unpack(h.host, Value::string(iso2709(record))), work};
  list_unpacked(state, h, entry, in);
  state.counters["elements"] = element_count(record);
  state.SetItemsProcessed(state.iterations());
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

// N occurrences of field 700 with subfields a and b.
Record record_of_one_field(int occurrences) {
  Record r;
  for (int k = 0; k < occurrences; ++k) {
    const std::string n = std::to_string(k % 1000);
    r.push_back({"700", "1 ", {{'a', "A" + n}, {'b', "B"}}, ""});
  }
  return r;
}

// A work list of the given codes and prompts "p<k>", with a field start on
// each row for which `starts` says so (row 1 always).
WorkList work_list_of_codes(const std::vector<std::string>& codes,
                            const std::vector<bool>& starts) {
  WorkList w;
  w.rows = codes.size();
  w.codes = Value::array(w.rows);
  w.prompts = Value::array(w.rows);
  w.starts = Value::array(w.rows, Value::logical(false));
  for (std::size_t k = 1; k <= w.rows; ++k) {
    w.codes.at(k) = Value::string(codes[k - 1]);
    w.prompts.at(k) = Value::string("p" + std::to_string(k));
    w.starts.at(k) = Value::logical(k == 1 || starts[k - 1]);
  }
  return w;
}

// One group that lists the field's codes once per occurrence: 7008, 7009,
// 700a, 700b, N times, with a field start on the first row only.
void one_group(benchmark::State& state, Entry entry) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> codes;
  for (int k = 0; k < n; ++k) {
    for (const char* code : {"7008", "7009", "700a", "700b"}) {
      codes.push_back(code);
    }
  }
  list(state, entry, record_of_one_field(n),
       work_list_of_codes(codes, std::vector<bool>(codes.size(), false)));
  state.SetComplexityN(n);
}

// A record string listed against its own codes in record order, a field
// start in the work list wherever the tag changes.
void own_codes(benchmark::State& state, const std::string& record_string) {
  BoundHost h;
  const Unpacked u = unpack(h.host, Value::string(record_string));
  std::vector<std::string> codes;
  std::vector<bool> starts;
  for (std::size_t k = 1; k <= u.codes.length(); ++k) {
    const Value& code = u.codes.at(k);
    if (!code.is_string()) continue;
    const std::string c(code.text());
    starts.push_back(!codes.empty() &&
                     codes.back().substr(0, 3) != c.substr(0, 3));
    codes.push_back(c);
  }
  list_unpacked(state, h, Entry::srmarc,
                Listing{u, work_list_of_codes(codes, starts)});
}

// The first record of a sample file, up to its terminator.
void own_codes_of_sample(benchmark::State& state, const char* file) {
  const std::string dir = testing::samples_dir().string();
  std::ifstream in(dir + "/" + file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  const std::size_t end = bytes.find(marc::kRecordEnd);
  if (end == std::string::npos) {
    state.SkipWithError(("no record in " + dir + "/" + file).c_str());
    return;
  }
  own_codes(state, bytes.substr(0, end + 1));
}

// A record of 65535 bytes: 5455 directory entries of field 001 that all
// point at the one field of data after the directory.
std::string record_of_control_fields() {
  constexpr int kFields = 5455;
  constexpr int kLength = 65535;
  const int base = 24 + kFields * 12 + 1;
  const int data = kLength - base - 1;  // the field and its terminator
  char number[16];
  std::string r;
  std::snprintf(number, sizeof number, "%05d", kLength);
  r += std::string(number) + "nam  22";
  std::snprintf(number, sizeof number, "%05d", base);
  r += std::string(number) + " i 4500";
  std::snprintf(number, sizeof number, "001%04d00000", data);
  for (int k = 0; k < kFields; ++k) r += number;
  r += '\x1e';
  r += std::string(static_cast<std::size_t>(data - 1), 'x');
  r += '\x1e';
  r += '\x1d';
  return r;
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
    benchmark::RegisterBenchmark((prefix + "/one_group").c_str(), one_group,
                                 entry)
        ->ArgName("occurrences")
        ->Arg(100)
        ->Arg(200)
        ->Arg(400)
        ->Arg(800)
        ->Arg(1600)
        ->Arg(2500)
        ->Complexity(benchmark::oAuto);
  }
  benchmark::RegisterBenchmark("srmarc/own_codes/bad_too_long_plus_2",
                               own_codes_of_sample,
                               "marc4j/bad_too_long_plus_2.mrc");
  benchmark::RegisterBenchmark("srmarc/own_codes/control_fields_5455",
                               [](benchmark::State& state) {
                                 own_codes(state, record_of_control_fields());
                               });
  return true;
}();

}  // namespace
}  // namespace talvik::bench
