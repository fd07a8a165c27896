// Placeholder until the entry is built: answers with its neutral result.
#include "talvik/extend.h"
#include "talvik/module.h"

namespace talvik {

void kv3_srmarc() { ext::return_int(0); }

}  // namespace talvik
