// talvik-card [OPTION]... [FILE]...: prints the catalogue card of every
// ISO 2709 record in the files, or in standard input when none is named, the
// way the catalogue program prints cards: KV3_CFSF and KV3_DSMARC unpack the
// record, KV3_CARD composes the card and CUT lays each part out in lines.
// The output is the module's code page 866 text, every line ended by CR LF,
// one blank line between cards.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "talvik/host.h"
#include "talvik/module.h"

namespace {

using talvik::Host;
using talvik::Value;

constexpr char kProgram[] = "talvik-card";
constexpr char kFieldTerminator = '\x1e';
constexpr char kRecordTerminator = '\x1d';
constexpr std::string_view kLineEnd = "\r\n";

// Exit status: every card printed; some input gave no card; bad usage.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: talvik-card [OPTION]... [FILE]...\n"
    "Prints the catalogue card of every ISO 2709 record in each FILE, or in\n"
    "standard input when no FILE is given. The text is code page 866 with\n"
    "CR LF line ends; on a UTF-8 terminal read it through\n"
    "  iconv -f CP866 -t UTF-8\n"
    "\n"
    "Options (each also as --name VALUE):\n"
    "  --card-mode=MODE   parts: the heading, then the body, the specific\n"
    "                     part of a multi-part item and the host item, each\n"
    "                     laid out on its own (the default);\n"
    "                     whole: the card laid out as one text\n"
    "  --width=N          line width, indent included (default 60, at most "
    "1000)\n"
    "  --indent=N         spaces before the first line of every part after\n"
    "                     the heading, and of a whole card (default 4)\n"
    "  --next-indent=N    spaces before every further line of every part\n"
    "                     (default 0); both indents are at most width - 4\n"
    "  --cut-mode=N       line layout: 3 leaves lines ragged and looks for\n"
    "                     a break further back; any other number from\n"
    "                     -32768 to 32767 justifies them (default 1)\n"
    "  --help             print this text and exit\n"
    "\n"
    "Exit status: 0 when every record gave its whole card; 1 when a file\n"
    "could not be read or held no record, or a record gave no card or only\n"
    "part of it; 2 for a bad option.\n";

struct Options {
  int card_mode = 1;  // 1 parts, 2 whole card: KV3_CARD's mode
  int width = 60;
  int indent = 4;
  int next_indent = 0;
  int cut_mode = 1;
  bool help = false;
  std::vector<std::string> files;
};

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

bool parse_number(std::string_view text, long low, long high, int& number) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low ||
      value > high) {
    return false;
  }
  number = static_cast<int>(value);
  return true;
}

// Reads the command line into `options`; on a mistake gives its message.
bool parse_options(int argc, char** argv, Options& options,
                   std::string& error) {
  std::string card_mode = std::to_string(options.card_mode);
  std::string width = std::to_string(options.width);
  std::string indent = std::to_string(options.indent);
  std::string next_indent = std::to_string(options.next_indent);
  std::string cut_mode = std::to_string(options.cut_mode);
  struct Named {
    std::string_view name;
    std::string* value;
  };
  const Named named[] = {{"--card-mode", &card_mode},
                         {"--width", &width},
                         {"--indent", &indent},
                         {"--next-indent", &next_indent},
                         {"--cut-mode", &cut_mode}};

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      options.help = true;
      return true;
    }
    if (!arg.starts_with("--")) {
      options.files.emplace_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Named* option = nullptr;
    for (const Named& candidate : named) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      error = "unknown option '" + std::string(name) + "'";
      return false;
    }
    if (equals != std::string_view::npos) {
      *option->value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      *option->value = argv[++i];
    } else {
      error = "option " + std::string(name) + " needs a value";
      return false;
    }
  }

  auto bad = [&error](std::string_view name, const std::string& value,
                      std::string_view allowed) {
    error = "bad value '" + value + "' for " + std::string(name) + " (" +
            std::string(allowed) + ")";
    return false;
  };
  if (card_mode == "parts" || card_mode == "1") {
    options.card_mode = 1;
  } else if (card_mode == "whole" || card_mode == "2") {
    options.card_mode = 2;
  } else {
    return bad("--card-mode", card_mode, "parts or whole");
  }
  if (!parse_number(width, 4, 1000, options.width)) {
    return bad("--width", width, "a number from 4 to 1000");
  }
  const std::string indent_range =
      "a number from 0 to " + std::to_string(options.width - 4) +
      " with a width of " + std::to_string(options.width);
  if (!parse_number(indent, 0, options.width - 4, options.indent)) {
    return bad("--indent", indent, indent_range);
  }
  if (!parse_number(next_indent, 0, options.width - 4, options.next_indent)) {
    return bad("--next-indent", next_indent, indent_range);
  }
  if (!parse_number(cut_mode, -32768, 32767, options.cut_mode)) {
    return bad("--cut-mode", cut_mode, "a number from -32768 to 32767");
  }
  return true;
}

