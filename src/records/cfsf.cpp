// KV3_CFSF(record) -> the number of array elements to create for
// KV3_DSMARC: one per control field, two per data field (its indicators)
// and one per 0x1F after the directory. Neutral result 0.
#include <algorithm>
#include <cstdint>

#include "parameters.h"
#include "records/marc.h"
#include "talvik/extend.h"
#include "talvik/marc.h"
#include "talvik/module.h"

namespace talvik {

namespace {

using marc::kSubfieldMark;
using records::kEveryByte;
using records::load8;
using records::matching_bytes;

constexpr unsigned kParamTypes[] = {ext::kString};  // the record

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
  while (end - q >= 8) {
    // One bit a matching byte; up to 255 words are summed bytewise, then
    // the byte sums are added in pairs and the pairs by the multiplication.
    std::uint64_t sums = 0;
    for (int words = 0; words < 255 && end - q >= 8; ++words, q += 8) {
      sums += matching_bytes(load8(q), kEveryByte(kSubfieldMark)) >> 7;
    }
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFULL;
    const std::uint64_t pairs = (sums & kLowBytes) + ((sums >> 8) & kLowBytes);
    count += static_cast<long>((pairs * 0x0001000100010001ULL) >> 48);
  }
  count += std::count(q, end, kSubfieldMark);
  ext::return_int(
      static_cast<std::int16_t>(std::min(count, records::kMaxElements)));
}

}  // namespace talvik
