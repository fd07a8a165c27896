// talvik-card [OPTION]... [FILE]...: prints the catalogue card of every
// ISO 2709 record in the files, or in standard input when none is named, the
// way the catalogue program prints cards: KV3_CFSF and KV3_DSMARC unpack the
// record, KV3_CARD composes the card and CUT lays each part out in lines.
// The output is the module's code page 866 text, every line ended by CR LF,
// one blank line between cards.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "record_reader.h"
#include "talvik/host.h"
#include "talvik/marc.h"
#include "talvik/module.h"

namespace {

using talvik::Host;
using talvik::Value;
using talvik::tools::Record;
using talvik::tools::RecordReader;
namespace marc = talvik::marc;

constexpr char kProgram[] = "talvik-card";
constexpr std::string_view kLineEnd = "\r\n";

// Exit status: every card printed; some input gave no card; bad usage.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: talvik-card [OPTION]... [FILE]...\n"
    "Prints the catalogue card of every ISO 2709 record in each FILE, or in\n"
    "standard input when no FILE is given or FILE is -. The text is code\n"
    "page 866 with CR LF line ends; on a UTF-8 terminal read it through\n"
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
    "  --                 every word after it is a FILE, - standard input\n"
    "\n"
    "Exit status: 0 when every record gave its whole card; 1 when a file\n"
    "could not be read or held no record, a record gave no card or only\n"
    "part of it, or the cards could not be written; 2 for a bad option.\n";

struct Options {
  int card_mode = 1;  // 1 parts, 2 whole card: KV3_CARD's mode
  int width = 60;
  int indent = 4;
  int next_indent = 0;
  int cut_mode = 1;
  bool help = false;
  std::vector<std::string> files;  // "-" is standard input
};

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

// A word of the command line in quotes, cut after its first 40 bytes (at
// the start of a UTF-8 character) so that a long one keeps the message
// readable.
std::string quoted(std::string_view word) {
  constexpr std::size_t kShown = 40;
  if (word.size() <= kShown) return "'" + std::string(word) + "'";
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return "'" + std::string(word.substr(0, cut)) + "'...";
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

// The fewest characters a line holds after its indent: the line breaker
// reads the four characters before the boundary.
constexpr int kLeastLine = 4;
constexpr int kMostWidth = 1000;

// Reads the command line into `options`; on a mistake gives its message.
bool parse_options(int argc, char** argv, Options& options,
                   std::string& error) {
  struct Setting {
    std::string_view name;
    std::string value;
    bool given = false;
  };
  Setting card_mode{"--card-mode", std::to_string(options.card_mode)};
  Setting width{"--width", std::to_string(options.width)};
  Setting indent{"--indent", std::to_string(options.indent)};
  Setting next_indent{"--next-indent", std::to_string(options.next_indent)};
  Setting cut_mode{"--cut-mode", std::to_string(options.cut_mode)};
  Setting* const settings[] = {&card_mode, &width, &indent, &next_indent,
                               &cut_mode};

  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (operands_only || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    const std::size_t equals =
        arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    const std::string_view name = arg.substr(0, equals);
    if (name == "--help") {
      if (equals != std::string_view::npos) {
        error = "option --help takes no value";
        return false;
      }
      options.help = true;
      return true;
    }
    Setting* setting = nullptr;
    for (Setting* candidate : settings) {
      if (candidate->name == name) setting = candidate;
    }
    if (setting == nullptr) {
      error = "unknown option " + quoted(name);
      return false;
    }
    if (equals != std::string_view::npos) {
      setting->value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      setting->value = argv[++i];
    } else {
      error = "option " + std::string(name) + " needs a value";
      return false;
    }
    setting->given = true;
  }

  auto bad = [&error](const Setting& setting, std::string_view allowed) {
    error = "bad value " + quoted(setting.value) + " for " +
            std::string(setting.name) + " (" + std::string(allowed) + ")";
    return false;
  };
  if (card_mode.value == "parts" || card_mode.value == "1") {
    options.card_mode = 1;
  } else if (card_mode.value == "whole" || card_mode.value == "2") {
    options.card_mode = 2;
  } else {
    return bad(card_mode, "parts or whole");
  }
  if (!parse_number(width.value, kLeastLine, kMostWidth, options.width)) {
    return bad(width, "a number from 4 to 1000");
  }
  // A width too narrow for an indent left at its default is the width's
  // fault: the user never gave the indent.
  for (const Setting* unset : {&indent, &next_indent}) {
    int preset = 0;
    parse_number(unset->value, 0, kMostWidth, preset);
    if (!unset->given && options.width - kLeastLine < preset) {
      return bad(width, "a number from " + std::to_string(preset + kLeastLine) +
                            " to 1000 with " + std::string(unset->name) +
                            " at its default of " + std::to_string(preset));
    }
  }
  const std::string indent_range =
      "a number from 0 to " + std::to_string(options.width - kLeastLine) +
      " with a width of " + std::to_string(options.width);
  if (!parse_number(indent.value, 0, options.width - kLeastLine,
                    options.indent)) {
    return bad(indent, indent_range);
  }
  if (!parse_number(next_indent.value, 0, options.width - kLeastLine,
                    options.next_indent)) {
    return bad(next_indent, indent_range);
  }
  if (!parse_number(cut_mode.value, -32768, 32767, options.cut_mode)) {
    return bad(cut_mode, "a number from -32768 to 32767");
  }
  return true;
}

// Standard output through one buffer, written out when it is full and at
// the end (after every card on a terminal). The first failed write is kept,
// and nothing is written after it.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), interactive_(isatty(fd) == 1) {
    buffer_.reserve(kSize);
  }

