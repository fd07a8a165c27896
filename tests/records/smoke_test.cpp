/*
 * Unpacks a small record: one element for 001, then two indicators and a subfield for 245, makes
 * four.
 */
#include "support/host_fixture.h"

namespace talvik::testing {
namespace {

using SampleTest = HostTest;

TEST_F(SampleTest, BundledRecordUnpacks) {
  const Unpacked u = unpack(iso2709(
      {{"001", "id"}, {"245", data_field("10", {{'a', "Title"}})}}));
  EXPECT_EQ(u.count, 4u);
  EXPECT_EQ(u.codes.at(4).text(), "245a");
}

}  // namespace
}  // namespace talvik::testing
