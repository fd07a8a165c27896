/*
 * Builds the inputs of the entry tests and gives the probe entry its body. The host calls PROBE
 * through a plain function that takes no body, so run leaves the body in a static function object,
 * calls the entry, and the fixture's destructor clears it. The other functions are independent
 * builders of records, arrays and printable text.
 */
#include "support/host_fixture.h"

#include <cstdio>

namespace talvik::testing {

ProbeTest::ProbeTest() { host.bind("PROBE", probe); }

ProbeTest::~ProbeTest() { probe_body() = nullptr; }

Value ProbeTest::run(std::vector<Arg> args, std::function<void()> body) {
  probe_body() = std::move(body);
  return call("PROBE", std::move(args));
}

std::function<void()>& ProbeTest::probe_body() {
  static std::function<void()> body;
  return body;
}

void ProbeTest::probe() { probe_body()(); }

std::string iso2709(const std::vector<Field>& fields) {
  std::string directory;
  std::string data;
  char number[16];
  for (const Field& field : fields) {
    const std::string body = field.body + kFT;
    std::snprintf(number, sizeof number, "%04zu%05zu", body.size(),
                  data.size());
    directory += field.tag + number;
    data += body;
  }
  directory += kFT;
  // Each directory entry has 12 characters with a three-character tag. One field 001 with body abc
  // gives length 0004 and start 00000, so the base is 24 + 12 + 1 = 37 and the record length 37 +
  // 4 + 1 = 42.
  const std::size_t base = 24 + directory.size();
  std::snprintf(number, sizeof number, "%05zu", base + data.size() + 1);
  std::string leader = std::string(number) + "nam  22";
  std::snprintf(number, sizeof number, "%05zu", base);
  leader += std::string(number) + " i 4500";
  return leader + directory + data + kRT;
}

std::string data_field(
    std::string_view indicators,
    std::initializer_list<std::pair<char, std::string_view>> subfields) {
  std::string body(indicators);
  for (const auto& [code, data] : subfields) {
    body += kSF;
    body += code;
    body += data;
  }
  return body;
}

Elements elements(
    std::initializer_list<std::pair<std::string_view, std::string_view>>
        code_values,
    std::initializer_list<bool> starts) {
  Elements e{Value::array(code_values.size()), Value::array(code_values.size()),
             Value::array(code_values.size(), Value::logical(false))};
  std::size_t k = 1;
  for (const auto& [code, value] : code_values) {
    e.codes.at(k) = Value::string(code);
    e.values.at(k) = Value::string(value);
    ++k;
  }
  k = 1;
  for (bool start : starts) {
    // Array positions count from 1. Surplus starts are dropped, and elements without one keep the
    // preset false.
    if (k <= e.starts.length()) e.starts.at(k) = Value::logical(start);
    ++k;
  }
  return e;
}

std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Without the cast a negative char would be widened with its sign.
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

}  // namespace talvik::testing
