// Stores into the elements of one array parameter of the current call, for
// an entry that fills many elements: the elements are looked up once, and
// each store is inlined into the entry. A store here does what
// ext::store_counted and ext::store_logical do with the same element.
#pragma once

#include <cstddef>
#include <span>

#include "host/frame.h"
#include "talvik/host.h"

namespace talvik::host {

class ElementStores {
 public:
  // The elements of array parameter n; none when it is no array, so that
  // every store is dropped.
  explicit ElementStores(int n) : frame_(frame()), array_(frame_.array(n)) {}

  [[gnu::always_inline]] void counted(long i, const char* chars,
                                      std::size_t size) {
    if (Value* element = frame_.target(array_.items, i)) {
      frame_.put_text(*array_.block, *element, chars != nullptr ? chars : "",
                      chars != nullptr ? size : 0);
    }
  }

  [[gnu::always_inline]] void logical(long i, int truth) {
    if (Value* element = frame_.target(array_.items, i)) {
      Frame::put_logical(*element, truth != 0);
    }
  }

 private:
  Frame& frame_;
  Frame::Array array_;
};

}  // namespace talvik::host
