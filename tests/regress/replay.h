// Replaying fuzz inputs in the ordinary test build: the targets' checks
// report test failures instead of aborting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "targets.h"

namespace talvik::fuzz {

struct Target {
  const char* name;
  void (*run)(Host&, Reader);
};

inline constexpr Target kTargets[] = {
    {"unpack", run_unpack},
    {"srmarc", [](Host& host, Reader in) { run_listing(host, in, true); }},
    {"srms", [](Host& host, Reader in) { run_listing(host, in, false); }},
    {"card", run_card},
    {"cut", run_cut},
    {"fill", run_fill},
    {"tran", run_tran},
};

inline const Target& target_named(std::string_view name) {
  for (const Target& target : kTargets) {
    if (name == target.name) return target;
  }
  ADD_FAILURE() << "no fuzz target " << name;
  return kTargets[0];
}

// While alive, a failed check of a target is a test failure.
class CheckFailures {
 public:
  CheckFailures() : saved_(on_failure) { on_failure = record; }
  ~CheckFailures() { on_failure = saved_; }
  CheckFailures(const CheckFailures&) = delete;
  CheckFailures& operator=(const CheckFailures&) = delete;

 private:
  static void record(const char* target, const char* what) {
    ADD_FAILURE() << target << ": " << what;
  }
  FailureHandler saved_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// One input through its target, with a fresh host.
inline void replay(const Target& target, const std::string& input) {
  Host host;
  host.bind(module_entries());
  target.run(host, Reader(reinterpret_cast<const std::uint8_t*>(input.data()),
                          input.size()));
  EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
}

}  // namespace talvik::fuzz
