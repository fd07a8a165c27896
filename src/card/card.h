// The card's composition as the entry KV3_CARD runs it, with a choice of
// how its searches of the code table are answered.
#pragma once

namespace talvik::card {

enum class Search {
  indexed,  // by the index of the table's codes, as the entry does
  scan,     // by a scan of the slots, for tests to compare against
};

// The whole of KV3_CARD inside an entry's call: the parameter test, the
// card and the result.
void compose(Search search);

}  // namespace talvik::card
