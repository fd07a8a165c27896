// KV3_DSMARC against a second ISO 2709 reader, yaz: on every well-formed
// record of the shared sample files the elements that the entry writes
// equal the control fields, indicators and non-empty subfields that yaz
// reads, in order. The sample files are read at run time; without them the
// test is skipped.
#include <yaz/marcdisp.h>
#include <yaz/wrbuf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_fixture.h"
#include "support/samples.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Which records both readers are to read alike.

std::optional<long> digits(std::string_view text) {
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A record in the form both readers expect: a standard directory of digit
// entries (three-digit tags) ends right before the leader's base address,
// every field lies inside the data and ends with its only 0x1E, a data field
// holds at least its indicators, and no control field holds a 0x1F. The
// leader's record length is not looked at, as the entry never reads it (some
// samples count one byte too many).
bool well_formed(std::string_view r) {
  using marc::kDirectoryStart, marc::kEntrySize, marc::kStandardEntry;
  if (r.size() < 26 || r.back() != marc::kRecordEnd) return false;
  const std::optional<long> base =
      digits(r.substr(marc::kBaseAddressAt, marc::kBaseAddressDigits));
  if (!base || *base < 25 || *base >= static_cast<long>(r.size())) {
    return false;
  }
  const std::size_t data = static_cast<std::size_t>(*base);
  if (r[data - 1] != marc::kFieldEnd ||
      (data - 1 - kDirectoryStart) % kEntrySize != 0) {
    return false;
  }
  for (std::size_t p = kDirectoryStart; p + 1 < data; p += kEntrySize) {
    const auto tag = digits(r.substr(p, marc::kTagSize));
    const auto length =
        digits(r.substr(p + kStandardEntry.length_at, marc::kLengthDigits));
    const auto start =
        digits(r.substr(p + kStandardEntry.start_at, marc::kStartDigits));
    if (!tag || !length || !start) return false;
    const bool control = *tag < marc::kFirstDataTag;
    if (*length < (control ? 1 : 3)) return false;
    const std::size_t f = data + static_cast<std::size_t>(*start);
    const std::size_t n = static_cast<std::size_t>(*length);
    if (f + n > r.size() - 1) return false;
    const std::string_view field = r.substr(f, n);
    if (field.find(marc::kFieldEnd) != n - 1) return false;
    if (control && field.find(marc::kSubfieldMark) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Elements, as both readers give them.

struct Element {
  std::string code;
  std::string value;
  bool start = false;
  bool operator==(const Element&) const = default;
};

std::string shown(const Element& e) {
  return quoted_bytes(e.code) + (e.start ? " start " : " ") +
         quoted_bytes(e.value);
}

// What KV3_DSMARC wrote: the elements that received a value.
std::vector<Element> ours(const Unpacked& u) {
  std::vector<Element> out;
  for (std::size_t k = 1; k <= u.count; ++k) {
    if (!u.values.at(k).is_string()) continue;
    out.push_back({std::string(u.codes.at(k).text()),
                   std::string(u.values.at(k).text()), u.starts.at(k).truth()});
  }
  return out;
}

// A reader of the JSON that yaz writes for a record: objects, arrays and
// strings (bytes kept as they are, escapes decoded).
class Json {
 public:
  struct Node {
    enum class Kind { string, array, object, other } kind = Kind::other;
    std::string text;
    std::vector<std::string> keys;  // of an object's members
    std::vector<Node> members;      // of an array or an object
  };

  explicit Json(std::string_view text) : text_(text) {}

  std::optional<Node> parse() {
    Node node;
    if (!value(node)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return node;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
            text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      c = text_[pos_++];
      switch (c) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            cp *= 16;
            if (h >= '0' && h <= '9') {
              cp += static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              cp += static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              cp += static_cast<unsigned>(h - 'A' + 10);
            } else {
              return false;
            }
          }
          // Escaped control characters stand for their own byte.
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else {
            put_utf8(out, cp);
          }
          break;
        }
        default:
          out += c;  // \" \\ \/
      }
    }
    return take('"');
  }

  bool value(Node& node) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') {
      node.kind = Node::Kind::string;
      return string(node.text);
    }
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      node.kind = object ? Node::Kind::object : Node::Kind::array;
      ++pos_;
      if (take(object ? '}' : ']')) return true;
      do {
        std::string key;
        if (object && (!string(key) || !take(':'))) return false;
        Node member;
        if (!value(member)) return false;
        if (object) node.keys.push_back(std::move(key));
        node.members.push_back(std::move(member));
      } while (take(','));
      return take(object ? '}' : ']');
    }
    // Numbers, true, false, null: not used for records; skipped.
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' &&
           text_[pos_] != ']') {
      ++pos_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

const Json::Node* member(const Json::Node& object, std::string_view key) {
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return &object.members[i];
  }
  return nullptr;
}

