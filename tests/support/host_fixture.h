// A host with the module bound, for entry tests: every test ends with
// nothing left allocated.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/arrays.h"
#include "support/iso2709.h"
#include "support/show.h"
#include "talvik/host.h"
#include "talvik/module.h"

namespace talvik::testing {

class HostTest : public ::testing::Test {
 protected:
  HostTest() { host.bind(module_entries()); }

  void TearDown() override {
    EXPECT_EQ(host.allocator().outstanding_blocks(), 0u)
        << "an entry returned with memory still allocated";
  }

  Value call(std::string_view name, std::vector<Arg> args) {
    Value result = host.call(name, std::move(args));
    EXPECT_EQ(host.allocator().outstanding_blocks(), 0u)
        << name << " returned with memory still allocated";
    return result;
  }

  // Calls an entry that is to raise the host's fatal memory error (5304),
  // as one that takes memory in the failing form does when none is left.
  void expect_fatal_memory_error(std::string_view name, std::vector<Arg> args) {
    EXPECT_THROW(
        {
          try {
            host.call(name, std::move(args));
          } catch (const HostError& e) {
            EXPECT_EQ(e.kind(), HostError::Kind::fatal_memory);
            EXPECT_EQ(e.code(), kFatalMemoryError);
            throw;
          }
        },
        HostError);
  }

  // KV3_CFSF, three arrays of its count (the starts preset to false), then
  // KV3_DSMARC, as a host unpacks a record.
  Unpacked unpack(std::string_view record) {
    const Value text = Value::string(record);
    Unpacked u = unpacked_arrays(call("KV3_CFSF", {text}).number_value());
    EXPECT_TRUE(
        call("KV3_DSMARC", {text, u.values, u.codes, u.starts}).truth());
    return u;
  }

  Host host;
};

// A host that also binds a probe entry, PROBE, which runs whatever body a
// test hands it inside a call, as an entry of the module runs.
class ProbeTest : public HostTest {
 protected:
  ProbeTest();
  ~ProbeTest() override;

  // Calls the probe entry with the arguments; it runs `body`.
  Value run(std::vector<Arg> args, std::function<void()> body);

  // What the probe entry runs, for a test that calls it through the host
  // itself.
  static std::function<void()>& probe_body();

 private:
  static void probe();
};

}  // namespace talvik::testing
