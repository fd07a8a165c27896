// KV3_SRMARC against a reference listing that finds everything by linear
// scans of a plain copy of the codes, reads each field start where it needs
// it and produces every row: both on generated and sample records, with
// work lists made from the record's own codes, shuffled, truncated,
// repeated and grouped. And the indexed code table against linear scans,
// for every search that the listing and the card can make.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "counts.h"
#include "records/code_table.h"
#include "records/listing_rows.h"
#include "support/host_fixture.h"
#include "support/samples.h"
#include "talvik/extend.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

// --- The reference listing --------------------------------------------------

namespace reference {

// Parameter numbers count from 1 and follow the argument order in expect_same; the two arrays of
// field starts come last, after the four output arrays.
constexpr int kRecordCodes = 1;
constexpr int kRecordValues = 2;
constexpr int kWorkCodes = 3;
constexpr int kWorkPrompts = 4;
constexpr int kOutMarks = 5;
constexpr int kOutCodes = 6;
constexpr int kOutPrompts = 7;
constexpr int kOutValues = 8;
constexpr int kRecordStarts = 9;
constexpr int kWorkStarts = 10;

// kUsed is kept apart from the bytes, so that a code which itself begins with '*' is not mistaken
// for a taken slot.
enum State { kNoString, kCode, kUsed };

// A copy of one codes array, cut or zero-padded to four bytes a code. Slots change state as rows
// take them while the host's own arrays stay as they were, so whole codes and values can still be
// fetched by the same number.
struct Table {
  // Slot k's position in the vectors; slots are numbered from 1.
  static std::size_t index(int k) { return static_cast<std::size_t>(k - 1); }

  int count = 0;
  // Slot k fills bytes 4(k-1) to 4(k-1)+3, so slot 3 begins at byte 8; one zero byte follows the
  // last slot.
  std::vector<char> bytes;
  std::vector<State> states;

  void build(int param) {
    // A length of 32768 or more reads as a negative count, which the maximum turns into an empty
    // table.
    count = std::max<int>(count16(ext::array_length(param)), 0);
    bytes.assign(static_cast<std::size_t>(count) * 4 + 1, '\0');
    states.assign(static_cast<std::size_t>(count), kNoString);
    for (int k = 1; k <= count; ++k) {
      const ext::Text t = ext::fetch_string(param, k);
      if (!t) continue;
      // The bytes are zero beforehand, so "700" is stored as three characters and a zero byte,
      // while "245a extra" keeps its first four characters.
      std::memcpy(&bytes[index(k) * 4], t.chars,
                  std::min<std::size_t>(t.size, 4));
      states[index(k)] = kCode;
    }
  }
  const char* slot(int k) const { return &bytes[index(k) * 4]; }
  // Null both for an element without a string and for a taken slot. As find answers a null key
  // with 0, callers may pass the result straight on.
  const char* key(int k) const {
    return states[index(k)] == kCode ? slot(k) : nullptr;
  }
  bool used(int k) const { return states[index(k)] == kUsed; }
  // The first byte alone is overwritten. The fourth must survive, because final_pass still reads
  // it from taken slots to notice indicators and control fields.
  void use(int k) {
    bytes[index(k) * 4] = '*';
    states[index(k)] = kUsed;
  }
  // Returns the lowest slot in from..to, both ends included, whose first n bytes equal the key, or
  // 0. The range is clipped to 1..count, and an empty one such as 5..4 gives 0. Taken slots are
  // passed over, so a repeated search moves on to the next occurrence.
  int find(const char* key, int from, int to, int n) const {
    if (key == nullptr) return 0;
    for (int k = std::max(from, 1); k <= std::min(to, count); ++k) {
      if (states[index(k)] == kCode &&
          std::memcmp(slot(k), key, static_cast<std::size_t>(n)) == 0) {
        return k;
      }
    }
    return 0;
  }
};

// Fourth characters of elements that are no subfields: '7' goes with a control field's content,
// '8' and '9' with the two indicators.
bool is_pseudo(char c) { return c == '7' || c == '8' || c == '9'; }
// Both bounds are included. Bytes compare as unsigned, so the answer does not depend on whether
// char is signed.
bool in_range(char c, char low, char high) {
  const auto b = static_cast<unsigned char>(c);
  return b >= static_cast<unsigned char>(low) &&
         b <= static_cast<unsigned char>(high);
}

// The state of one call. For a group whose tag is in the record, occurrence and leftovers
// alternate, both taking slots of `record`; final_pass then goes through what is still untaken. No
// slot of `work` is ever taken, so pointers into it stay good as keys throughout.
struct Listing {
  Table record, work;
  int rows = 0;

