// Host values and bytes written out readably, for comparisons and messages.
#pragma once

#include <string>
#include <string_view>

#include "talvik/host.h"

namespace talvik::testing {

// Bytes in double quotes: bytes below 0x20 and from 0x7f, '"' and the
// backslash written as \xNN.
std::string quoted_bytes(std::string_view bytes);

// A value: NIL, "bytes" (as quoted_bytes writes them), numbers, .T./.F.,
// date N, {elements}.
std::string show(const Value& value);

}  // namespace talvik::testing
