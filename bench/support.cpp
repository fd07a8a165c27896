/*
 * Supplies the benchmarks' inputs and their shared reporting. Records start as lists of Field
 * built from literals or from a small word table, and iso2709() turns them into the byte strings
 * that unpack() passes through two module entries. Work lists start as tag groups that are
 * expanded into rows. Text is written as UTF-8 and converted to code page 866 while a record,
 * prompt or text is being built, so later steps work on bytes. The generators use no randomness,
 * so equal arguments give equal inputs; the word table, typical tags and sample set are built on
 * first use and then kept.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "bench.h"
#include "support/samples.h"
#include "talvik/marc.h"

namespace talvik::bench {

namespace {

// Short words for values and running text, as UTF-8.
constexpr std::string_view kWords[] = {
    "библиотека",      "каталог",
    "описание",        "издание",
    "литература",      "история",
    "русская",         "университет",
    "сборник",         "научных",
    "трудов",          "материалы",
    "конференции",     "Москва",
    "Ленинград",       "том",
    "выпуск",          "приложение",
    "иллюстрации",     "перевод",
    "составитель",     "редактор",
    "предисловие",     "комментарии",
    "словарь",         "очерки",
    "поэзия",          "проза",
    "собрание",        "сочинений",
    "государственная", "публичная",
    "имени",           "Салтыкова-Щедрина",
    "роман",
};
constexpr std::size_t kWordCount = std::size(kWords);

// The table is converted once, on the first call, and not changed afterwards, so the returned
// references stay valid. An index beyond the table wraps around: with 35 words, word(35) is
// word(0) again.
const std::string& word(std::size_t k) {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (std::string_view w : kWords) out.push_back(cp866(w));
    return out;
  }();
  return words[k % kWordCount];
}

// Field::is_control() looks at the tag alone, so the tag must start with 00. With another tag,
// iso2709() would write the empty indicators and subfields and drop this text.
Field control(std::string tag, std::string data) {
  Field f;
  f.tag = std::move(tag);
  f.control = std::move(data);
  return f;
}

// The counterpart of control(): the tag must not start with 00, or iso2709() would write the empty
// control text in place of the subfields.
Field data(std::string tag, std::string indicators,
           std::vector<Subfield> subfields) {
  Field f;
  f.tag = std::move(tag);
  f.indicators = std::move(indicators);
  f.subfields = std::move(subfields);
  return f;
}

// For UTF-8 literals only. Words from word() are already in code page 866 and go into a Subfield
// directly, since a second conversion would misread them.
Subfield sub(char code, std::string_view utf8) { return {code, cp866(utf8)}; }

// Pads with zeros to three digits, so 20 gives "020" and compares equal to the tags written as
// literals.
std::string tag_of(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

// The tags of the typical record and of the typical work list.
const std::set<std::string>& typical_tags() {
  // The literal list repeats the tags of kTypicalGroups and has to follow it: a tag added only
  // there would still count as free, and grown_work_list() could then add a second group for it.
  static const std::set<std::string> tags = [] {
    std::set<std::string> out;
    for (const Field& f : typical_record()) out.insert(f.tag);
    for (const char* t : {"001", "005", "008", "020", "040", "100", "245",
                          "250", "260", "300", "490", "500", "650", "700"}) {
      out.insert(t);
    }
    return out;
  }();
  return tags;
}

// Tags 010 to 999 that neither the typical record nor its work list uses.
std::vector<std::string> free_tags() {
  std::vector<std::string> out;
  for (int t = 10; t <= 999; ++t) {
    if (typical_tags().count(tag_of(t)) == 0) out.push_back(tag_of(t));
  }
  return out;
}

}  // namespace

// Lets the test support's writer lay out the record and checks the length afterwards; exactly
// 65535 bytes still pass.
std::string iso2709(const Record& record) {
  std::vector<testing::Field> fields;
  for (const Field& f : record) {
    fields.push_back({f.tag, f.is_control() ? f.control
                                            : testing::data_field(
                                                  f.indicators, f.subfields)});
  }
  std::string bytes = testing::iso2709(fields);
  if (bytes.size() > 65535) {
    throw std::length_error("record beyond 65535 bytes");
  }
  return bytes;
}

// Three control fields count 1 each, and 13 data fields count 2 each plus 28 subfields in all: 3 +
// 26 + 28 = 57 elements. Field 650 occurs three times.
Record typical_record() {
  return {
      control("001", "RU\\NLR\\bibl\\1234567"),
      control("005", "20240115123000.0"),
      control("008", "840312s1983    ru a          000 1 rus d"),
      data("020", "  ", {sub('a', "5-280-00123-4"), sub('c', "25 р.")}),
      data("040", "  ",
           {sub('a', "RuSpRNB"), sub('b', "rus"), sub('c', "RuSpRNB")}),
      data("100", "1 ", {sub('a', "Толстой, Л. Н."), sub('d', "1828-1910")}),
      data("245", "10",
           {sub('a', "Война и мир"), sub('b', "роман : в 4 т."),
            sub('c', "Лев Толстой ; вступ. ст. С. Г. Бочарова")}),
      data("250", "  ", {sub('a', "2-е изд.")}),
      data("260", "  ",
           {sub('a', "Москва"), sub('b', "Художественная литература"),
            sub('c', "1983")}),
      data("300", "  ",
           {sub('a', "719 с."), sub('b', "ил."), sub('c', "21 см")}),
      data("490", "0 ", {sub('a', "Библиотека классики"), sub('v', "т. 12")}),
      data("500", "  ", {sub('a', "На обл. авт. не указан")}),
      data("650", " 7",
           {sub('a', "Русская литература"), sub('y', "19 в."),
            sub('x', "Романы")}),
      data("650", " 7", {sub('a', "Историческая проза")}),
      data("650", " 7",
           {sub('a', "Отечественная война 1812 г."), sub('x', "В литературе")}),
      data("700", "1 ", {sub('a', "Бочаров, С. Г."), sub('e', "вступ. ст.")}),
  };
}

int element_count(const Record& record) {
  int n = 0;
  for (const Field& f : record) n += f.elements();
  return n;
}

Record generated_record(int elements) {
  static constexpr const char* kTags[] = {"020", "040", "100", "245",
                                          "250", "260", "300", "490",
                                          "500", "650", "700", "710"};
  static constexpr char kCodes[] = {'a', 'b', 'c', 'd', 'e', 'x'};
  Record r;
  r.push_back(control("001", "gen" + std::to_string(elements)));
  if (elements >= 2) r.push_back(control("008", std::string(40, '0')));
  // What is left after the control fields is filled with data fields of 8 elements, two of them
  // counted for the field itself and six for its subfields. For 100 elements, 98 remain: twelve
  // full fields take 96, and the last 2 become a field without subfields. A single leftover
  // element cannot be a data field, so a control field takes it.
  int remaining = elements - element_count(r);
  std::size_t k = 0;
  std::size_t w = 0;
  while (remaining >= 2) {
    const int subfields = remaining >= 8 ? 6 : remaining - 2;
    std::vector<Subfield> subs;
    for (int s = 0; s < subfields; ++s) {
      subs.push_back({kCodes[s], word(w++)});
    }
    r.push_back(data(kTags[k++ % std::size(kTags)], "1 ", std::move(subs)));
    remaining -= 2 + subfields;
  }
  if (remaining == 1) r.push_back(control("005", "20240115123000.0"));
  return r;
}

void generated_record_sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("elements")
      ->Arg(10)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(5000)
      ->Complexity(benchmark::oAuto);
}

// A field adds 2 + 8 = 10 elements and is added only if it fits whole, so 128 asked for gives 57 +
// 7 * 10 = 127. Callers therefore report element_count() as N, not the argument. Cutting the words
// to four bytes keeps the largest size, 8000, within the record length that iso2709() accepts.
Record record_of_local_fields(int elements) {
  Record r = typical_record();
  for (std::size_t t = 0; element_count(r) + 10 <= elements; ++t) {
    std::vector<Subfield> subs;
    for (char code = 'a'; code <= 'h'; ++code) {
      subs.push_back(
          {code, word(t + static_cast<std::size_t>(code)).substr(0, 4)});
    }
    r.push_back(
        data(tag_of(900 + static_cast<int>(t % 100)), "  ", std::move(subs)));
  }
  return r;
}

// Grows in steps of 2 + 3 = 5 elements, so 512 is met exactly (57 + 91 * 5), while 128 gives 127.
Record record_of_repeated_field(int elements) {
  Record r = typical_record();
  for (std::size_t k = 0; element_count(r) + 5 <= elements; ++k) {
    r.push_back(data("650", " 7",
                     {{'a', word(k).substr(0, 4)},
                      {'x', word(k + 1).substr(0, 4)},
                      {'y', word(k + 2).substr(0, 4)}}));
  }
  return r;
}

void grown_record_sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("elements")
      ->Arg(128)
      ->Arg(512)
      ->Arg(2048)
      ->Arg(8000)
      ->Complexity(benchmark::oAuto);
}

const SampleSet& samples() {
  static const SampleSet set = [] {
    SampleSet s;
    const std::filesystem::path dir = testing::samples_dir();
    s.dir = dir.lexically_normal().string();
    // Whole records only, as a host would hand them to the module.
    for (testing::SampleRecord& r : testing::sample_records(dir)) {
      // The size is taken before the bytes are moved away, and it is tested before back(), which
      // needs a non-empty string.
      const std::size_t size = r.bytes.size();
      if (size >= 25 && size <= 65535 && r.bytes.back() == marc::kRecordEnd) {
        s.records.push_back(std::move(r.bytes));
        s.bytes += size;
      }
    }
    return s;
  }();
  return set;
}

const SampleSet* samples_or_skip(benchmark::State& state) {
  const SampleSet& set = samples();
  if (set.records.empty()) {
    // The summary in main.cpp recognises this message by its opening words, "no sample records",
    // and then prints the hint about the samples directory.
    state.SkipWithError(("no sample records in " + set.dir).c_str());
    return nullptr;
  }
  return &set;
}

// Call it after the timing loop, when iterations() holds the final count. The summary's comparison
// with yaz reads both resulting rates.
void count_records(benchmark::State& state,
                   const std::vector<std::string>& records) {
  std::size_t bytes = 0;
  for (const std::string& r : records) bytes += r.size();
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(records.size()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes));
}

// The count has to come first because it sizes the arrays. KV3_DSMARC takes values before codes,
// whereas the card and listing entries take codes before values.
Unpacked unpack(Host& host, const Value& record) {
  Unpacked u = unpacked_arrays(host.call("KV3_CFSF", {record}).number_value());
  host.call("KV3_DSMARC", {record, u.values, u.codes, u.starts});
  return u;
}

namespace {

// One field of a work list: a row is made for each character of codes, appended to the tag. The
// views do not own their text, so it must outlive the group.
struct Group {
  std::string_view tag;
  std::string_view codes;
};

constexpr Group kTypicalGroups[] = {
    {"001", "7"},        {"005", "7"},     {"008", "7"},
    {"020", "89acz"},    {"040", "89abc"}, {"100", "89abcdeq"},
    {"245", "89abchnp"}, {"250", "89a"},   {"260", "89abc"},
    {"300", "89abc"},    {"490", "89av"},  {"500", "89a"},
    {"650", "89axyz"},   {"700", "89ade"},
};

// The group {"020", "89acz"} becomes the rows 0208, 0209, 020a, 020c and 020z, with a field start
// on 0208 only.
WorkList work_list_of(const std::vector<Group>& groups) {
  std::vector<std::string> codes;
  std::vector<std::string> prompts;
  std::vector<bool> starts;
  const std::string prompt = cp866("Элемент ");
  for (const Group& g : groups) {
    for (std::size_t i = 0; i < g.codes.size(); ++i) {
      codes.push_back(std::string(g.tag) + g.codes[i]);
      prompts.push_back(prompt + codes.back());
      starts.push_back(i == 0);
    }
  }
  // The items are made in a second loop because c_str() pointers into codes and prompts would not
  // survive those vectors growing.
  std::vector<testing::Item> items;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    items.push_back({codes[k].c_str(), prompts[k].c_str(), starts[k]});
  }
  const testing::Arrays a = testing::arrays(items);
  return {a.codes, a.texts, a.starts, items.size()};
}

}  // namespace

WorkList typical_work_list() {
  return work_list_of(
      std::vector<Group>(std::begin(kTypicalGroups), std::end(kTypicalGroups)));
}

WorkList grown_work_list(std::size_t rows) {
  std::vector<Group> groups(std::begin(kTypicalGroups),
                            std::end(kTypicalGroups));
  std::size_t n = typical_work_list().rows;
  // Kept in a named variable because the groups only view these strings until work_list_of() has
  // copied them into codes. The 979 free tags allow at most 60 + 979 * 5 = 4955 rows; a larger
  // request stops there.
  const std::vector<std::string> tags = free_tags();  // the groups' tags
  for (const std::string& tag : tags) {
    if (n + 5 > rows) break;
    groups.push_back({tag, "89abc"});
    n += 5;
  }
  return work_list_of(groups);
}

std::string running_text(std::size_t length) {
  std::string out;
  std::size_t k = 0;
  while (out.size() < length) {
    // Separators are tried in order, so at k = 76, where both the full stop and the comma are due,
    // the full stop wins. At k = 12 the word is followed by the number 1812 and a space.
    const std::size_t w = (k * 7 + 3) % kWordCount;
    out += word(w);
    if (k % 13 == 12) {
      out += ' ';
      out += std::to_string(1800 + k % 200);
    }
    if (k % 11 == 10) {
      out += ". ";
    } else if (k % 7 == 6) {
      out += ", ";
    } else if (k % 17 == 16) {
      out += " - ";
    } else {
      out += ' ';
    }
    ++k;
  }
  // The loop ends at or beyond the length, so this only shortens. Code page 866 has one byte per
  // character, so the cut cannot split one.
  out.resize(length);
  return out;
}

std::string card_body() {
  return cp866(
      "Война и мир : роман : в 4 т. / Лев Толстой ; [вступ. ст. "
      "С. Г. Бочарова ; коммент. Э. Е. Зайденшнур]. - 2-е изд. - Москва : "
      "Художественная литература, 1983. - 719 с. : ил. ; 21 см. - "
      "(Библиотека классики ; т. 12). - На обл. авт. не указан. - "
      "Библиогр.: с. 715-718. - ISBN 5-280-00123-4 : 25 р.");
}

// Call it after the timing loop. Memory still held is reported ahead of a changed peak, and either
// failure leaves the counter unset. Peaks between the first and last iterations are not compared.
void MemoryCheck::report(benchmark::State& state) const {
  if (held_) {
    state.SkipWithError("an entry returned with host memory still allocated");
    return;
  }
  if (first_peak_ != last_peak_) {
    static std::string message;
    message = "host memory per iteration grew from " +
              std::to_string(first_peak_) + " to " +
              std::to_string(last_peak_) + " bytes";
    state.SkipWithError(message.c_str());
    return;
  }
  // The summary's memory table looks the counter up by this exact name.
  state.counters["host_peak_bytes"] = static_cast<double>(last_peak_);
}

}  // namespace talvik::bench
