// The sample records: real ISO 2709 files written by other MARC software,
// several broken on purpose.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvik::testing {

// The directory named by TALVIK_MARC_SAMPLES, else the shared samples beside
// the source tree.
std::filesystem::path samples_dir();

struct SampleRecord {
  std::string file;        // relative to the samples directory
  int number = 0;          // from 1 within its file
  std::size_t offset = 0;  // of its first byte in the file
  std::string bytes;
};

// Whether the prose files (*.md) among the samples are read as records too.
enum class Prose { skipped, read };

// The records of every file below `dir`, files in path order, each record
// cut after its record terminator; bytes after a file's last terminator
// form a record of their own. None when `dir` is no directory.
std::vector<SampleRecord> sample_records(const std::filesystem::path& dir,
                                         Prose prose = Prose::skipped);

}  // namespace talvik::testing