  // The count is raised first, since output elements are numbered from 1. It runs on past the ends
  // of the output arrays.
  void row(bool mark, const char* code, const char* prompt, const char* value) {
    ++rows;
    ext::store_logical(kOutMarks, rows, mark ? 1 : 0);
    ext::store_string(kOutCodes, rows, code);
    ext::store_string(kOutPrompts, rows, prompt);
    ext::store_string(kOutValues, rows, value);
  }
  // Code and prompt are fetched from the parameters, not from the four-byte slots, so longer texts
  // come out whole.
  void work_row(bool mark, int j, const char* value) {
    row(mark, ext::fetch_string(kWorkCodes, j).chars,
        ext::fetch_string(kWorkPrompts, j).chars, value);
  }
  void record_row(bool mark, int d) {
    char prompt[16] = "??? ";
    std::memcpy(prompt + 4, record.slot(d), 4);
    // Three bytes, so that the terminating zero is copied along with the colon and the space.
    std::memcpy(prompt + 8, ": ", 3);
    row(mark, ext::fetch_string(kRecordCodes, d).chars, prompt,
        ext::fetch_string(kRecordValues, d).chars);
    record.use(d);
  }

  void run() {
    record.build(kRecordCodes);
    work.build(kWorkCodes);
    const int nR = record.count;
    const int nW = work.count;
    for (int g = 1; g <= nW;) {
      // The group reaches to the row before the next field start. Row g opens it whether or not
      // its own flag is set, so a list without flags is one group.
      int last = g;
      while (last < nW && !ext::fetch_logical(kWorkStarts, last + 1)) ++last;
      const char* tag = work.key(g);
      // Three characters are compared, so E may be an indicator or a subfield that the group does
      // not name. E stays the lower bound of the group's searches in all its passes.
      const int E = record.find(tag, 1, nR, 3);
      if (E == 0) {
        // Nothing is taken from the record here, and each row of the group is written once with a
        // single space as its value.
        for (int i = g; i <= last; ++i) work_row(i == g, i, " ");
      } else {
        // One pass for each untaken element with E's full code: if E is a 7008 in slot 2 and slot
        // 6 holds another, there are two. The count has to precede the passes, since once E is
        // taken key(E) is null.
        int passes = 1;
        for (int m = record.find(record.key(E), E + 1, nR, 4); m > 0;
             m = record.find(record.key(E), m + 1, nR, 4)) {
          ++passes;
        }
        int F = E;
        for (int pass = 0; pass < passes; ++pass) {
          // The upper bound moves to the next field start, or to the last element if there is
          // none. As find includes that bound, a pass also sees the first element of the following
          // field. With fields 700, 650 and 700 in slots 1-3, 4-6 and 7-9, F is 4 and then 7: the
          // second pass reaches the 7008 in slot 7 but not the 7009 in slot 8.
          int next = F < nR ? F + 1 : nR;
          while (next < nR && !ext::fetch_logical(kRecordStarts, next)) ++next;
          F = next;
          occurrence(g, last, E, F);
          leftovers(tag, E);
        }
      }
      g = last + 1;
    }
    final_pass();
  }

