// The parameter test that every entry but KV_FILL runs before anything else.
#pragma once

#include <cstddef>
#include <span>

#include "talvik/extend.h"

namespace talvik {

// True when the call has exactly one parameter per element of `types` and
// parameter k carries a bit of types[k - 1]. Queries the count, then the
// types in order from 1, and stops at the first mismatch. The by-reference
// bit makes no difference.
inline bool parameters_are(std::span<const unsigned> types) {
  if (ext::param_count() != static_cast<int>(types.size())) return false;
  for (std::size_t k = 0; k < types.size(); ++k) {
    if ((ext::param_type(static_cast<int>(k + 1)) & types[k]) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace talvik