// The whole content of an open stream; false with the reason on a read error.
bool read_all(std::FILE* stream, std::string& bytes, std::string& error) {
  char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
    bytes.append(block, got);
  }
  if (std::ferror(stream)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Line ends and the DOS end-of-file mark that some writers leave after the
// last record: no record of their own.
bool is_filler(std::string_view rest) {
  return rest.find_first_not_of("\r\n\x1a") == std::string_view::npos;
}

struct Record {
  std::string_view bytes;  // with its record terminator, when it has one
  bool terminated;
};

// The records of a file, each ending at its record terminator; a last
// record without one is still a record.
std::vector<Record> split_records(std::string_view bytes) {
  std::vector<Record> records;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find(kRecordTerminator, start);
    if (end == std::string_view::npos) {
      const std::string_view rest = bytes.substr(start);
      if (!is_filler(rest)) records.push_back({rest, false});
      break;
    }
    records.push_back({bytes.substr(start, end + 1 - start), true});
    start = end + 1;
  }
  return records;
}

bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What keeps a record from being a well-formed ISO 2709 record, the first
// thing found; empty when nothing is. The module reads such a record all the
// same, by its own rules.
std::string record_problem(const Record& record) {
  const std::string_view bytes = record.bytes;
  if (!record.terminated) return "it has no record terminator (0x1D)";
  if (bytes.size() < 25) return "it is shorter than a leader";
  if (bytes.size() > 65535) return "it is longer than 65535 bytes";
  if (!all_digits(bytes.substr(0, 5))) {
    return "its leader gives no record length";
  }
  const long length = std::stol(std::string(bytes.substr(0, 5)));
  if (length != static_cast<long>(bytes.size())) {
    return "its leader gives a length of " + std::to_string(length) +
           " bytes, the record holds " + std::to_string(bytes.size());
  }
  if (!all_digits(bytes.substr(12, 5))) {
    return "its leader gives no base address of data";
  }
  std::size_t entry = 24;
  while (entry < bytes.size() && bytes[entry] != kFieldTerminator) entry += 12;
  if (entry >= bytes.size()) return "its directory has no terminator";
  const long base = std::stol(std::string(bytes.substr(12, 5)));
  if (base >= length) return "its base address lies outside the record";
  return "";
}

bool has_text(std::string_view part) {
  return part.find_first_not_of(' ') != std::string_view::npos;
}

class CardPrinter {
 public:
  explicit CardPrinter(const Options& options) : options_(options) {
    host_.bind(talvik::module_entries());
  }