  // One pass over the group's rows. Each row is written at least once, and the mark goes to the
  // pass's first row alone.
  void occurrence(int g, int last, int E, int F) {
    bool first = true;
    for (int j = g; j <= last; ++j) {
      const char* key = work.key(j);
      for (;;) {
        const int k = record.find(key, E, F, 4);
        const char* value = " ";
        if (k > 0) {
          // Taking the slot is what lets the next search for the same key find a later one.
          record.use(k);
          value = ext::fetch_string(kRecordValues, k).chars;
        }
        work_row(first, j, value);
        first = false;
        // The row repeats while the next slot holds the same code, even if that slot lies beyond
        // F. With three adjacent 0017 elements, each a field start, the first pass has F = 2: it
        // lists slots 1 and 2, sees slot 3, searches 1..2 again and adds a row valued one space.
        if (k == 0 || k + 1 > record.count || record.key(k + 1) == nullptr ||
            std::memcmp(record.key(k + 1), key, 4) != 0) {
          break;
        }
      }
    }
  }

  // Lists what the pass left untaken under the tag. If the first such element is E itself and a
  // subfield, the scan may run across field starts; otherwise the next field start ends it.
  void leftovers(const char* tag, int E) {
    const int s = record.find(tag, E, record.count, 3);
    if (s == 0) return;
    bool stop = s != E;
    int begin = s;
    // An untaken indicator or control field content is stepped over. If the scan began on it, a
    // field start there would end the scan at once.
    if (is_pseudo(record.slot(s)[3])) {
      stop = true;
      begin = s + 1;
    }
    for (int d = begin; d <= record.count; ++d) {
      if (stop && ext::fetch_logical(kRecordStarts, d)) break;
      // This test must precede the key test: key is null for taken slots too, and the scan would
      // end there.
      if (record.used(d)) continue;
      if (record.key(d) == nullptr || std::memcmp(record.key(d), tag, 3) != 0) {
        break;
      }
      const char c = record.slot(d)[3];
      if (c == '7') continue;
      // An indicator ends the scan even without a field start. Where a group names only 700a and
      // the record holds 7008, 7009, 700a and 700b, the scan begins at the 7009 and stops, so 700b
      // is left to final_pass.
      if (c == '8' || c == '9') break;
      record_row(false, d);
    }
  }

  // The mark is set by an indicator or control field content, taken or not, and stays set until a
  // row is written. Elements skipped in between do not clear it.
  void final_pass() {
    bool mark = false;
    for (int i = 1; i <= record.count; ++i) {
      if (is_pseudo(record.slot(i)[3])) {
        mark = true;
        continue;
      }
      const char* slot = record.key(i);
      if (slot == nullptr) continue;
      // The tag's three characters may lie in '0'..'a' and the fourth in 'a'..'{', so "6502" gets
      // no row here.
      if (in_range(slot[0], '0', 'a') && in_range(slot[1], '0', 'a') &&
          in_range(slot[2], '0', 'a') && in_range(slot[3], 'a', '{')) {
        record_row(mark, i);
        mark = false;
      }
    }
  }
};

// The listing counts in int, and only the returned number is capped: 36000 rows give 32767.
void entry() {
  Listing listing;
  listing.run();
  ext::return_int(
      static_cast<std::int16_t>(std::min(listing.rows, int{INT16_MAX})));
}

}  // namespace reference

// --- Records and work lists -------------------------------------------------

struct WorkList {
  // The vectors run in parallel: starts[k] tells whether codes[k] opens a group.
  std::vector<std::string> codes;
  std::vector<bool> starts;
};

// Prompts are numbered by row, "p1", "p2" and so on, so that a prompt copied from the wrong row
// shows in the comparison.
Arrays work_arrays(const WorkList& w) {
  Arrays a{Value::array(w.codes.size()), Value::array(w.codes.size()),
           Value::array(w.codes.size(), Value::logical(false))};
  for (std::size_t k = 1; k <= w.codes.size(); ++k) {
    a.codes.at(k) = Value::string(w.codes[k - 1]);
    a.texts.at(k) = Value::string("p" + std::to_string(k));
    a.starts.at(k) = Value::logical(w.starts[k - 1]);
  }
  return a;
}

