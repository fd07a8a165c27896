// libFuzzer target: CUT, called by name through the host.
#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace talvik::fuzz;
  static talvik::Host& host = bound_host();
  run_cut(host, Reader(data, size));
  return 0;
}
