// The benchmark program: Google Benchmark's console output, then a summary
// of the run: our unpacking against yaz's reader, the complexity fits, and
// the host memory of each benchmark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench.h"

namespace talvik::bench {
namespace {

struct Measured {
  std::string name;
  std::int64_t family = 0;
  std::int64_t n = 0;
  double cpu_ns = 0;  // per iteration
  double items_per_second = 0;
  double bytes_per_second = 0;
  double peak_bytes = -1;
  double value_bytes = -1;
  std::string error;
};

// The library reports the fitted curve and its deviation as two separate runs, so a Fit is filled
// in two steps; rms stays -1 until the second arrives.
struct Fit {
  std::string family;
  benchmark::BigO big_o = benchmark::oNone;
  double coefficient = 0;
  double rms = -1;
};

// With oAuto the library stores the curve it chose in the run, so the named cases are the usual
// ones; a value without its own case prints as f(N).
const char* big_o_text(benchmark::BigO o) {
  switch (o) {
    case benchmark::o1:
      return "O(1)";
    case benchmark::oN:
      return "O(N)";
    case benchmark::oNSquared:
      return "O(N^2)";
    case benchmark::oNCubed:
      return "O(N^3)";
    case benchmark::oLogN:
      return "O(lgN)";
    case benchmark::oNLogN:
      return "O(NlgN)";
    default:
      return "f(N)";
  }
}

constexpr std::size_t kLeastRepetitions = 5;

// The range of the rates against their median, in percent.
double spread(const std::vector<double>& rates, double median) {
  if (rates.size() < 2 || median <= 0) return 0;
  const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
  return (*high - *low) / median * 100;
}

// The -1 for a missing counter lets Peer reject it with a test for <= 0 and Memory with a test for
// >= 0.
double counter(const benchmark::BenchmarkReporter::Run& run, const char* key) {
  const auto found = run.counters.find(key);
  return found == run.counters.end() ? -1 : found->second.value;
}

// The console reporter, keeping what the summary needs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.report_big_o) {
          Fit& fit = fits_[run.run_name.function_name];
          fit.family = run.run_name.function_name;
          fit.big_o = run.complexity;
          fit.coefficient = run.cpu_accumulated_time * 1e9;  // seconds
          continue;
        }
        if (run.report_rms) {
          fits_[run.run_name.function_name].rms = run.GetAdjustedCPUTime();
          continue;
        }
        if (run.aggregate_name != "median") continue;
        name = run.run_name.str();
      } else if (run.repetitions > 1) {
        sizes_[name] = run.complexity_n;
        if (run.error_occurred) {
          errors_[name] = run.error_message;
        } else {
          repetitions_[name].push_back(counter(run, "items_per_second"));
        }
        continue;
      }
      Measured m;
      m.name = name;
      m.family = run.family_index;
      m.n =
          run.run_type == Run::RT_Aggregate ? size_of(name) : run.complexity_n;
      m.error = run.error_occurred ? run.error_message : "";
      if (!run.error_occurred) {
        m.cpu_ns = run.GetAdjustedCPUTime() *
                   (run.time_unit == benchmark::kMillisecond   ? 1e6
                    : run.time_unit == benchmark::kMicrosecond ? 1e3
                    : run.time_unit == benchmark::kSecond      ? 1e9
                                                               : 1.0);
        m.items_per_second = counter(run, "items_per_second");
        m.bytes_per_second = counter(run, "bytes_per_second");
        m.peak_bytes = counter(run, "host_peak_bytes");
        m.value_bytes = counter(run, "host_value_bytes");
      }
      measured_.push_back(m);
    }
  }

  // N of a median: that of its repetitions, or the argument its name ends
  // with when they were not reported.
  std::int64_t size_of(const std::string& name) const {
    const auto found = sizes_.find(name);
    if (found != sizes_.end()) return found->second;
    // "srmarc/fields/elements:512" gives 512. A name without a colon gives 0, which Complexity
    // leaves out.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos) return 0;
    return std::strtoll(name.c_str() + colon + 1, nullptr, 10);
  }

  // Prints the summary; false when a benchmark failed, the sample records
  // missing included.
  bool Summary() const {
    std::printf("\n==== Summary ====\n");
    Peer();
    Complexity();
    Memory();
    return Failures();
  }

 private:
  // The pointer leads into measured_, so it holds only while nothing more is added; the summary
  // runs after the last push.
  const Measured* find(const std::string& name) const {
    for (const Measured& m : measured_) {
      if (m.name == name) return &m;
    }
    return nullptr;
  }

  // The rates of a benchmark's repetitions, each in records per second.
  std::vector<double> rates(const std::string& name) const {
    const auto found = repetitions_.find(name);
    return found == repetitions_.end() ? std::vector<double>{} : found->second;
  }

  // Every "unpack/X" next to "yaz/X": medians of the repetitions, which
  // run interleaved, their ratio, and the spread of each side (the range
  // of its repetitions against its median).
  void Peer() const {
    std::printf(
        "\nUnpacking (KV3_CFSF, three arrays, KV3_DSMARC, all stores) "
        "against yaz_marc_read_iso2709: medians\n");
    std::printf("%-26s %5s %12s %7s %12s %7s %7s %10s %10s\n", "records",
                "reps", "ours rec/s", "spread", "yaz rec/s", "spread", "ratio",
                "ours MB/s", "yaz MB/s");
    bool any = false;
    for (const Measured& ours : measured_) {
      if (ours.name.rfind("unpack/", 0) != 0) continue;
      const Measured* yaz = find("yaz/" + ours.name.substr(7));
      if (yaz == nullptr || ours.items_per_second <= 0 ||
          yaz->items_per_second <= 0) {
        continue;
      }
      any = true;
      const std::vector<double> our_rates = rates(ours.name);
      const std::vector<double> yaz_rates = rates(yaz->name);
      const std::size_t reps = std::min(our_rates.size(), yaz_rates.size());
      std::printf(
          "%-26s %5zu %12.0f %6.1f%% %12.0f %6.1f%% %7.2f %10.1f %10.1f%s\n",
          ours.name.substr(7).c_str(), reps, ours.items_per_second,
          spread(our_rates, ours.items_per_second), yaz->items_per_second,
          spread(yaz_rates, yaz->items_per_second),
          ours.items_per_second / yaz->items_per_second,
          ours.bytes_per_second / 1e6, yaz->bytes_per_second / 1e6,
          reps < kLeastRepetitions ? "  (fewer than 5 repetitions)" : "");
    }
    if (!any) std::printf("(no pair ran: yaz absent or filtered out)\n");

    const Measured* whole = find("unpack/samples");
    if (whole == nullptr || whole->items_per_second <= 0) return;
    std::printf("\nWhere unpacking the samples goes (ns per record)\n");
    for (const char* part :
         {"unpack_part/samples/count", "unpack_part/samples/count_and_arrays",
          "unpack_part/samples/count_and_unpack_stores_dropped",
          "unpack/samples", "yaz/samples"}) {
      const Measured* m = find(part);
      if (m != nullptr && m->items_per_second > 0) {
        std::printf("  %-52s %10.0f\n", part, 1e9 / m->items_per_second);
      }
    }
  }

  // Google Benchmark's fit, and the growth exponent between the two largest
  // sizes of each family: log(t2 / t1) / log(n2 / n1), 1 for linear cost.
  void Complexity() const {
    if (fits_.empty()) return;
    std::printf(
        "\nHow the time grows with N (fit over all sizes; exponent "
        "between the two largest)\n");
    std::printf("%-34s %9s %14s %7s %9s %26s\n", "family", "fit", "coef (ns)",
                "rms", "exponent", "time at largest N");
    for (const auto& [name, fit] : fits_) {
      std::vector<const Measured*> sizes;
      for (const Measured& m : measured_) {
        // The added slash keeps out families whose names merely begin with this one.
        if (m.error.empty() && m.n > 0 && m.name.rfind(name + "/", 0) == 0) {
          sizes.push_back(&m);
        }
      }
      std::sort(
          sizes.begin(), sizes.end(),
          [](const Measured* a, const Measured* b) { return a->n < b->n; });
      // Stays NAN, and the last column "-", when fewer than two sizes succeeded.
      double exponent = NAN;
      std::string largest = "-";
      if (sizes.size() >= 2) {
        const Measured& a = *sizes[sizes.size() - 2];
        const Measured& b = *sizes.back();
        // If N grows fourfold and the time sixteenfold, log(16) / log(4) gives 2, quadratic cost.
        exponent =
            std::log(b.cpu_ns / a.cpu_ns) /
            std::log(static_cast<double>(b.n) / static_cast<double>(a.n));
        char text[64];
        std::snprintf(text, sizeof text, "%.1f us at N=%lld", b.cpu_ns / 1e3,
                      static_cast<long long>(b.n));
        largest = text;
      }
      std::printf("%-34s %9s %14.3f %6.0f%% %9.2f %26s\n", name.c_str(),
                  big_o_text(fit.big_o), fit.coefficient,
                  fit.rms < 0 ? 0 : fit.rms * 100, exponent, largest.c_str());
    }
  }

  // The module's working memory (the allocator's peak over one
  // iteration's calls, the same on the first and last iteration, nothing
  // left allocated), and for unpacking the bytes that the host holds in
  // the values and arrays that one record's call fills (the record itself
  // not counted).
  void Memory() const {
    std::printf("\nHost memory (bytes)\n");
    std::printf("  %-64s %14s %16s\n", "benchmark", "working peak",
                "values+arrays");
    for (const Measured& m : measured_) {
      if (!m.error.empty() || m.peak_bytes < 0) continue;
      if (m.value_bytes >= 0) {
        std::printf("  %-64s %14.0f %16.0f\n", m.name.c_str(), m.peak_bytes,
                    m.value_bytes);
      } else {
        std::printf("  %-64s %14.0f %16s\n", m.name.c_str(), m.peak_bytes, "-");
      }
    }
  }

  // Every benchmark that failed, with its message; true when none did.
  bool Failures() const {
    std::map<std::string, std::string> failed = errors_;
    for (const Measured& m : measured_) {
      if (!m.error.empty()) failed[m.name] = m.error;
    }
    if (failed.empty()) return true;
    std::printf("\nFAILED benchmarks (not in the tables above)\n");
    bool samples_missing = false;
    for (const auto& [name, error] : failed) {
      std::printf("  %-48s %s\n", name.c_str(), error.c_str());
      if (error.rfind("no sample records", 0) == 0) samples_missing = true;
    }
    if (samples_missing) {
      std::printf(
          "The sample records are missing: set TALVIK_MARC_SAMPLES to their "
          "directory.\n");
    }
    return false;
  }

  std::vector<Measured> measured_;
  std::map<std::string, Fit> fits_;
  std::map<std::string, std::int64_t> sizes_;  // N of repeated runs
  std::map<std::string, std::vector<double>> repetitions_;  // their rates
  std::map<std::string, std::string> errors_;               // of repeated runs
};

// Unless the command line says otherwise, every benchmark runs five
// repetitions, and the repetitions of all benchmarks are interleaved in
// random order, so that a change in the machine's load falls on ours and
// yaz's alike.
std::vector<char*> with_defaults(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    return std::any_of(args.begin() + 1, args.end(), [&](const char* arg) {
      return std::strncmp(arg, flag, std::strlen(flag)) == 0;
    });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  if (!given("--benchmark_enable_random_interleaving")) {
    args.push_back(interleaving);
  }
  return args;
}

}  // namespace
}  // namespace talvik::bench

int main(int argc, char** argv) {
  std::vector<char*> args = talvik::bench::with_defaults(argc, argv);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  talvik::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool all_ran = reporter.Summary();
  benchmark::Shutdown();
  return all_ran ? 0 : 1;
}