// The record's own codes in record order, a field start where the tag
// changes.
WorkList own_codes(const Value& codes) {
  WorkList w;
  for (std::size_t k = 1; k <= codes.length(); ++k) {
    if (!codes.at(k).is_string()) continue;
    const std::string c(codes.at(k).text());
    // The flag is worked out before the code is pushed, while back() is still the previous code.
    // Adjacent 700 fields share a tag and so fall into one group.
    w.starts.push_back(w.codes.empty() ||
                       w.codes.back().substr(0, 3) != c.substr(0, 3));
    w.codes.push_back(c);
  }
  return w;
}

// The work lists that each record is listed against.
std::vector<std::pair<std::string, WorkList>> work_lists(const Value& codes,
                                                         std::mt19937& random) {
  std::vector<std::pair<std::string, WorkList>> lists;
  const WorkList own = own_codes(codes);
  lists.push_back({"own codes", own});

  // Codes and flags are shuffled separately, so groups mix tags and the first row may carry no
  // flag.
  WorkList shuffled = own;
  std::shuffle(shuffled.codes.begin(), shuffled.codes.end(), random);
  std::shuffle(shuffled.starts.begin(), shuffled.starts.end(), random);
  lists.push_back({"shuffled", shuffled});

  WorkList truncated = own;
  truncated.codes.resize(own.codes.size() / 2);
  truncated.starts.resize(own.codes.size() / 2);
  lists.push_back({"truncated", truncated});

  // The copies come from `own`, since a vector may not insert a range of its own elements. The
  // second half asks for codes that the first may already have taken.
  WorkList repeated = own;
  repeated.codes.insert(repeated.codes.end(), own.codes.begin(),
                        own.codes.end());
  repeated.starts.insert(repeated.starts.end(), own.starts.begin(),
                         own.starts.end());
  lists.push_back({"repeated", repeated});

  // One group: every code once per occurrence, a field start on row 1 only.
  WorkList grouped = own;
  std::fill(grouped.starts.begin(), grouped.starts.end(), false);
  lists.push_back({"one group", grouped});

  // Per tag, the distinct codes of its first field, as an editor's list.
  WorkList editor;
  for (std::size_t k = 0; k < own.codes.size(); ++k) {
    // The first code always comes this way, so editor.codes is not empty when the other branch
    // takes end() - 1.
    if (own.starts[k] || k == 0) {
      editor.codes.push_back(own.codes[k]);
      editor.starts.push_back(true);
    } else if (std::find(editor.codes.end() - 1, editor.codes.end(),
                         own.codes[k]) == editor.codes.end() &&
               own.codes[k] != own.codes[k - 1]) {
      editor.codes.push_back(own.codes[k]);
      editor.starts.push_back(false);
    }
  }
  lists.push_back({"first codes per tag", editor});

  WorkList scattered;
  const char* tags[] = {"001", "100", "245", "650", "700", "773", "9ab"};
  // Ten characters, which `% 10` covers without ever picking the terminating zero.
  const char codes_chars[] = "789abxz2A{";
  for (int k = 0; k < 12; ++k) {
    scattered.codes.push_back(std::string(tags[random() % std::size(tags)]) +
                              codes_chars[random() % 10]);
    scattered.starts.push_back(random() % 3 == 0);
  }
  lists.push_back({"random codes", scattered});
  return lists;
}

