/*
 * Builds the parallel arrays that tests hand to entries, either filled from a list of items or
 * sized for a record still to be unpacked.
 */
#include "support/arrays.h"

namespace talvik::testing {

Arrays arrays(const std::vector<Item>& items) {
  Arrays a{Value::array(items.size()), Value::array(items.size()),
           Value::array(items.size(), Value::logical(false))};
  // The host's arrays count from 1 and the vector from 0, hence k - 1.
  for (std::size_t k = 1; k <= items.size(); ++k) {
    const Item& item = items[k - 1];
    if (item.code != nullptr) a.codes.at(k) = Value::string(item.code);
    if (item.text != nullptr) a.texts.at(k) = Value::string(item.text);
    a.starts.at(k) = Value::logical(item.start);
  }
  return a;
}

Unpacked unpacked_arrays(double count) {
  // A zero, negative or NaN count gives 0, and the cast drops a fraction.
  const auto n = count > 0 ? static_cast<std::size_t>(count) : 0;
  return {Value::array(n), Value::array(n),
          Value::array(n, Value::logical(false)), n};
}

}  // namespace talvik::testing
