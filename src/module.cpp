/*
 * Lists the names under which a host can bind the module's entries; the table is static, so the
 * span stays valid.
 */
#include "talvik/module.h"

namespace talvik {

namespace {

constexpr ext::EntryBinding kEntries[] = {
    {"KV3_CFSF", kv3_cfsf},  //
    {"KV3_DSMARC", kv3_dsmarc},
    {"KV3_SRMARC", kv3_srmarc},
    {"KV3_SRMS", kv3_srms},
    {"KV3_CARD", kv3_card},
    {"CUT", cut},
    {"KV_FILL", kv_fill},
    {"MC_TRAN", mc_tran},
};

}  // namespace

std::span<const ext::EntryBinding> module_entries() { return kEntries; }

}  // namespace talvik
