// ISO 2709 records written from their fields, for tests and benchmarks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvik::testing {

struct Field {
  std::string tag;
  std::string body;  // without its terminator
};

// A record with a standard directory and an odd base address; the field
// bodies get their terminators here. The leader holds the record's length
// and base address as five digits each, whatever their size.
std::string iso2709(const std::vector<Field>& fields);

struct Subfield {
  char code;
  std::string data;
};

// A data field body: two indicators, then 0x1F, code and data per subfield.
std::string data_field(std::string_view indicators,
                       const std::vector<Subfield>& subfields);

}  // namespace talvik::testing