  // Prints the card of one record; false with the reason when it gives no
  // card, or not all of it.
  bool print(std::string_view record, std::string& error) {
    const Value text = Value::string(record);
    const double count = host_.call("KV3_CFSF", {text}).number_value();
    if (count < 0) {
      error = "it holds more elements than can be counted; no card";
      return false;
    }
    const auto elements = static_cast<std::size_t>(count);
    Value values = Value::array(elements);
    Value codes = Value::array(elements);
    Value starts = Value::array(elements, Value::logical(false));
    host_.call("KV3_DSMARC", {text, values, codes, starts});

    Value parts = Value::array(4);
    host_.call("KV3_CARD", {codes, values, starts,
                            Value::integer(options_.card_mode), parts});

    std::string card;
    bool whole = true;
    if (options_.card_mode == 1) {
      // The heading from the margin, the other parts as paragraphs.
      whole = add_part(card, parts.at(1), 0);
      for (std::size_t e = 2; e <= 4; ++e) {
        whole = add_part(card, parts.at(e), options_.indent) && whole;
      }
    } else {
      whole = add_part(card, parts.at(1), options_.indent);
    }
    if (card.empty()) {
      error = "it gives no card text";
      return false;
    }
    if (printed_any_) std::fwrite(kLineEnd.data(), 1, kLineEnd.size(), stdout);
    std::fwrite(card.data(), 1, card.size(), stdout);
    printed_any_ = true;
    if (!whole) {
      error =
          "its card is cut short: a part laid out holds more than 4095 "
          "characters, and the lines past them are lost";
    }
    return whole;
  }

 private:
  // Lays a part out and adds its lines to the card; false when some of it
  // was lost on the way.
  bool add_part(std::string& card, const Value& part, int first_indent) {
    if (!part.is_string() || !has_text(part.text())) return true;
    const Value lines = host_.call(
        "CUT",
        {Value::string(part.text()), Value::integer(first_indent),
         Value::integer(options_.next_indent), Value::integer(options_.width),
         Value::integer(options_.cut_mode)});
    card += lines.text();
    return ends_with_last_line(part.text(), lines.text());
  }

  // CUT keeps the lines that fit in its 4095 characters and drops the
  // others. Its last line, never padded, holds the end of the text after
  // the indent; when lines were dropped, the end of the text is not there.
  static bool ends_with_last_line(std::string_view text,
                                  std::string_view lines) {
    if (!lines.ends_with(kLineEnd)) return false;
    lines.remove_suffix(kLineEnd.size());
    const std::size_t start = lines.rfind(kLineEnd);
    std::string_view last = start == std::string_view::npos
                                ? lines
                                : lines.substr(start + kLineEnd.size());
    last.remove_prefix(std::min(last.find_first_not_of(' '), last.size()));
    return text.ends_with(last);
  }

  const Options& options_;
  Host host_;
  bool printed_any_ = false;
};

// Prints the cards of one input; false when any part of it gave no card.
bool print_input(CardPrinter& printer, const std::string& name,
                 std::FILE* stream) {
  std::string bytes;
  std::string error;
  if (!read_all(stream, bytes, error)) {
    report(name + ": cannot read: " + error);
    return false;
  }
  if (bytes.empty()) {
    report(name + ": empty file");
    return false;
  }
  const std::vector<Record> records = split_records(bytes);
  if (records.empty()) {
    report(name + ": no record in the file");
    return false;
  }
  bool all_printed = true;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string where = name + ": record " + std::to_string(i + 1) + ": ";
    const std::string problem = record_problem(records[i]);
    if (!problem.empty()) report(where + "not well formed: " + problem);
    try {
      if (!printer.print(records[i].bytes, error)) {
        report(where + error);
        all_printed = false;
      }
    } catch (const std::exception& failure) {
      report(where + failure.what());
      all_printed = false;
    }
  }
  return all_printed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    report(error);
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }

  CardPrinter printer(options);
  bool all_printed = true;
  if (options.files.empty()) {
    all_printed = print_input(printer, "standard input", stdin);
  }
  for (const std::string& name : options.files) {
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    if (stream == nullptr) {
      report(name + ": cannot open: " + std::strerror(errno));
      all_printed = false;
      continue;
    }
    if (!print_input(printer, name, stream)) all_printed = false;
    std::fclose(stream);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report("cannot write the cards");
    return kExitInput;
  }
  return all_printed ? kExitOk : kExitInput;
}
