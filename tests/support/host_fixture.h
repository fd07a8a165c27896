// A host with the module bound, for entry tests: every test ends with
// nothing left allocated.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvik/host.h"
#include "talvik/module.h"

namespace talvik::testing {

// The three arrays of an unpacked record.
struct Unpacked {
  Value values;
  Value codes;
  Value starts;
  std::size_t count = 0;  // KV3_CFSF's answer
};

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
    Unpacked u;
    const Value text = Value::string(record);
    u.count = static_cast<std::size_t>(call("KV3_CFSF", {text}).number_value());
    u.values = Value::array(u.count);
    u.codes = Value::array(u.count);
    u.starts = Value::array(u.count, Value::logical(false));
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

// ISO 2709 bytes for tests.
inline constexpr char kFT = '\x1e';  // field terminator
inline constexpr char kSF = '\x1f';  // subfield delimiter
inline constexpr char kRT = '\x1d';  // record terminator

struct Field {
  std::string tag;
  std::string body;  // without its terminator
};

// A record with a standard directory and an odd base address; the field
// bodies get their terminators here.
std::string iso2709(const std::vector<Field>& fields);

// A data field body: two indicators, then 0x1F, code and data per subfield.
std::string data_field(
    std::string_view indicators,
    std::initializer_list<std::pair<char, std::string_view>> subfields);

// Elements of a record as parallel arrays, for entries that take an
// unpacked record: codes, values and field starts.
struct Elements {
  Value codes;
  Value values;
  Value starts;
};
Elements elements(
    std::initializer_list<std::pair<std::string_view, std::string_view>>
        code_values,
    std::initializer_list<bool> starts = {});

// Bytes in double quotes, for comparisons: bytes below 0x20 and from 0x7f,
// '"' and the backslash written as \xNN.
std::string quoted_bytes(std::string_view bytes);

}  // namespace talvik::testing