// A record of random fields over a few tags, so that fields repeat, next
// to each other and apart, with repeated and unusual subfield codes.
std::string generated_record(std::mt19937& random) {
  // 700 stands here twice and is drawn twice as often as any other tag, which makes repeated
  // fields common.
  const char* tags[] = {"001", "005", "100", "245", "650", "700", "700", "773"};
  const char subfield_codes[] = "aabbxz2A{";
  std::vector<Field> fields;
  const int count = 1 + static_cast<int>(random() % 14);
  for (int f = 0; f < count; ++f) {
    const std::string tag = tags[random() % std::size(tags)];
    if (tag[0] == '0' && tag[1] == '0') {
      fields.push_back({tag, "c" + std::to_string(f)});
      continue;
    }
    // The second indicator is the field's index modulo 10, and values read like "v3.1" for field
    // 3, subfield 1, so a value taken from the wrong place can be told apart.
    std::string body = std::to_string(random() % 10) + std::to_string(f % 10);
    const int subfields = static_cast<int>(random() % 6);
    for (int s = 0; s < subfields; ++s) {
      body += marc::kSubfieldMark;
      // std::size counts the terminating zero of the literal, hence the - 1.
      body += subfield_codes[random() % (std::size(subfield_codes) - 1)];
      body += "v" + std::to_string(f) + "." + std::to_string(s);
    }
    fields.push_back({tag, body});
  }
  return iso2709(fields);
}

// The reference is bound under a name of its own, so both listings are called through the host
// with the same inputs.
class SrmarcDifferentialTest : public HostTest {
 protected:
  SrmarcDifferentialTest() { host.bind("SRMREF", reference::entry); }

  // Both listings into output arrays of `size` elements: the same result
  // and the same rows.
  void expect_same(const Value& codes, const Value& values, const Value& starts,
                   const Arrays& work, std::size_t size) {
    Output ours(size), theirs(size);
    const Value a = call("KV3_SRMARC", {codes, values, work.codes, work.texts,
                                        ours.marks, ours.codes, ours.prompts,
                                        ours.values, starts, work.starts});
    const Value b = call("SRMREF", {codes, values, work.codes, work.texts,
                                    theirs.marks, theirs.codes, theirs.prompts,
                                    theirs.values, starts, work.starts});
    // The results are compared apart from the rows, because rows beyond the output arrays show in
    // the count alone.
    EXPECT_EQ(a.number_value(), b.number_value());
    EXPECT_EQ(ours.rows(), theirs.rows());
  }

  void expect_same_for_all_lists(const Unpacked& u, std::mt19937& random) {
    for (const auto& [name, list] : work_lists(u.codes, random)) {
      SCOPED_TRACE(name);
      expect_same(u.codes, u.values, u.starts, work_arrays(list), 600);
      if (HasFailure()) return;
    }
  }
};

TEST_F(SrmarcDifferentialTest, GeneratedRecords) {
  // The seed is fixed, so a failing record number leads to the same record when the same build
  // runs again.
  std::mt19937 random(14);
  for (int r = 0; r < 200; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const Unpacked u = unpack(generated_record(random));
    expect_same_for_all_lists(u, random);
    if (HasFailure()) return;
  }
}

// Arrays that no unpacked record holds: codes that hold no string, short
// and long codes, codes beginning with '*', elements without field starts.
TEST_F(SrmarcDifferentialTest, HandMadeArrays) {
  std::mt19937 random(1405);
  const char* codes[] = {"7008", "7009", "700a", "700a", "7007",  "700",
                         "*00a", "245a", "2458", "650a", nullptr, ""};
  for (int r = 0; r < 300; ++r) {
    SCOPED_TRACE("arrays " + std::to_string(r));
    std::vector<Item> record, work;
    // Up to 15 elements against up to 9 rows; either side can come out empty.
    const int n = static_cast<int>(random() % 16);
    for (int k = 0; k < n; ++k) {
      record.push_back(
          {codes[random() % std::size(codes)], "v", random() % 3 == 0});
    }
    const int w = static_cast<int>(random() % 10);
    for (int k = 0; k < w; ++k) {
      work.push_back(
          {codes[random() % std::size(codes)], "p", random() % 2 == 0});
    }
    const Arrays a = arrays(record);
    expect_same(a.codes, a.texts, a.starts, arrays(work), 40);
    if (HasFailure()) return;
  }
}

