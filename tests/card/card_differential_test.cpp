// KV3_CARD against the same composition with every search a scan of the
// code table's slots: the same four card parts and the same result, on
// generated and sample records, in each card mode.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "card/card.h"
#include "support/host_fixture.h"
#include "support/samples.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

void scanning_card() { card::compose(card::Search::scan); }

// A card part as a test shows it: its bytes, or NIL when not written.
std::string shown(const Value& v) {
  return v.is_nil() ? "NIL" : quoted_bytes(v.text());
}

// Fields of the tags that the card reads, in a random order and with
// repeats, each with subfields that the card reads or passes over.
std::string generated_record(std::mt19937& random) {
  struct Tag {
    const char* tag;
    const char* codes;
  };
  const Tag tags[] = {
      {"100", "abcdeq"},     {"110", "abndc"}, {"111", "aendc"},
      {"245", "abcfghknps"}, {"242", "a"},     {"246", "a"},
      {"250", "ab"},         {"260", "abc"},   {"300", "abc"},
      {"440", "abcynpzv"},   {"490", "axv"},   {"700", "ae"},
      {"773", "atbdgxk"},    {"650", "ax"},
  };
  const char* marks[] = {"", ".", ":", "/", ")", ".-", " "};
  std::vector<Field> fields;
  fields.push_back({"001", "id"});
  const int count = 1 + static_cast<int>(random() % 12);
  for (int f = 0; f < count; ++f) {
    const Tag& t = tags[random() % std::size(tags)];
    std::string body = random() % 2 ? "10" : "01";
    const int subfields = static_cast<int>(random() % 5);
    const std::size_t n = std::char_traits<char>::length(t.codes);
    for (int s = 0; s < subfields; ++s) {
      body += marc::kSubfieldMark;
      body += t.codes[random() % n];
      body += "V" + std::to_string(f) + std::to_string(s);
      body += marks[random() % std::size(marks)];
    }
    fields.push_back({t.tag, body});
  }
  return iso2709(fields);
}

class CardDifferentialTest : public HostTest {
 protected:
  CardDifferentialTest() { host.bind("CARDSCAN", scanning_card); }

  void expect_same_cards(const Unpacked& u) {
    for (int mode : {1, 2, 3}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      Value ours = Value::array(4), theirs = Value::array(4);
      const Value a = call("KV3_CARD", {u.codes, u.values, u.starts,
                                        Value::integer(mode), ours});
      const Value b = call("CARDSCAN", {u.codes, u.values, u.starts,
                                        Value::integer(mode), theirs});
      EXPECT_EQ(shown(a), shown(b));
      for (std::size_t e = 1; e <= 4; ++e) {
        SCOPED_TRACE("element " + std::to_string(e));
        EXPECT_EQ(shown(ours.at(e)), shown(theirs.at(e)));
      }
    }
  }
};

TEST_F(CardDifferentialTest, GeneratedRecords) {
  std::mt19937 random(1105);
  for (int r = 0; r < 1500; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    expect_same_cards(unpack(generated_record(random)));
    if (HasFailure()) return;
  }
}

TEST_F(CardDifferentialTest, EverySampleRecord) {
  const std::filesystem::path dir = samples_dir();
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no sample records at " << dir;
  }
  std::size_t cards = 0;
  for (const SampleRecord& sample : sample_records(dir, Prose::read)) {
    SCOPED_TRACE(sample.file + ", record at byte " +
                 std::to_string(sample.offset));
    const std::string& record = sample.bytes;
    const double count =
        call("KV3_CFSF", {Value::string(record)}).number_value();
    if (count < 0) continue;
    expect_same_cards(unpack(record));
    ++cards;
    if (HasFailure()) return;
  }
  EXPECT_GT(cards, 0u);
}

}  // namespace
}  // namespace talvik::testing