  void add(std::string_view bytes) {
    if (failed()) return;
    if (bytes.size() > kSize - buffer_.size()) {
      flush();
      if (bytes.size() >= kSize) {
        write_out(bytes);
        return;
      }
    }
    buffer_.append(bytes);
  }

  // After a card: on a terminal it shows at once.
  void card_done() {
    if (interactive_) flush();
  }

  bool flush() {
    if (!buffer_.empty()) write_out(buffer_);
    buffer_.clear();
    return !failed();
  }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;

  void write_out(std::string_view bytes) {
    while (!bytes.empty() && !failed()) {
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
      } else if (wrote == 0) {
        error_ = EIO;
      } else if (errno != EINTR) {
        error_ = errno;
      }
    }
  }

  int fd_;
  bool interactive_;
  std::string buffer_;
  int error_ = 0;
};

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
  if (!all_digits(bytes.substr(0, marc::kRecordLengthDigits))) {
    return "its leader gives no record length";
  }
  const long length =
      std::stol(std::string(bytes.substr(0, marc::kRecordLengthDigits)));
  if (length != static_cast<long>(bytes.size())) {
    return "its leader gives a length of " + std::to_string(length) +
           " bytes, the record holds " + std::to_string(bytes.size());
  }
  const std::string_view base_digits =
      bytes.substr(marc::kBaseAddressAt, marc::kBaseAddressDigits);
  if (!all_digits(base_digits)) {
    return "its leader gives no base address of data";
  }
  std::size_t entry = marc::kDirectoryStart;
  while (entry < bytes.size() && bytes[entry] != marc::kFieldEnd) {
    entry += marc::kEntrySize;
  }
  if (entry >= bytes.size()) return "its directory has no terminator";
  const long base = std::stol(std::string(base_digits));
  if (base >= length) return "its base address lies outside the record";
  return "";
}

bool has_text(std::string_view part) {
  return part.find_first_not_of(' ') != std::string_view::npos;
}

// CUT lays a text out adding nothing but spaces, the hyphens of its breaks
// and CR LF, and dropping nothing but spaces at the starts of lines. So the
// text is laid out whole when all of its characters, spaces aside, stand in
// the lines in their order with nothing but those added between them.
bool laid_out_whole(std::string_view text, std::string_view lines) {
  std::size_t next = 0;  // the first character of the text not yet found
  for (const char c : lines) {
    if (c != ' ') {
      while (next < text.size() && text[next] == ' ') ++next;
    }
    if (next < text.size() && text[next] == c) {
      ++next;
    } else if (c != ' ' && c != '-' && c != '\r' && c != '\n') {
      return false;
    }
  }
  return !has_text(text.substr(next));
}

// What a card lost on its way to the lines.
struct Loss {
  bool laid_out = false;   // CUT dropped lines of a part
  bool card_text = false;  // a part filled KV3_CARD's card text
};

class CardPrinter {
 public:
  CardPrinter(const Options& options, Output& output)
      : options_(options), output_(output) {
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

    // The heading from the margin, the other parts as paragraphs; in
    // whole-card mode the one text as a paragraph.
    Value lines[4];
    Loss loss;
    std::size_t size = 0;
    if (options_.card_mode == 1) {
      size += lay_out(parts.at(1), 0, lines[0], loss);
      for (std::size_t e = 2; e <= 4; ++e) {
        size += lay_out(parts.at(e), options_.indent, lines[e - 1], loss);
      }
    } else {
      size += lay_out(parts.at(1), options_.indent, lines[0], loss);
    }
    if (size == 0) {
      error = "it gives no card text";
      return false;
    }
    if (printed_any_) output_.add(kLineEnd);
    for (const Value& part_lines : lines) output_.add(part_lines.text());
    output_.card_done();
    printed_any_ = true;
    if (loss.laid_out) {
      error = "its card is cut short: a part laid out holds more than " +
              std::to_string(talvik::kCutLimit) +
              " characters, and the lines past them are lost";
      return false;
    }
    if (loss.card_text) {
      error = "its card is cut short: a part fills the " +
              std::to_string(talvik::kCardTextLimit) +
              " characters of the card text, and what went past them is "
              "lost";
      return false;
    }
    return true;
  }

