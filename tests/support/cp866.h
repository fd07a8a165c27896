// Code page 866 text, the module's, written as UTF-8 in tests and
// benchmarks.
#pragma once

#include <string>
#include <string_view>

namespace talvik::testing {

// The UTF-8 text in code page 866: ASCII as it is, the Cyrillic letters А to
// я, Ё and ё, and №. Throws std::invalid_argument for any other character,
// so that a text the module cannot hold is not taken for one it can.
std::string cp866(std::string_view utf8);

}  // namespace talvik::testing
