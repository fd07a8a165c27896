// KV3_CARD(codes, values, starts, card_mode, card_parts) -> "": the text of
// a catalogue card in ISBD order, stored into card_parts. Mode 1 stores the
// heading, the body (a multi-part item's general part), the specific part
// and the host item into elements 1 to 4; mode 2 the whole card into
// element 1. A record without a 773 field gets "" in element 4 in every
// mode. Neutral result "Bad", also when working memory runs out; nothing is
// stored then.
#include "card/card.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "card/card_text.h"
#include "counts.h"
#include "parameters.h"
#include "records/code_table.h"
#include "talvik/extend.h"
#include "talvik/module.h"

namespace talvik {

namespace {

using card::CardText;
using records::codes_equal;
using records::CodeTable;
using records::Slot;

constexpr int kCodes = 1;
constexpr int kValues = 2;
constexpr int kStarts = 3;
constexpr int kMode = 4;
constexpr int kParts = 5;

constexpr unsigned kParamTypes[] = {ext::kArray, ext::kArray, ext::kArray,
                                    ext::kNumeric, ext::kArray};

constexpr char kBad[] = "Bad";

constexpr std::int16_t kPartsMode = 1;
constexpr std::int16_t kWholeCardMode = 2;

// Elements of card_parts.
constexpr int kHeadingPart = 1;
constexpr int kBodyPart = 2;  // a multi-part item's general part
constexpr int kSpecificPart = 3;
constexpr int kHostPart = 4;
constexpr int kWholeCard = 1;

// Zero bytes after the last slot of the code table. The first ends the
// slots, as in every code table; no search reads past slot n, so the other
// nine are slack, kept so that the table has the size it always had
// (n * 4 + 10 bytes).
constexpr std::size_t kTableTrailer = 10;

constexpr int kCoauthorScan = 10;  // 700a elements examined at most
constexpr int kMaxAuthors = 3;     // a fourth author leaves no heading
constexpr int kMaxQualifiers = 10;

// " и др." (and others), code page 866: и 0xA8, д 0xA4, р 0xE0.
constexpr char kAndOthers[] = " \xA8 \xA4\xE0.";

// The parenthesised parts of a corporate or a meeting name, in order.
constexpr const char* kCorporateQualifiers[] = {"110n", "110d", "110c"};
constexpr const char* kMeetingQualifiers[] = {"111n", "111d", "111c"};

// The title area after its 245a: the mark before each value; `always` marks
// stand even before any title, the others only behind one.
struct TitleMark {
  const char* code;
  const char* mark;
  bool always;
};
constexpr TitleMark kTitleMarks[] = {
    {"245b", ":", true},   //
    {"245c", "/", true},   //
    {"245f", ".", false},  //
    {"245g", ".", false},  //
    {"245h", ".", false},  //
    {"245k", ".", false},  //
    {"245s", ".", false},
};

// A series subfield and its mark in the first and in the second statement.
struct SeriesMark {
  const char* code;
  const char* first;
  const char* second;
};
constexpr SeriesMark k440Marks[] = {
    {"440b", ":", ":"},        //
    {"440c", "/", "."},        //
    {"440y", ", ISSN ", ","},  //
    {"440n", ";", ":"},        //
    {"440p", ".", "."},        //
    {"440z", ",", ","},        //
    {"440v", ";", ";"},
};
constexpr SeriesMark k490Marks[] = {
    {"490x", ", ISSN ", ", ISSN "},  //
    {"490v", ";", ";"},
};

// The host item between its 773t and its 773k, each behind its mark.
struct HostMark {
  const char* code;
  const char* mark;
};
constexpr HostMark kHostMarks[] = {
    {"773b", ".-"},  //
    {"773d", ".-"},  //
    {"773g", ".-"},  //
    {"773x", ".-ISSN "},
};

// Whether the texts differ anywhere up to and including their terminators.
bool texts_differ(const char* a, const char* b) {
  return std::strcmp(a, b) != 0;
}

// The working state of one call and the stages of the card, in the order in
// which the entry runs them.
class Card {
 public:
  explicit Card(std::int16_t mode) : mode_(mode) {}

  // Takes the code table, indexed for the card's searches unless they are
  // to scan it, and the card text; false, with nothing held, when the
  // allocator runs out.
  bool take(int count, card::Search search) {
    const bool built = search == card::Search::indexed
                           ? table_.build_indexed(kCodes, count, kTableTrailer)
                           : table_.build(kCodes, count, kTableTrailer);
    if (!built) return false;
    if (!text_.take()) {
      table_.release();
      return false;
    }
    n_ = table_.count();
    return true;
  }

  void heading();
  void title_area();
  void edition_area();
  bool publication_area();
  bool single_part() const;
  void date(bool has_imprint);
  void physical_description();
  void series(const char* key, std::span<const SeriesMark> marks);
  void split_multi_part();
  void end_body();
  bool host_item();
  void last_deliveries(bool has_host);

 private:
  bool personal_name();
  bool corporate_name();
  bool meeting_name();
  void qualifiers(std::span<const char* const> codes);
  void end_general_part();
  void statement(int first, int last, std::span<const SeriesMark> marks,
                 bool second);

