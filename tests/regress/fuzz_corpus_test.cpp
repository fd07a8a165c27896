// The fuzz targets' seed corpus replayed through the targets' own checks in
// the ordinary build: nothing left allocated, neutral results for malformed
// calls, the bounds of the texts handed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "regress/replay.h"

namespace talvik::fuzz {
namespace {

TEST(FuzzCorpus, EverySeedPassesItsTargetsChecks) {
  const CheckFailures failures;
  for (const Target& target : kTargets) {
    const std::filesystem::path directory =
        std::filesystem::path(TALVIK_SOURCE_DIR) / "fuzz" / "corpus" /
        target.name;
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_FALSE(seeds.empty()) << directory;
    for (const auto& seed : seeds) {
      SCOPED_TRACE(seed.string());
      replay(target, read_bytes(seed));
    }
  }
}

}  // namespace
}  // namespace talvik::fuzz
