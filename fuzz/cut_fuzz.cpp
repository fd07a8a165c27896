// libFuzzer target: CUT, called by name through the host.
#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static talvik::Host& host = talvik::fuzz::bound_host();
  talvik::fuzz::run_cut(host, talvik::fuzz::Reader(data, size));
  return 0;
}
