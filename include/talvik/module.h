// The module's host-callable entries. A host binds them by name:
//   host.bind(talvik::module_entries());
#pragma once

#include <span>

#include "talvik/extend.h"

namespace talvik {

void kv3_cfsf();    // KV3_CFSF: elements to create for a record
void kv3_dsmarc();  // KV3_DSMARC: unpack a record into three arrays
void kv3_srmarc();  // KV3_SRMARC: list a record against a work list
void kv3_srms();    // KV3_SRMS: list the data a record holds
void kv3_card();    // KV3_CARD: catalogue card text
void cut();         // CUT: lay text out in lines
void kv_fill();     // KV_FILL: reset a screen image's attributes
void mc_tran();     // MC_TRAN: translate characters

// The longest card text KV3_CARD builds, in characters.
inline constexpr int kCardTextLimit = 10239;
// The longest result CUT returns, in characters.
inline constexpr int kCutLimit = 4095;
// The longest screen image KV_FILL reads, in bytes.
inline constexpr int kFillImageLimit = 4096;

// The eight entries under their host names, one line each.
std::span<const ext::EntryBinding> module_entries();

}  // namespace talvik
