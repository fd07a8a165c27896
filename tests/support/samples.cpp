/*
 * Reads the sample files whole, in sorted path order, and cuts their bytes into numbered records
 * at each record terminator.
 */
#include "support/samples.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "talvik/marc.h"

namespace talvik::testing {

namespace fs = std::filesystem;

fs::path samples_dir() {
  if (const char* dir = std::getenv("TALVIK_MARC_SAMPLES")) return dir;
  return fs::path(TALVIK_SOURCE_DIR) / ".." / "shared" / "marc-samples";
}

std::vector<SampleRecord> sample_records(const fs::path& dir, Prose prose) {
  std::vector<SampleRecord> records;
  std::error_code error;
  // The error_code overload lets a missing directory give an empty list instead of an exception.
  if (!fs::is_directory(dir, error)) return records;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    if (prose == Prose::skipped && entry.path().extension() == ".md") continue;
    files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting keeps the records in the same order on each run.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    const std::string name = fs::relative(path, dir).generic_string();
    int number = 0;
    for (std::size_t from = 0; from < bytes.size();) {
      std::size_t end = bytes.find(marc::kRecordEnd, from);
      // npos must be tested first, as npos + 1 wraps to 0 and the loop would start over. A
      // terminator at 9 gives end 10, so it stays in its record.
      end = end == std::string::npos ? bytes.size() : end + 1;
      records.push_back({name, ++number, from, bytes.substr(from, end - from)});
      from = end;
    }
  }
  return records;
}

}  // namespace talvik::testing
