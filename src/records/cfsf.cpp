// KV3_CFSF(record) -> the number of array elements to create for
// KV3_DSMARC: one per control field, two per data field (its indicators)
// and one per 0x1F after the directory. Neutral result 0.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "parameters.h"
#include "records/marc.h"
#include "talvik/extend.h"
#include "talvik/marc.h"
#include "talvik/module.h"

namespace talvik {

namespace {

using marc::kSubfieldMark;

constexpr unsigned kParamTypes[] = {ext::kString};  // the record

// The number of 0x1F in from..end, sixteen characters at a time: each
// matching byte of a block adds 1 to its lane, for up to 255 blocks before
// the lanes are summed. The compiler's vector type gives one compare and one
// subtract per block on any target.
long count_marks(const char* from, const char* end) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  const Bytes mark = Bytes{} + static_cast<unsigned char>(kSubfieldMark);
  long count = 0;
  while (end - from >= 16) {
    Bytes lanes{};
    for (int blocks = 0; blocks < 255 && end - from >= 16;
         ++blocks, from += 16) {
      Bytes chunk;
      std::memcpy(&chunk, from, sizeof chunk);
      lanes -= reinterpret_cast<Bytes>(chunk == mark);
    }
    for (int i = 0; i < 16; ++i) count += lanes[i];
  }
  return count + std::count(from, end, kSubfieldMark);
}

}  // namespace

void kv3_cfsf() {
  if (!parameters_are(kParamTypes)) {
    ext::return_int(0);
    return;
  }
  const ext::Text record = ext::fetch_string(1);

  // The count saturates at the largest element index instead of wrapping.
  long count = 0;
  std::size_t p = marc::kDirectoryStart;
  for (; records::directory_entry_at(record, p); p += marc::kEntrySize) {
    const bool control = record.chars[p] == '0' && record.chars[p + 1] == '0';
    count += control ? 1 : 2;
  }
  // Every 0x1F up to the end of the string counts, also after a zero byte:
  // values may hold zero bytes, and stopping there would leave the arrays
  // too short for the subfields that follow.
  const char* q = record.chars + std::min(p, record.size);
  const char* const end = record.chars + record.size;
  count += count_marks(q, end);
  ext::return_int(
      static_cast<std::int16_t>(std::min(count, records::kMaxElements)));
}

}  // namespace talvik
