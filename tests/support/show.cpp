/*
 * Turns bytes and host values into ASCII text, arrays by recursion, so that failed comparisons can
 * be read.
 */
#include "support/show.h"

#include <cstdio>
#include <sstream>

#include "talvik/extend.h"

namespace talvik::testing {

std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, byte 0xA0 would be negative and would not print as two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string show(const Value& value) {
  switch (value.type()) {
    case ext::kString:
      return quoted_bytes(value.text());
    case ext::kNumeric: {
      std::ostringstream out;
      // 17 significant digits tell any two doubles apart; 0.1 shows as 0.10000000000000001.
      out.precision(17);
      out << value.number_value();
      return out.str();
    }
    case ext::kLogical:
      return value.truth() ? ".T." : ".F.";
    case ext::kDate:
      return "date " + std::to_string(value.day());
    case ext::kArray: {
      std::string out = "{";
      // Array elements are numbered from 1, so length() itself is a valid index.
      for (std::size_t i = 1; i <= value.length(); ++i) {
        if (i > 1) out += ", ";
        out += show(value.at(i));
      }
      return out + "}";
    }
    default:
      return "NIL";
  }
}

}  // namespace talvik::testing