  // The areas after the title search from the title on, or from the first
  // element when the record has no title data.
  int start_index() const { return title_anchor_ > 0 ? title_anchor_ : 1; }

  // The first element in from..to (to at most n; a negative to is n) whose
  // code begins with the key's first `width` characters; 0 when none.
  int find(const char* key, int from = 1, int to = -1, int width = 4) const {
    return table_.find(key, from, to < 0 ? n_ : to, width);
  }
  bool is_code(int k, const char* key) const {
    return k >= 1 && k <= n_ && table_.state(k) == Slot::code &&
           codes_equal(table_.slot(k), key, 4);
  }
  // The value of element k up to its first zero byte; "" when it holds no
  // string or lies past the values array.
  const char* value_chars(int k) const {
    const ext::Text text = ext::fetch_string(kValues, k);
    return text ? text.chars : "";
  }
  std::string_view value(int k) const { return value_chars(k); }
  // A field-start index past its array ends a field as a start does.
  bool field_start(int k) const {
    return k < 1 || k > ext::array_length(kStarts) ||
           ext::fetch_logical(kStarts, k);
  }

  void append(int k) { text_.append_value(value(k)); }
  void mark(std::string_view punct) { text_.append_punct(punct); }
  // Element `key` found from `from` on is added behind its mark; gives back
  // its index, 0 when there is none.
  int add(const char* key, int from, std::string_view punct) {
    const int k = find(key, from);
    if (k > 0) {
      mark(punct);
      append(k);
    }
    return k;
  }

  void deliver_part(int e) {
    text_.terminate();
    ext::store_string(kParts, e, text_.chars());
    text_.restart();
  }
  void clear_part(int e) { ext::store_string(kParts, e, ""); }

