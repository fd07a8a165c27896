// CUT on a card body of about 300 characters and on running text of 0.5 to
// 4 kilobytes, at widths 40 and 72 in modes 1, 2 and 3; KV_FILL on a whole
// 80 x 25 screen; MC_TRAN folding a 1 kilobyte key to upper case.
#include "bench.h"

namespace talvik::bench {
namespace {

// Shared by body and text: calls CUT on one text with a first indent of 5 and an indent of 0 for
// the other lines, so only text, width and mode differ between runs. The argument values are built
// once, outside the timed loop.
void lay_out(benchmark::State& state, const std::string& text, int width,
             int mode) {
  BoundHost h;
  const Value value = Value::string(text);
  const Value first_indent = Value::integer(5);
  const Value indent = Value::integer(0);
  const Value line_width = Value::integer(width);
  const Value cut_mode = Value::integer(mode);
  // One call ahead of the loop, so untimed, gets the size of the result for the counter.
  const std::size_t result_bytes =
      h.host.call("CUT", {value, first_indent, indent, line_width, cut_mode})
          .text()
          .size();
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    Value result =
        h.host.call("CUT", {value, first_indent, indent, line_width, cut_mode});
    benchmark::DoNotOptimize(result);
    // The result is still alive here; it is destroyed at the end of the iteration, after the stop.
    memory.stop();
  }
  // Throughput counts the bytes of the input text, not those of the result.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.counters["result_bytes"] = static_cast<double>(result_bytes);
  memory.report(state);
}

void body(benchmark::State& state, int width, int mode) {
  lay_out(state, card_body(), width, mode);
}

void text(benchmark::State& state, int width, int mode) {
  const auto length = static_cast<std::size_t>(state.range(0));
  lay_out(state, running_text(length), width, mode);
  // Complexity() fits its curve to this N, so it has to be set to the text length in each run.
  state.SetComplexityN(state.range(0));
}

// The initializer runs during static initialization and registers a body and a text benchmark for
// each of the 2 x 3 pairs of width and mode; the returned value only gives the constant something
// to hold.
const bool registered = [] {
  for (int width : {40, 72}) {
    for (int mode : {1, 2, 3}) {
      const std::string tail =
          "/width:" + std::to_string(width) + "/mode:" + std::to_string(mode);
      benchmark::RegisterBenchmark(("cut/body" + tail).c_str(), body, width,
                                   mode);
      benchmark::RegisterBenchmark(("cut/text" + tail).c_str(), text, width,
                                   mode)
          ->ArgName("bytes")
          ->Arg(512)
          ->Arg(1024)
          ->Arg(2048)
          ->Arg(4096)
          ->Complexity(benchmark::oAuto);
    }
  }
  return true;
}();

void BM_FillScreen(benchmark::State& state) {
  BoundHost h;
  std::string screen;
  // Each cell is a character byte, then an attribute byte, so 2000 cells make 4000 bytes.
  // Character codes run from 0x80 to 0xBF and start again at cell 64.
  for (int cell = 0; cell < 80 * 25; ++cell) {
    screen += static_cast<char>(0x80 + cell % 64);  // Cyrillic letters
    screen += '\x1e';                               // yellow on blue
  }
  const Value image = Value::string(screen);
  const Value cells = Value::integer(80 * 25);
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    Value result = h.host.call("KV_FILL", {image, cells});
    benchmark::DoNotOptimize(result);
    memory.stop();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(screen.size()));
  memory.report(state);
}
BENCHMARK(BM_FillScreen)->Name("kv_fill/screen_80x25");

void BM_TranslateKey(benchmark::State& state) {
  BoundHost h;
  const Value key = Value::string(running_text(1024));
  // The two lists pair letters by position, so they must keep the same order and length.
  const Value from = Value::string(
      cp866("abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя"));
  const Value to = Value::string(
      cp866("ABCDEFGHIJKLMNOPQRSTUVWXYZАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"));
  MemoryCheck memory(h.host);
  for (auto _ : state) {
    memory.start();
    Value result = h.host.call("MC_TRAN", {key, from, to});
    benchmark::DoNotOptimize(result);
    memory.stop();
  }
  // Must equal the length passed to running_text above.
  state.SetBytesProcessed(state.iterations() * 1024);
  memory.report(state);
}
BENCHMARK(BM_TranslateKey)->Name("mc_tran/key_1k");

}  // namespace
}  // namespace talvik::bench
