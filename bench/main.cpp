// The benchmark program: Google Benchmark's console output, then a summary
// of the run: our unpacking against yaz's reader, the complexity fits, and
// the host memory of each benchmark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench.h"

namespace talvik::bench {
namespace {

// One row of the summary. An n of 0 means no size is known, a peak_bytes of -1 means the counter
// was not set, and an empty error means the run succeeded. A failed run keeps its name and error
// but zero times and rates.
struct Measured {
  std::string name;
  std::int64_t family = 0;
  std::int64_t n = 0;
  double cpu_ns = 0;  // per iteration
  double items_per_second = 0;
  double bytes_per_second = 0;
  double peak_bytes = -1;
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

// The -1 for a missing counter lets Peer reject it with a test for <= 0 and Memory with a test for
// >= 0.
double counter(const benchmark::BenchmarkReporter::Run& run, const char* key) {
  const auto found = run.counters.find(key);
  return found == run.counters.end() ? -1 : found->second.value;
}

// The console reporter, keeping what the summary needs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // May be called many times during a run, so results are gathered in the members and printed only
  // by Summary. The base call comes first to keep the normal console output.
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
          // In a complexity run this field holds the fitted coefficient rather than a total time:
          // 2e-9 becomes 2 ns.
          fit.coefficient = run.cpu_accumulated_time * 1e9;  // seconds
          continue;
        }
        if (run.report_rms) {
          // A fraction of the mean, which Complexity prints as a percentage: 0.03 becomes 3%.
          fits_[run.run_name.function_name].rms = run.GetAdjustedCPUTime();
          continue;
        }
        if (run.aggregate_name != "median") continue;
        // benchmark_name() of an aggregate ends in "_median"; the plain run name is needed for the
        // lookups in sizes_ and for pairing in Peer.
        name = run.run_name.str();
      } else if (run.repetitions > 1) {
        // Single repetitions give only their N, which size_of looks up when the median arrives
        // after them.
        sizes_[name] = run.complexity_n;
        continue;
      }
      Measured m;
      m.name = name;
      m.family = run.family_index;
      m.n =
          run.run_type == Run::RT_Aggregate ? size_of(name) : run.complexity_n;
      m.error = run.error_occurred ? run.error_message : "";
      if (!run.error_occurred) {
        // The adjusted time is per iteration but in the run's own unit, so it is brought to
        // nanoseconds: 2.5 us becomes 2500. Otherwise Complexity would compare times of different
        // units.
        m.cpu_ns = run.GetAdjustedCPUTime() *
                   (run.time_unit == benchmark::kMillisecond   ? 1e6
                    : run.time_unit == benchmark::kMicrosecond ? 1e3
                    : run.time_unit == benchmark::kSecond      ? 1e9
                                                               : 1.0);
        m.items_per_second = counter(run, "items_per_second");
        m.bytes_per_second = counter(run, "bytes_per_second");
        m.peak_bytes = counter(run, "host_peak_bytes");
      }
      // Failed runs are kept too, since Memory lists them with their error.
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

  void Summary() const {
    std::printf("\n==== Summary ====\n");
    Peer();
    Complexity();
    Memory();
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

  // Every "unpack/X" next to "yaz/X".
  void Peer() const {
    std::printf(
        "\nUnpacking (KV3_CFSF, three arrays, KV3_DSMARC, all stores) "
        "against yaz_marc_read_iso2709\n");
    std::printf("%-26s %14s %14s %8s %12s %12s\n", "records", "ours rec/s",
                "yaz rec/s", "ratio", "ours MB/s", "yaz MB/s");
    bool any = false;
    for (const Measured& ours : measured_) {
      // A prefix test: "unpack_part/..." fails it because of the underscore. The 7 below is the
      // length of "unpack/", so "unpack/generated/elements:100" looks for
      // "yaz/generated/elements:100".
      if (ours.name.rfind("unpack/", 0) != 0) continue;
      const Measured* yaz = find("yaz/" + ours.name.substr(7));
      // A failed run has a rate of 0 and a missing counter gives -1; both are skipped, which also
      // keeps the ratio from dividing by zero.
      if (yaz == nullptr || ours.items_per_second <= 0 ||
          yaz->items_per_second <= 0) {
        continue;
      }
      any = true;
      std::printf("%-26s %14.0f %14.0f %8.2f %12.1f %12.1f\n",
                  ours.name.substr(7).c_str(), ours.items_per_second,
                  yaz->items_per_second,
                  ours.items_per_second / yaz->items_per_second,
                  ours.bytes_per_second / 1e6, yaz->bytes_per_second / 1e6);
    }
    if (!any) std::printf("(no pair ran: yaz absent or filtered out)\n");

    const Measured* whole = find("unpack/samples");
    if (whole == nullptr || whole->items_per_second <= 0) return;
    std::printf("\nWhere unpacking the samples goes (ns per record)\n");
    // These must equal the registered names exactly; a part that did not run is left out. The rate
    // is turned into time per record: 2,000,000 records per second is 500 ns.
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

  // The heading's promise holds for each printed figure because MemoryCheck::report sets the
  // counter only after both its checks pass. Benchmarks without the counter are not listed.
  void Memory() const {
    std::printf(
        "\nHost allocator: peak bytes over one iteration's calls "
        "(the same on the first and last iteration, nothing left "
        "allocated)\n");
    for (const Measured& m : measured_) {
      if (!m.error.empty()) {
        std::printf("  %-48s FAILED: %s\n", m.name.c_str(), m.error.c_str());
      } else if (m.peak_bytes >= 0) {
        std::printf("  %-48s %10.0f\n", m.name.c_str(), m.peak_bytes);
      }
    }
  }

  // In the order of the runs, which Peer and Memory keep when printing.
  std::vector<Measured> measured_;
  std::map<std::string, Fit> fits_;
  std::map<std::string, std::int64_t> sizes_;  // N of repeated runs
};

}  // namespace

}  // namespace talvik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever is left is a mistake
  // and stops the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  talvik::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