 private:
  // Lays a part out into `lines` and notes what was lost on the way; gives
  // back the size of the lines.
  std::size_t lay_out(const Value& part, int first_indent, Value& lines,
                      Loss& loss) {
    const std::string_view text = part.text();
    // Before the test for text: a part of spaces alone may fill the card
    // text, and what went past it is lost all the same.
    if (text.size() >= static_cast<std::size_t>(talvik::kCardTextLimit)) {
      loss.card_text = true;
    }
    if (!has_text(text)) return 0;
    lines = host_.call("CUT", {part, Value::integer(first_indent),
                               Value::integer(options_.next_indent),
                               Value::integer(options_.width),
                               Value::integer(options_.cut_mode)});
    // CUT drops only whole lines that no longer fit in its result, and a
    // line holds at most width + 1 characters and CR LF: lines that leave
    // room for one more lost none, and only a result near the limit needs
    // its characters matched against the part.
    const std::string_view laid_out = lines.text();
    const auto longest_line = static_cast<std::size_t>(options_.width) + 3;
    if (laid_out.size() + longest_line >
            static_cast<std::size_t>(talvik::kCutLimit) &&
        !laid_out_whole(text, laid_out)) {
      loss.laid_out = true;
    }
    return laid_out.size();
  }

  const Options& options_;
  Output& output_;
  Host host_;
  bool printed_any_ = false;
};

// Prints the cards of one input, read from `fd`, until a write fails;
// false when any of it gave no card.
bool print_input(CardPrinter& printer, const Output& output,
                 const std::string& name, int fd) {
  RecordReader reader([fd](char* into, std::size_t size) {
    return static_cast<long>(::read(fd, into, size));
  });
  bool all_printed = true;
  std::size_t number = 0;
  Record record;
  std::string error;
  for (;;) {
    const RecordReader::Next next = reader.next(record);
    if (next == RecordReader::Next::kEnd) break;
    if (next == RecordReader::Next::kError) {
      report(name + ": cannot read: " + std::strerror(reader.error()));
      return false;
    }
    ++number;
    const auto where = [&name, number] {
      return name + ": record " + std::to_string(number) + ": ";
    };
    if (next == RecordReader::Next::kTooLong) {
      report(where() + "it is too long: no record terminator (0x1D) within " +
             std::to_string(RecordReader::kRecordLimit) + " bytes; skipped");
      all_printed = false;
      continue;
    }
    const std::string problem = record_problem(record);
    if (!problem.empty()) report(where() + "not well formed: " + problem);
    try {
      if (!printer.print(record.bytes, error)) {
        report(where() + error);
        all_printed = false;
      }
    } catch (const std::exception& failure) {
      report(where() + failure.what());
      all_printed = false;
    }
    if (output.failed()) return false;
  }
  if (reader.bytes_read() == 0) {
    report(name + ": empty file");
    return false;
  }
  if (number == 0) {
    report(name + ": no record in the file");
    return false;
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

  Output output(STDOUT_FILENO);
  bool all_printed = true;
  if (options.help) {
    output.add(kUsage);
  } else {
    if (options.files.empty()) options.files.emplace_back("-");
    CardPrinter printer(options, output);
    for (const std::string& file : options.files) {
      const bool standard_input = file == "-";
      const std::string name = standard_input ? "standard input" : file;
      const int fd =
          standard_input ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY);
      if (fd < 0) {
        report(name + ": cannot open: " + std::strerror(errno));
        all_printed = false;
        continue;
      }
      if (!print_input(printer, output, name, fd)) all_printed = false;
      if (!standard_input) ::close(fd);
      if (output.failed()) break;
    }
  }
  // A closed pipe ends the command quietly; SIGPIPE usually ends it first.
  if (!output.flush()) {
    if (output.error() != EPIPE) {
      report(std::string("cannot write the cards: ") +
             std::strerror(output.error()));
    }
    return kExitInput;
  }
  return all_printed ? kExitOk : kExitInput;
}
