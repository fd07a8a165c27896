// talvik-elements FILE: unpacks the first ISO 2709 record of FILE through
// KV3_CFSF and KV3_DSMARC and prints its elements, one per line: the code,
// a tab, the value (code page 866 bytes as they stand).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "talvik/host.h"
#include "talvik/module.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: talvik-elements FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "talvik-elements: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string record((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  record = record.substr(0, record.find('\x1d'));

  talvik::Host host;
  host.bind(talvik::module_entries());
  using talvik::Value;
  const Value text = Value::string(record);
  const auto count = static_cast<std::size_t>(
      host.call("KV3_CFSF", {text}).number_value());
  Value values = Value::array(count);
  Value codes = Value::array(count);
  Value starts = Value::array(count, Value::logical(false));
  host.call("KV3_DSMARC", {text, values, codes, starts});

  for (std::size_t k = 1; k <= count; ++k) {
    if (!values.at(k).is_string()) continue;
    std::cout << codes.at(k).text() << '\t' << values.at(k).text() << '\n';
  }
  return 0;
}