// Past the largest count, and past or short of the output arrays'
// lengths, the rows that can be seen and the result are the same.
TEST_F(SrmarcDifferentialTest, ListingsLongerThanTheLargestCount) {
  // 120 fields of four elements give 480 codes. Taken as one group they need 120 passes of at
  // least 480 rows, so 57600 or more, past the largest count and past the longest output array
  // below.
  std::vector<Field> fields;
  for (int k = 0; k < 120; ++k) {
    fields.push_back({"700", data_field("1 ", {{'a', "A"}, {'b', "B"}})});
  }
  const Unpacked u = unpack(iso2709(fields));
  WorkList grouped = own_codes(u.codes);
  std::fill(grouped.starts.begin(), grouped.starts.end(), false);
  const Arrays work = work_arrays(grouped);
  // Size 0 leaves the result alone to compare; 32766 to 32768 lie on both sides of the largest
  // count.
  for (std::size_t size : {0u, 100u, 32766u, 32767u, 32768u, 40000u}) {
    SCOPED_TRACE(size);
    expect_same(u.codes, u.values, u.starts, work, size);
  }
}

// Every sample record of up to 400 elements (larger ones make the
// reference listing too slow for a test).
TEST_F(SrmarcDifferentialTest, SampleRecords) {
  const std::filesystem::path dir = samples_dir();
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no sample records at " << dir;
  }
  std::mt19937 random(2709);
  std::size_t listed = 0;
  for (const SampleRecord& sample : sample_records(dir, Prose::read)) {
    if (sample.number > 20) continue;  // at most 20 records of a file
    SCOPED_TRACE(sample.file + ", record at byte " +
                 std::to_string(sample.offset));
    const std::string& record = sample.bytes;
    const double count =
        call("KV3_CFSF", {Value::string(record)}).number_value();
    if (count < 1 || count > 400) continue;
    expect_same_for_all_lists(unpack(record), random);
    ++listed;
    if (HasFailure()) return;
  }
  // Without this, a directory in which no record qualifies would pass with nothing compared.
  EXPECT_GT(listed, 0u);
}

// --- The indexed code table -------------------------------------------------

// Keys that the card searches, and their tags.
const char* const kCardKeys[] = {
    "100a", "100b", "100e", "700a", "700e", "110a", "110b", "110n", "110d",
    "110c", "111a", "111e", "1118", "111n", "111d", "111c", "245a", "242a",
    "246a", "245b", "245c", "245f", "245g", "245h", "245k", "245s", "250a",
    "250b", "260a", "260b", "245n", "245p", "260c", "300a", "300b", "300c",
    "440a", "440b", "440c", "440y", "440n", "440p", "440z", "440v", "490a",
    "490x", "490v", "773a", "773t", "773b", "773d", "773g", "773x", "773k"};