// What yaz reads: control fields, then per data field its two indicators
// and its non-empty subfields. Nothing when yaz refuses the record.
class Peer {
 public:
  Peer() : marc_(yaz_marc_create()), out_(wrbuf_alloc()) {}
  ~Peer() {
    wrbuf_destroy(out_);
    yaz_marc_destroy(marc_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::optional<std::vector<Element>> read(const std::string& record) {
    if (yaz_marc_read_iso2709(marc_, record.data(),
                              static_cast<int>(record.size())) <= 0) {
      return std::nullopt;
    }
    wrbuf_rewind(out_);
    if (yaz_marc_write_json(marc_, out_) != 0) return std::nullopt;
    const std::optional<Json::Node> root =
        Json(std::string_view(wrbuf_buf(out_), wrbuf_len(out_))).parse();
    if (!root) return std::nullopt;
    const Json::Node* fields = member(*root, "fields");
    if (fields == nullptr) return std::nullopt;

    std::vector<Element> out;
    for (const Json::Node& field : fields->members) {
      for (std::size_t f = 0; f < field.keys.size(); ++f) {
        const std::string& tag = field.keys[f];
        const Json::Node& content = field.members[f];
        if (content.kind == Json::Node::Kind::string) {
          out.push_back({tag + marc::kControlFieldCode, content.text, true});
          continue;
        }
        const Json::Node* ind1 = member(content, "ind1");
        const Json::Node* ind2 = member(content, "ind2");
        out.push_back(
            {tag + marc::kFirstIndicatorCode, ind1 ? ind1->text : "", true});
        out.push_back(
            {tag + marc::kSecondIndicatorCode, ind2 ? ind2->text : "", false});
        const Json::Node* subfields = member(content, "subfields");
        if (subfields == nullptr) continue;
        for (const Json::Node& subfield : subfields->members) {
          for (std::size_t c = 0; c < subfield.keys.size(); ++c) {
            const std::string& data = subfield.members[c].text;
            if (!data.empty()) out.push_back({tag + subfield.keys[c], data});
          }
        }
      }
    }
    return out;
  }

 private:
  yaz_marc_t marc_;
  WRBUF out_;
};

// ---------------------------------------------------------------------------
// Records that are well formed but that the two readers read by different
// rules, each with the reason.

struct KnownDifference {
  std::string_view file;
  int number;
  std::string_view reason;
};

constexpr KnownDifference kKnownDifferences[] = {
    // "  " 0x1F 0x1F "9781410442444 (hbk.)": the entry takes the character
    // after each 0x1F as a code, so the second 0x1F codes a subfield whose
    // data begins with 9; yaz passes over the empty delimiter and takes the
    // 9 as the code.
    {"marc4j/bad-characters-in-various-fields.mrc", 1,
     "two 0x1F in a row in field 020"},
    // The 008 has more than 40 characters: the entry leaves out its first
    // four, yaz keeps them.
    {"marc4j/bad_leaders_10_11.mrc", 1, "008 longer than 40 characters"},
    // The leader marks the record as UTF-8 and a subfield code is the
    // three-byte sequence EF BF BD: yaz takes the whole sequence as the
    // code, the entry one byte, leaving the other two in the data.
    {"pymarc/utf8_invalid.mrc", 1, "multi-byte subfield code in field 260"},
};

const KnownDifference* known_difference(const SampleRecord& r) {
  for (const KnownDifference& d : kKnownDifferences) {
    if (d.file == r.file && d.number == r.number) return &d;
  }
  return nullptr;
}

std::string first_difference(const std::vector<Element>& a,
                             const std::vector<Element>& b) {
  std::ostringstream out;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  out << "elements: ours " << a.size() << ", yaz " << b.size()
      << "; first difference at " << k + 1 << ": ours "
      << (k < a.size() ? shown(a[k]) : "(none)") << ", yaz "
      << (k < b.size() ? shown(b[k]) : "(none)");
  return out.str();
}

using PeerTest = HostTest;

// Records built here, so that the comparison runs without the samples too.
TEST_F(PeerTest, BuiltRecordsUnpackAsYazReadsThem) {
  const std::string long_text(300, 'x');
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"control and data fields",
       iso2709({{"001", "ocm123"},
                {"008", std::string(40, '0')},
                {"245", data_field("10", {{'a', "Title"}, {'c', "Author"}})}})},
      {"empty subfields in the middle and at the end",
       iso2709({{"245", data_field("00", {{'a', "A"}, {'b', ""}, {'c', "C"}})},
                {"500", data_field("  ", {{'a', "Note"}, {'b', ""}})}})},
      {"a data field without subfields",
       iso2709({{"001", "1"},
                {"090", "  "},
                {"100", data_field("1 ", {{'a', "N"}})}})},
      {"repeated fields and subfields",
       iso2709({{"650", data_field(" 0", {{'a', "X"}, {'a', "Y"}})},
                {"650", data_field(" 0", {{'a', "Z"}, {'x', long_text}})}})},
      {"digit codes and code page 866 text",
       iso2709({{"100", data_field("1 ", {{'a', "\x92\xAE\xAB\xE1\xE2\xAE\xA9"},
                                          {'7', "seven"},
                                          {'9', "nine"}})}})},
  };
  Peer peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<Element>> theirs = peer.read(c.record);
    ASSERT_TRUE(theirs.has_value());
    const std::vector<Element> mine = ours(unpack(c.record));
    EXPECT_TRUE(mine == *theirs) << first_difference(mine, *theirs);
  }
}