  CodeTable table_;
  CardText text_;
  int n_ = 0;
  std::int16_t mode_;
  int title_anchor_ = 0;
  bool has_part_ = false;  // a 245n or 245p from the start index on
};

// Heading: the first of a personal, a corporate and a meeting name that the
// record has, closed by "."; in parts mode it is delivered alone.
void Card::heading() {
  const bool made = personal_name() || corporate_name() || meeting_name();
  if (made) mark(".");
  text_.terminate();
  if (mode_ == kPartsMode) {
    if (made) {
      deliver_part(kHeadingPart);
    } else {
      clear_part(kHeadingPart);
    }
  } else if (mode_ == kWholeCardMode && made) {
    text_.join_space();
  }
}

// 100a with up to two co-authors from 700a, or one author with 100b and
// the rest of field 100 in parentheses. None with a 100e, nor with three
// co-authors.
bool Card::personal_name() {
  int a = find("100a");
  if (a == 0 || find("100e") != 0) return false;

  // A 700a is a co-author when no 700e lies after it before the next 700a
  // (after the last one: none at all).
  int authors = 1;
  int first_coauthor = 0;
  int j = 1;
  for (int examined = 0; examined < kCoauthorScan; ++examined) {
    j = find("700a", j);
    if (j == 0) break;
    const int e = find("700e", j);
    int x = find("700a", j + 1);
    if (x == 0) x = e + 1;
    if (e == 0 || e >= x) {
      ++authors;
      if (first_coauthor == 0) first_coauthor = j;
      if (authors > kMaxAuthors) return false;
    }
    ++j;
  }

  append(a);
  if (authors == 2) {
    mark(", ");
    append(first_coauthor);
    return true;
  }
  if (authors == 3) {
    mark(kAndOthers);
    return true;
  }
  if (is_code(a + 1, "100b")) {
    mark(" ");
    ++a;
    append(a);
  }
  if (!field_start(a + 1)) {
    mark(" (");
    append(a + 1);
    for (int k = a + 2; k <= a + kMaxQualifiers && !field_start(k); ++k) {
      if (value(k).empty()) continue;
      mark("; ");
      append(k);
    }
    mark(")");
  }
  return true;
}

// 110a, ". " 110b, then 110n, 110d and 110c in parentheses.
bool Card::corporate_name() {
  const int b = find("110a");
  if (b == 0) return false;
  append(b);
  add("110b", 1, ". ");
  qualifiers(kCorporateQualifiers);
  return true;
}

// 111a, 111e behind ". " (", " when indicator 1 is other than "1"), then
// 111n, 111d and 111c in parentheses.
bool Card::meeting_name() {
  const int m = find("111a");
  if (m == 0) return false;
  append(m);
  if (const int e = find("111e"); e > 0) {
    const int i = find("1118");
    mark(i == 0 || !texts_differ(value_chars(i), "1") ? ". " : ", ");
    append(e);
  }
  qualifiers(kMeetingQualifiers);
  return true;
}

void Card::qualifiers(std::span<const char* const> codes) {
  bool open = false;
  for (const char* code : codes) {
    const int k = find(code);
    if (k == 0) continue;
    mark(open ? "; " : " (");
    open = true;
    append(k);
  }
  if (open) mark(")");
}

// Title and statement of responsibility, searched over the whole record.
// title_anchor is the first 245a, else 1 when any other title subfield is
// there, else 0: the record has no title data.
void Card::title_area() {
  title_anchor_ = find("245a");
  if (title_anchor_ > 0) {
    append(title_anchor_);
    add("242a", 1, "=");
    add("246a", 1, "=");
  }
  for (const TitleMark& row : kTitleMarks) {
    const int k = find(row.code);
    if (k == 0) continue;
    if (row.always || title_anchor_ > 0) mark(row.mark);
    append(k);
    if (title_anchor_ == 0) title_anchor_ = 1;
  }
}

void Card::edition_area() {
  const int from = start_index();
  const int edition = add("250a", from, ".-");
  add("250b", from, edition > 0 ? "/" : ".-");
}

// Gives back whether a place or a publisher was added.
bool Card::publication_area() {
  const int from = start_index();
  const int place = add("260a", from, ".-");
  const int publisher = add("260b", from, place > 0 ? ":" : ".-");
  return place > 0 || publisher > 0;
}

// No part number or name: the date and extent stand in the body.
bool Card::single_part() const {
  const int from = start_index();
  return find("245n", from) == 0 && find("245p", from) == 0;
}

void Card::date(bool has_imprint) {
  add("260c", start_index(), has_imprint ? "," : ".-");
}

void Card::physical_description() {
  const int from = start_index();
  const int extent = add("300a", from, ".-");
  const int details = add("300b", from, extent > 0 ? ":" : ".-");
  add("300c", from, extent > 0 || details > 0 ? ";" : ".-");
}

// At most two statements: the first runs from the first `key` element to
// the second, the second from there to the end of the record.
void Card::series(const char* key, std::span<const SeriesMark> marks) {
  const int first = find(key, start_index());
  if (first == 0) return;
  const int second = find(key, first + 1);
  statement(first, second > 0 ? second : n_, marks, false);
  if (second > 0) statement(second, n_, marks, true);
}

void Card::statement(int first, int last, std::span<const SeriesMark> marks,
                     bool second) {
  mark(".-(");
  append(first);
  for (const SeriesMark& row : marks) {
    const int k = find(row.code, first, last);
    if (k == 0) continue;
    mark(second ? row.second : row.first);
    append(k);
  }
  mark(")");
}

// A multi-part item: the general part ends with its dimensions, then the
// specific part gives the part's number and name, date and extent.
void Card::split_multi_part() {
  const int from = start_index();
  const int number = find("245n", from);
  const int name = find("245p", from);
  has_part_ = number > 0 || name > 0;
  if (!has_part_) return;
  end_general_part();
  if (number > 0) append(number);
  if (name > 0) {
    if (number > 0) mark(":");
    append(name);
  }
  add("260c", from, ".-");
  const int extent = add("300a", from, ".-");
  add("300b", from, extent > 0 ? ":" : ".-");
}

void Card::end_general_part() {
  add("300c", start_index(), ".-");
  if (mode_ == kPartsMode) {
    mark(".");
    deliver_part(kBodyPart);
  } else if (mode_ == kWholeCardMode) {
    mark(".-");
  }
}

// The body has no closing mark. Without title data, parts mode keeps the
// text of the later areas for the host item.
void Card::end_body() {
  text_.terminate();
  if (mode_ == kPartsMode) {
    if (title_anchor_ > 0) {
      deliver_part(has_part_ ? kSpecificPart : kBodyPart);
    } else {
      clear_part(kBodyPart);
    }
  } else if (mode_ == kWholeCardMode) {
    text_.join_space();
  }
}

// "//" and the host item from field 773, closed by "."; false when the
// record has no 773 field.
bool Card::host_item() {
  if (find("773", 1, n_, 3) == 0) return false;
  mark("//");
  const int title = add("773a", 1, "");
  add("773t", 1, title > 0 ? "." : "");
  for (const HostMark& row : kHostMarks) add(row.code, 1, row.mark);
  if (add("773k", 1, ".-(") > 0) mark(")");
  mark(".");
  return true;
}

void Card::last_deliveries(bool has_host) {
  text_.terminate();
  if (!has_host) {
    clear_part(kHostPart);
  } else if (mode_ == kPartsMode) {
    deliver_part(kHostPart);
  }
  if (mode_ == kWholeCardMode) deliver_part(kWholeCard);
}

}  // namespace

void card::compose(Search search) {
  if (!parameters_are(kParamTypes)) {
    ext::return_string(kBad);
    return;
  }
  Card card(ext::fetch_int(kMode));
  if (!card.take(count16(ext::array_length(kCodes)), search)) {
    ext::return_string(kBad);
    return;
  }

  card.heading();
  card.title_area();
  card.edition_area();
  const bool has_imprint = card.publication_area();
  if (card.single_part()) {
    card.date(has_imprint);
    card.physical_description();
  }
  card.series("440a", k440Marks);
  card.series("490a", k490Marks);
  card.split_multi_part();
  card.end_body();
  const bool has_host = card.host_item();
  card.last_deliveries(has_host);

  ext::return_string("");
}

void kv3_card() { card::compose(card::Search::indexed); }

}  // namespace talvik
