// MC_TRAN(text, from-list, to-list) -> the text, up to its first zero byte,
// with each character found in the from-list replaced by the to-list's
// character at the position of its first occurrence there (translate_chars).
// Neutral result "": not exactly three strings, or one of them empty, a
// length of 32768 or more reading as negative and so as empty.
#include <cstddef>
#include <cstdint>

#include "counts.h"
#include "parameters.h"
#include "talvik/extend.h"
#include "talvik/module.h"
#include "text/translate.h"
#include "working_memory.h"

namespace talvik {

namespace {

constexpr int kParams = 3;

// The text, the from-list and the to-list.
constexpr unsigned kParamTypes[kParams] = {ext::kString, ext::kString,
                                           ext::kString};

// A string's length as the signed 16-bit count it is tested as.
std::int16_t length_16(const ext::Text& text) {
  return count16(static_cast<long long>(text.size));
}

}  // namespace

void mc_tran() {
  if (!parameters_are(kParamTypes)) {
    ext::return_string("");
    return;
  }
  ext::Text strings[kParams];
  for (int n = 1; n <= kParams; ++n) {
    strings[n - 1] = ext::fetch_string(n);
    if (length_16(strings[n - 1]) <= 0) {
      ext::return_string("");
      return;
    }
  }
  const ext::Text& text = strings[0];

  // Sized from the whole length, not its 16-bit reading, so that the
  // translation always fits.
  const WorkingMemory translated_buffer =
      WorkingMemory::take_or_fail(text.size + 1);
  char* const translated = translated_buffer.chars();
  text::translate_chars(text.chars, strings[1].chars,
                        {strings[2].chars, strings[2].size}, translated);
  ext::return_string(translated);
}

}  // namespace talvik