TEST_F(PeerTest, WellFormedSamplesUnpackAsYazReadsThem) {
  const fs::path dir = samples_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no sample records at " << dir;

  Peer peer;
  int compared = 0;
  std::vector<std::string> differing;
  for (const SampleRecord& r : sample_records(dir)) {
    if (!well_formed(r.bytes)) continue;
    SCOPED_TRACE(r.file + " record " + std::to_string(r.number));
    const std::optional<std::vector<Element>> theirs = peer.read(r.bytes);
    ASSERT_TRUE(theirs.has_value()) << "yaz refuses a well-formed record";
    const std::vector<Element> mine = ours(unpack(r.bytes));
    if (const KnownDifference* d = known_difference(r)) {
      EXPECT_TRUE(mine != *theirs)
          << "listed as differing (" << d->reason << ") but both readers agree";
      continue;
    }
    if (mine != *theirs) {
      differing.push_back(r.file + " record " + std::to_string(r.number) +
                          ": " + first_difference(mine, *theirs));
    }
    ++compared;
  }
  std::string report;
  for (const std::string& line : differing) report += line + "\n";
  EXPECT_TRUE(differing.empty()) << differing.size() << " of " << compared
                                 << " records read differently:\n"
                                 << report;
  RecordProperty("compared", compared);
  EXPECT_GT(compared, 0) << "no well-formed record among the samples";
}

}  // namespace
}  // namespace talvik::testing
