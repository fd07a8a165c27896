// Placeholder until the entry is built: answers with its neutral result.
#include "talvik/extend.h"
#include "talvik/module.h"

namespace talvik {

void kv3_card() { ext::return_string("Bad"); }

}  // namespace talvik