class IndexDifferentialTest : public ProbeTest {
 protected:
  // In a call with the codes (and starts), a listing's index, an index by
  // code alone and a plain table of them answer every search alike, before and
  // while slots are used in a random order; the index's unused slots and field
  // starts are those of a scan.
  void expect_same_searches(const Value& codes, const Value& starts,
                            std::mt19937& random) {
    run({codes, starts}, [&] {
      const int n = count16(ext::array_length(1));
      records::CodeTable plain, indexed, by_code;
      ASSERT_TRUE(plain.build(1, n, 1));
      ASSERT_TRUE(indexed.build_indexed(1, n, 1, 2));
      ASSERT_TRUE(by_code.build_indexed(1, n, 1));
      std::vector<std::string> keys(std::begin(kCardKeys), std::end(kCardKeys));
      for (int k = 1; k <= plain.count(); ++k) {
        // Copied with its length, because a short code's slot contains zero bytes, and before any
        // slot is taken, so later rounds also search for codes already used.
        keys.emplace_back(plain.slot(k), 4);
      }
      // "*45a" is what the reference table leaves of a taken 245a; it and the all-zero key have to
      // get the same answers from all three tables.
      keys.emplace_back("*45a");
      keys.emplace_back(std::string(4, '\0'));
      std::vector<int> order(static_cast<std::size_t>(plain.count()));
      for (int k = 1; k <= plain.count(); ++k) {
        order[static_cast<std::size_t>(k - 1)] = k;
      }
      std::shuffle(order.begin(), order.end(), random);
      // Every start of a range for short records, some for longer ones.
      std::vector<int> froms = {-1, 0, 1, n, n + 1, n + 2};
      // For n = 300 the chance is 1 in 16, so about 19 of the inner starts are tried.
      for (int from = 2; from < n; ++from) {
        if (n <= 40 || random() % static_cast<unsigned>(n / 20 + 1) == 0)
          froms.push_back(from);
      }
      // Slots are used in batches, about six of them.
      const std::size_t batch = std::max<std::size_t>(1, order.size() / 6);
      // The searches come before the marking, so the first round sees untouched tables and the
      // last one sees all batches used. An empty table gets one round.
      for (std::size_t step = 0;; step += batch) {
        for (const std::string& key : keys) {
          for (int width : {3, 4}) {
            for (int from : froms) {
              // Between from - 1 and from + 4, so that empty ranges are searched as well.
              const int to = from + static_cast<int>(random() % 6) - 1;
              for (int t : {to, n, n + 1}) {
                const int expected = plain.find(key.data(), from, t, width);
                ASSERT_EQ(by_code.find(key.data(), from, t, width), expected)
                    << "by code alone: " << quoted_bytes(key) << " " << from
                    << ".." << t << " n " << width;
                ASSERT_EQ(indexed.find(key.data(), from, t, width), expected)
                    << quoted_bytes(key) << " " << from << ".." << t << " n "
                    << width << " after " << step << " used";
              }
            }
          }
        }
        const records::CodeIndex& index = *indexed.index();
        for (int k = 0; k <= n; ++k) {
          // The first start after k, or n + 1 if none follows; next_unused has the same end value
          // but may return its own argument.
          int start = k + 1;
          while (start <= n && !ext::fetch_logical(2, start)) ++start;
          ASSERT_EQ(index.next_start(k), start) << k;
          int unused = k + 1;
          while (unused <= n && plain.state(unused) == records::Slot::used) {
            ++unused;
          }
          if (k < n) {
            ASSERT_EQ(index.next_unused(k + 1), unused) << k + 1;
          }
        }
        if (step >= order.size()) break;
        // Only a slot that holds a code is used.
        for (std::size_t i = step; i < std::min(step + batch, order.size());
             ++i) {
          // The same slot is marked in all three tables, or their answers would part in the next
          // round.
          if (plain.state(order[i]) == records::Slot::code) {
            plain.mark_used(order[i]);
            indexed.mark_used(order[i]);
            by_code.mark_used(order[i]);
          }
        }
      }
      by_code.release();
      indexed.release();
      plain.release();
    });
  }
};

TEST_F(IndexDifferentialTest, GeneratedRecords) {
  std::mt19937 random(3);
  for (int r = 0; r < 150; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const Unpacked u = unpack(generated_record(random));
    expect_same_searches(u.codes, u.starts, random);
    // A failed ASSERT in the lambda leaves only the lambda, so the loop has to ask for the failure
    // itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(IndexDifferentialTest, SampleRecords) {
  const std::filesystem::path dir = samples_dir();
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no sample records at " << dir;
  }
  std::mt19937 random(5);
  std::size_t searched = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    const std::size_t end = bytes.find(marc::kRecordEnd);
    // Just the file's first record, including its end byte; a file without that byte is taken
    // whole.
    const std::string record =
        bytes.substr(0, end == std::string::npos ? bytes.size() : end + 1);
    const double count =
        call("KV3_CFSF", {Value::string(record)}).number_value();
    if (count < 1 || count > 300) continue;
    const Unpacked u = unpack(record);
    expect_same_searches(u.codes, u.starts, random);
    ++searched;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(searched, 0u);
}

}  // namespace
}  // namespace talvik::testing
