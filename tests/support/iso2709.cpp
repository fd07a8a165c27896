/*
 * Assembles ISO 2709 records from fields, growing directory and data side by side and writing the
 * leader last, since its lengths depend on both.
 */
#include "support/iso2709.h"

#include <cstdio>

#include "talvik/marc.h"

namespace talvik::testing {

std::string iso2709(const std::vector<Field>& fields) {
  std::string directory;
  std::string data;
  char number[16];
  for (const Field& field : fields) {
    const std::string body = field.body + marc::kFieldEnd;
    // The data size is taken before the body is appended, so it is this field's offset: a 10-byte
    // body, terminator included, after 30 bytes of data gives 001000030.
    std::snprintf(number, sizeof number, "%04zu%05zu", body.size(),
                  data.size());
    directory += field.tag + number;
    data += body;
  }
  directory += marc::kFieldEnd;
  const std::size_t base = marc::kLeaderSize + directory.size();
  // The added 1 counts the record terminator, which is appended only in the return statement.
  std::snprintf(number, sizeof number, "%05zu", base + data.size() + 1);
  std::string leader = std::string(number) + "nam  22";
  std::snprintf(number, sizeof number, "%05zu", base);
  leader += std::string(number) + " i 4500";
  return leader + directory + data + marc::kRecordEnd;
}

std::string data_field(std::string_view indicators,
                       const std::vector<Subfield>& subfields) {
  std::string body(indicators);
  for (const Subfield& subfield : subfields) {
    body += marc::kSubfieldMark;
    body += subfield.code;
    body += subfield.data;
  }
  return body;
}

}  // namespace talvik::testing
