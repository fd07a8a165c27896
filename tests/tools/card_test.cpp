// Runs the built talvik-card command on the bundled samples and on bad input.
//
// The expected files are the command's output on the samples, read and
// checked by hand; after a deliberate change of the cards, rewrite them with
//   talvik-card examples/books.mrc > tests/tools/expected/books.txt
// and so on for each row of kSamples, and read them again through
// iconv -f CP866 -t UTF-8 before committing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_fixture.h"
#include "talvik/marc.h"
#include "talvik/module.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TALVIK_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
const fs::path kExpected = kSource / "tests/tools/expected";

using talvik::marc::kFieldEnd;
using talvik::marc::kRecordEnd;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

std::string repeated(std::string_view text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// A record holding a title alone.
std::string titled(std::string_view title) {
  return talvik::testing::iso2709(
      {{"245",
        talvik::testing::data_field("10", {{'a', std::string(title)}})}});
}

// The messages of a card cut short, for the first record of `file`.
std::string laid_out_too_long(const fs::path& file) {
  return "talvik-card: " + file.string() +
         ": record 1: its card is cut short: a part laid out holds more than "
         "4095 characters, and the lines past them are lost\n";
}
std::string card_text_full(const fs::path& file) {
  return "talvik-card: " + file.string() +
         ": record 1: its card is cut short: a part fills the 10239 "
         "characters of the card text, and what went past them is lost\n";
}

struct Outcome {
  int status = -1;  // the exit status; -1 when the command did not exit
  std::string out;
  std::string err;
};

// A scratch directory of one test, removed at its end.
class CardCommandTest : public ::testing::Test {
 protected:
  CardCommandTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() /
               ("talvik-card-" + std::string(info->name()) + "-" +
                std::to_string(getpid()));
    fs::create_directories(scratch_);
  }
  ~CardCommandTest() override { fs::remove_all(scratch_); }

  fs::path scratch(const std::string& name) const { return scratch_ / name; }

  // Runs the command with `words`, writing `count` copies of `unit` into
  // its standard input through a pipe, its standard output to /dev/null.
  // Gives its peak resident memory in kilobytes (-1 when it cannot run).
  long run_piped(const std::vector<std::string>& words, std::string_view unit,
                 std::size_t count, Outcome& outcome) const {
    std::vector<std::string> args = {TALVIK_CARD_COMMAND};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The sanitizer keeps freed blocks for a while, up to 256 MB: what is
    // measured is the command's own memory.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) {
        environment.emplace_back(*entry);
      }
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(
        "ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : "") +
        "quarantine_size_mb=1");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string err = scratch("err").string();

    int ends[2];
    if (pipe(ends) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      dup2(ends[0], STDIN_FILENO);
      close(ends[0]);
      close(ends[1]);
      dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
           STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(ends[0]);
    // Should the command stop reading, a write fails rather than ending
    // the test.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view rest = unit;
      while (!rest.empty()) {
        const ssize_t wrote = write(ends[1], rest.data(), rest.size());
        if (wrote <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(wrote));
      }
      if (!rest.empty()) break;
    }
    close(ends[1]);
    std::signal(SIGPIPE, old_handler);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return -1;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = read_file(err);
    return usage.ru_maxrss;
  }

  fs::path scratch_file(const std::string& name, std::string_view bytes) {
    write_file(scratch(name), bytes);
    return scratch(name);
  }

  // Runs the command with the words after its name (each passed as one
  // argument), standard input from `input` when it is given, standard
  // output into `output` when it is given.
  Outcome run(const std::vector<std::string>& words,
              const fs::path& input = fs::path(),
              const fs::path& output = fs::path()) const {
    std::string command = quoted(TALVIK_CARD_COMMAND);
    for (const std::string& word : words) command += " " + quoted(word);
    command += " <" + quoted(input.empty() ? "/dev/null" : input.string());
    command += " >" + quoted(output.empty() ? scratch("out").string()
                                            : output.string());
    command += " 2>" + quoted(scratch("err").string());
    Outcome result;
    const int raw = std::system(command.c_str());
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    if (output.empty()) result.out = read_file(scratch("out"));
    result.err = read_file(scratch("err"));
    return result;
  }

 private:
  fs::path scratch_;
};

// Standard error holds the command's own messages only, no sanitizer or
// runtime report.
bool only_own_messages(std::string_view err) {
  while (!err.empty()) {
    if (!err.starts_with("talvik-card: ")) return false;
    const std::size_t end = err.find('\n');
    if (end == std::string_view::npos) return false;
    err.remove_prefix(end + 1);
  }
  return true;
}

std::string example(const std::string& name) {
  return (kExamples / name).string();
}

// The bundled samples, each with the options of its row, against the
// expected cards.
TEST_F(CardCommandTest, SamplesGiveTheExpectedCards) {
  struct Case {
    std::vector<std::string> words;
    const char* expected;
  };
  const Case cases[] = {
      {{example("sample.mrc")}, "sample.txt"},
      {{example("books.mrc")}, "books.txt"},
      {{example("series.mrc")}, "series.txt"},
      {{example("headings.mrc")}, "headings.txt"},
      {{example("multipart.mrc")}, "multipart.txt"},
      {{example("article.mrc")}, "article.txt"},
      {{example("russian.mrc")}, "russian.txt"},
      // The whole card as one text.
      {{"--card-mode=whole", example("books.mrc"), example("multipart.mrc"),
        example("article.mrc")},
       "whole.txt"},
      // A narrow card, ragged lines, the options given as separate words.
      {{"--width", "36", "--indent", "3", "--next-indent", "1", "--cut-mode",
        "3", example("russian.mrc")},
       "russian-narrow.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Outcome r = run(c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(kExpected / c.expected));
  }
}

TEST_F(CardCommandTest, StandardInputReadsLikeAFile) {
  const Outcome from_file = run({example("books.mrc")});
  const Outcome from_input = run({}, example("books.mrc"));
  EXPECT_EQ(from_input.status, 0);
  EXPECT_EQ(from_input.err, "");
  EXPECT_EQ(from_input.out, from_file.out);
}

// Cards of several files follow one another with one blank line between
// cards, also across files.
TEST_F(CardCommandTest, CardsAreSeparatedByABlankLine) {
  const Outcome books = run({example("books.mrc")});
  const Outcome article = run({example("article.mrc")});
  const Outcome both = run({example("books.mrc"), example("article.mrc")});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, books.out + "\r\n" + article.out);
}

TEST_F(CardCommandTest, HelpPrintsTheUsage) {
  const Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("usage: talvik-card [OPTION]... [FILE]...\n"))
      << r.out;
}

TEST_F(CardCommandTest, BadOptionsAreRefused) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::string books = example("books.mrc");
  const Case cases[] = {
      {{"--width=abc", books}, "bad value 'abc' for --width"},
      {{"--width=3", books}, "bad value '3' for --width"},
      {{"--width=1001", books}, "bad value '1001' for --width"},
      {{"--width=60x", books}, "bad value '60x' for --width"},
      {{"--width=", books}, "bad value '' for --width"},
      {{"--indent=-1", books}, "bad value '-1' for --indent"},
      {{"--indent=57", books}, "bad value '57' for --indent"},
      {{"--width=20", "--next-indent=17", books},
       "bad value '17' for --next-indent (a number from 0 to 16"},
      {{"--card-mode=3", books}, "bad value '3' for --card-mode"},
      {{"--card-mode=Parts", books}, "bad value 'Parts' for --card-mode"},
      {{"--cut-mode=32768", books}, "bad value '32768' for --cut-mode"},
      {{"--cut-mode=three", books}, "bad value 'three' for --cut-mode"},
      {{"--colour", books}, "unknown option '--colour'"},
      {{books, "--width"}, "option --width needs a value"},
      // An operand that starts with "-" is an option.
      {{"-x", books}, "unknown option '-x'"},
      {{books, "-5"}, "unknown option '-5'"},
      {{"-width=5", books}, "unknown option '-width=5'"},
      // The width is blamed when the indent was left at its default.
      {{"--width=5", books},
       "bad value '5' for --width (a number from 8 to 1000 with --indent at "
       "its default of 4)\n"},
      {{"--width", "7", "--next-indent=2", books},
       "bad value '7' for --width (a number from 8 to 1000"},
      {{"--width=5", "--indent=2", books},
       "bad value '2' for --indent (a number from 0 to 1 with a width of 5)"},
      {{"--help=1", books}, "option --help takes no value\n"},
      {{"--help=", books}, "option --help takes no value\n"},
      // Long words are quoted cut, at the start of a UTF-8 character.
      {{"--width=" + std::string(100, '9'), books},
       "bad value '" + std::string(40, '9') +
           "'... for --width (a number from 4 to 1000)\n"},
      {{"--card-mode=x" + repeated("\u00e9", 30), books},
       "bad value 'x" + repeated("\u00e9", 19) + "'... for --card-mode"},
      {{"--" + std::string(100, 'o'), books},
       "unknown option '--" + std::string(38, 'o') + "'...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Outcome r = run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("talvik-card: " + c.message)) << r.err;
    EXPECT_NE(r.err.find("Try 'talvik-card --help'."), std::string::npos);
  }
}

// The limits of the options are accepted.
TEST_F(CardCommandTest, OptionLimitsAreAccepted) {
  const std::vector<std::string> cases[] = {
      {"--width=4", "--indent=0", "--next-indent=0"},
      {"--width=20", "--indent=16", "--next-indent=16"},
      {"--width=1000"},
      {"--card-mode=1", "--cut-mode=-32768"},
      {"--card-mode=2", "--cut-mode=32767"},
      {"--width=8"},
      {"--width=5", "--indent=1"},
  };
  for (std::vector<std::string> words : cases) {
    SCOPED_TRACE(words.front());
    words.push_back(example("russian.mrc"));
    const Outcome r = run(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out, "");
  }
}

// Input that gives no card at all: a message naming the input, status 1,
// and the cards of the other files still printed.
TEST_F(CardCommandTest, UnreadableInputIsReported) {
  struct Case {
    const char* name;
    std::string file;  // created in the scratch directory unless empty
    bool create;
    std::string message;
  };
  fs::create_directories(scratch("folder.mrc"));
  const Case cases[] = {
      {"missing file", scratch("missing.mrc").string(), false,
       ": cannot open: No such file or directory"},
      {"directory", scratch("folder.mrc").string(), false,
       ": cannot read: Is a directory"},
      {"empty file", "empty.mrc", true, ": empty file"},
      {"line ends only", "newline.mrc", true, ": no record in the file"},
  };
  const std::string books = run({example("books.mrc")}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.file;
    if (c.create) {
      path =
          scratch_file(c.file, c.file == "newline.mrc" ? "\r\n" : "").string();
    }
    const Outcome r = run({path, example("books.mrc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvik-card: " + path + c.message + "\n");
    EXPECT_EQ(r.out, books);
  }
}

TEST_F(CardCommandTest, EmptyStandardInputIsReported) {
  const Outcome r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvik-card: standard input: empty file\n");
}

// A record ends at its record terminator; a last record without one is
// still read, line ends after the last terminator are no record.
TEST_F(CardCommandTest, RecordsEndAtTheirTerminator) {
  const std::string books = read_file(kExamples / "books.mrc");
  const std::string cards = run({example("books.mrc")}).out;
  ASSERT_EQ(books.back(), kRecordEnd);

  const Outcome unterminated =
      run({scratch_file("last.mrc", books.substr(0, books.size() - 1))});
  EXPECT_EQ(unterminated.status, 0);
  EXPECT_EQ(unterminated.out, cards);
  EXPECT_EQ(unterminated.err,
            "talvik-card: " + scratch("last.mrc").string() +
                ": record 3: not well formed: it has no record terminator "
                "(0x1D)\n");

  for (const char* tail : {"\n", "\r\n", "\x1a", "\r\n\x1a"}) {
    SCOPED_TRACE(testing::PrintToString(tail));
    const Outcome r = run({scratch_file("tail.mrc", books + tail)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, cards);
  }
}

// Line ends and end-of-file marks that a writer puts after every record,
// or before the first, belong to no record: every card prints.
TEST_F(CardCommandTest, LineEndsBetweenRecordsAreSkipped) {
  const std::string books = read_file(kExamples / "books.mrc");
  const std::string cards = run({example("books.mrc")}).out;
  for (const std::string between : {"\n", "\r\n", "\x1a", "\r\n\x1a"}) {
    SCOPED_TRACE(testing::PrintToString(between));
    std::string file = between;
    for (const char c : books) {
      file += c;
      if (c == kRecordEnd) file += between;
    }
    const Outcome r = run({scratch_file("lines.mrc", file).string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, cards);
  }
}

// Records that are not well formed are still handed to the module; the
// message names the file and the record.
TEST_F(CardCommandTest, MalformedRecordsAreNamed) {
  const std::string record = read_file(kExamples / "sample.mrc");
  auto with = [&record](std::size_t at, std::string_view bytes) {
    std::string changed = record;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  std::string no_directory_end = record;
  for (char& c : no_directory_end) {
    if (c == kFieldEnd) c = ' ';
  }
  struct Case {
    std::string bytes;
    const char* problem;
  };
  const Case cases[] = {
      {"00026nam" + std::string(1, kRecordEnd), "it is shorter than a leader"},
      {with(0, "0x334"), "its leader gives no record length"},
      {with(0, "00335"),
       "its leader gives a length of 335 bytes, the record holds 334"},
      {with(12, "001 9"), "its leader gives no base address of data"},
      {with(12, "00400"), "its base address lies outside the record"},
      {no_directory_end, "its directory has no terminator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    // The malformed record between two good ones.
    const fs::path file = scratch_file("bad.mrc", record + c.bytes + record);
    const Outcome r = run({file.string()});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_TRUE(only_own_messages(r.err)) << r.err;
    EXPECT_NE(r.err.find("talvik-card: " + file.string() +
                         ": record 2: not well formed: " + c.problem + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("record 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("record 3"), std::string::npos) << r.err;
  }
}

// A record that gives no card text is named, and the others still print.
TEST_F(CardCommandTest, RecordWithoutCardIsReported) {
  const std::string record = read_file(kExamples / "sample.mrc");
  const std::string card = run({example("sample.mrc")}).out;
  const fs::path file = scratch_file(
      "bad.mrc", record + "garbage" + std::string(1, kRecordEnd) + record);
  const Outcome r = run({file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, card + "\r\n" + card);
  const std::string where = "talvik-card: " + file.string() + ": record 2: ";
  EXPECT_EQ(r.err, where + "not well formed: it is shorter than a leader\n" +
                       where + "it gives no card text\n");
}

// Every prefix of a record, closed by a record terminator, and the record
// with each byte of its leader and directory replaced: no crash, whatever
// the module makes of them.
TEST_F(CardCommandTest, BrokenRecordsNeverCrashTheCommand) {
  const std::string record = read_file(kExamples / "sample.mrc");
  std::string prefixes;
  for (std::size_t k = 0; k + 1 < record.size(); ++k) {
    prefixes += record.substr(0, k) + kRecordEnd;
  }
  std::string replaced;
  const std::size_t directory_end = record.find(kFieldEnd);
  for (std::size_t k = 0; k < directory_end; ++k) {
    for (const char c :
         {'9', ' ', kFieldEnd, talvik::marc::kSubfieldMark, '\xff'}) {
      std::string changed = record;
      changed[k] = c;
      replaced += changed;
    }
  }
  for (const std::string* file : {&prefixes, &replaced}) {
    for (const char* mode : {"--card-mode=parts", "--card-mode=whole"}) {
      SCOPED_TRACE(mode);
      const Outcome r = run({mode, scratch_file("broken.mrc", *file).string()});
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
      EXPECT_TRUE(only_own_messages(r.err)) << r.err;
    }
  }
  // Every prefix is a record of its own, and the messages count them.
  const Outcome r = run({scratch_file("broken.mrc", prefixes).string()});
  const std::string last = "record " + std::to_string(record.size() - 1) + ":";
  EXPECT_NE(r.err.find(last), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("record " + std::to_string(record.size()) + ":"),
            std::string::npos);
}

// A part too long for the 4095 characters of a laid-out text: what fits is
// printed, and the loss is reported.
TEST_F(CardCommandTest, CardCutShortIsReported) {
  std::string title;
  while (title.size() < 5000) title += "word ";
  const fs::path file = scratch_file(
      "long.mrc", talvik::testing::iso2709(
                      {{"245", talvik::testing::data_field(
                                   "10", {{'a', title}, {'c', "Author"}})}}));
  for (const char* mode : {"--card-mode=parts", "--card-mode=whole"}) {
    SCOPED_TRACE(mode);
    const Outcome r = run({mode, file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("    word ")) << r.out;
    EXPECT_GT(r.out.size(), 4000u);
    EXPECT_LE(r.out.size(), std::size_t{talvik::kCutLimit});
    EXPECT_EQ(r.out.find("Author"), std::string::npos);
    EXPECT_EQ(r.err, laid_out_too_long(file));
  }
}

// Whether a card was cut short is decided from what CUT kept of each part,
// not from how the end of the lines looks: repeated words and lines that
// repeat one another are told from a whole card in both card modes and
// both line layouts.
TEST_F(CardCommandTest, CardCutShortIsFoundWhateverItsWords) {
  std::string distinct;  // "aaa aab aac ... "
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      for (char c = 'a'; c <= 'z' && distinct.size() < 6000; ++c) {
        distinct += std::string{a, b, c, ' '};
      }
    }
  }
  struct Case {
    const char* name;
    std::string title;
    bool cut;
  };
  const Case cases[] = {
      {"a short word repeated", repeated("abc ", 1500), true},
      {"a word repeated, every line like the one before",
       repeated("abcd ", 1200), true},
      {"the same lines, fewer of them", repeated("abcd ", 300), false},
      {"a sentence repeated", repeated("Alpha beta, gamma. ", 400), true},
      {"the same sentence a few times", repeated("Alpha beta, gamma. ", 20),
       false},
      {"distinct words", distinct, true},
      {"fewer distinct words", distinct.substr(0, 2000), false},
  };
  for (const Case& c : cases) {
    const fs::path file = scratch_file("long.mrc", titled(c.title));
    for (const char* card_mode : {"--card-mode=parts", "--card-mode=whole"}) {
      for (const char* cut_mode : {"--cut-mode=1", "--cut-mode=3"}) {
        SCOPED_TRACE(std::string(c.name) + " " + card_mode + " " + cut_mode);
        const Outcome r = run({card_mode, cut_mode, file.string()});
        EXPECT_TRUE(r.out.ends_with("\r\n"));
        EXPECT_LE(r.out.size(), std::size_t{talvik::kCutLimit});
        if (c.cut) {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err, laid_out_too_long(file));
          EXPECT_GT(r.out.size(), 4000u);
        } else {
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.err, "");
        }
      }
    }
  }
}

// A part laid out into exactly CUT's 4095 characters is whole; one more
// character needs a line past them, which is lost.
TEST_F(CardCommandTest, PartAtTheLayoutLimitIsWhole) {
  struct Case {
    const char* card_mode;
    const char* cut_mode;
    // After "abcd " 791 times, the end of a title that lays out into
    // exactly 4095 characters: 66 lines of 62 bytes with their CR LF, then
    // a last line of 3 (two in whole-card mode, where the text ends with a
    // space: 61 characters on the last full line, then an empty one).
    const char* tail;
  };
  const Case cases[] = {
      {"--card-mode=parts", "--cut-mode=1", "x"},
      {"--card-mode=parts", "--cut-mode=3", "xx"},
      {"--card-mode=whole", "--cut-mode=1", " "},
      {"--card-mode=whole", "--cut-mode=3", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card_mode) + " " + c.cut_mode);
    const std::string title = repeated("abcd ", 791) + c.tail;
    const fs::path at_limit = scratch_file("at.mrc", titled(title));
    const fs::path past = scratch_file("past.mrc", titled(title + "x"));
    const Outcome whole = run({c.card_mode, c.cut_mode, at_limit.string()});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out.size(), std::size_t{talvik::kCutLimit});

    const Outcome cut = run({c.card_mode, c.cut_mode, past.string()});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, laid_out_too_long(past));
    // The last line is lost; the lines before it are the same.
    ASSERT_GE(whole.out.size(), 3u);
    const std::size_t last = whole.out.rfind("\r\n", whole.out.size() - 3);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(cut.out, whole.out.substr(0, last + 2));
  }
}

// KV3_CARD keeps at most 10239 characters of a part: a part that fills
// them may have lost its end there, even when CUT lays all of it out.
TEST_F(CardCommandTest, PartFillingTheCardTextIsReported) {
  using talvik::testing::data_field;
  // Title and edition: "a", 9000 spaces, ".- ", 3000 spaces, "lost"; CUT
  // drops the spaces at the starts of its lines.
  const fs::path file = scratch_file(
      "spaces.mrc",
      talvik::testing::iso2709(
          {{"245", data_field("10", {{'a', "a" + std::string(9000, ' ')}})},
           {"250",
            data_field("  ", {{'a', std::string(3000, ' ') + "lost"}})}}));
  for (const char* mode : {"--card-mode=parts", "--card-mode=whole"}) {
    SCOPED_TRACE(mode);
    const Outcome r = run({mode, file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, card_text_full(file));
    EXPECT_TRUE(r.out.starts_with("    a")) << r.out;
    EXPECT_NE(r.out.find(".-"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos);
  }
}

// A part that fills the card text with spaces alone lost what came after
// them, though nothing of it is left to print.
TEST_F(CardCommandTest, PartOfSpacesFillingTheCardTextIsReported) {
  using talvik::testing::data_field;
  // A title value longer than a directory entry can give: the record is
  // built with a short one, then the last field's value is made long; the
  // module reads the field up to its terminator.
  std::string record =
      talvik::testing::iso2709({{"100", data_field("1 ", {{'a', "Author"}})},
                                {"245", data_field("10", {{'a', "@"}})}});
  record.replace(record.find('@'), 1, std::string(10300, ' ') + "lost");
  const fs::path file = scratch_file("spaces.mrc", record);
  struct Case {
    const char* card_mode;
    const char* starts;
  };
  const Case cases[] = {
      {"--card-mode=parts", "Author.\r\n"},
      {"--card-mode=whole", "    Author."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card_mode);
    const Outcome r = run({c.card_mode, file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(card_text_full(file)), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos);
  }
}

// The input is read record by record: a 32 MB input peaks within a few MB
// of a 1 MB one, and so does a run of zero bytes without any record
// terminator.
TEST_F(CardCommandTest, MemoryStaysFlatAsTheInputGrows) {
  using talvik::testing::data_field;
  const std::string note(9000, 'n');
  std::vector<talvik::testing::Field> fields = {
      {"245", data_field("10", {{'a', "Title"}})}};
  for (int i = 0; i < 7; ++i) {
    fields.push_back({"500", data_field("  ", {{'a', note}})});
  }
  const std::string record = talvik::testing::iso2709(fields);  // 63 KB
  Outcome small;
  const long small_kb = run_piped({}, record, 16, small);
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.err, "");
  Outcome large;
  const long large_kb = run_piped({}, record, 512, large);
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.err, "");
  ASSERT_GT(small_kb, 0);
  EXPECT_LT(large_kb - small_kb, 4 * 1024)
      << small_kb << " KB for 1 MB, " << large_kb << " KB for 32 MB";

  // 32 MB of zero bytes: one run too long, held up to the record limit.
  Outcome zeros;
  const long zeros_kb = run_piped({}, std::string(1 << 20, '\0'), 32, zeros);
  EXPECT_EQ(zeros.status, 1);
  EXPECT_EQ(zeros.err,
            "talvik-card: standard input: record 1: it is too long: no "
            "record terminator (0x1D) within 8388608 bytes; skipped\n");
  EXPECT_LT(zeros_kb - small_kb, 12 * 1024)
      << small_kb << " KB for 1 MB, " << zeros_kb << " KB for the zeros";
}

// A run longer than the record limit is named and skipped up to its
// record terminator; the records after it print. A record of the limit
// itself is read (here of field terminators, which unpack quickly).
TEST_F(CardCommandTest, RecordTooLongIsSkipped) {
  const std::string record = read_file(kExamples / "sample.mrc");
  const std::string card = run({example("sample.mrc")}).out;
  const std::size_t limit = 8 * 1024 * 1024;
  const fs::path file = scratch_file(
      "long.mrc", record + std::string(limit, 'x') + kRecordEnd + record);
  const Outcome r = run({file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, card + "\r\n" + card);
  EXPECT_EQ(r.err, "talvik-card: " + file.string() +
                       ": record 2: it is too long: no record terminator "
                       "(0x1D) within 8388608 bytes; skipped\n");

  const fs::path at_limit =
      scratch_file("limit.mrc", record + std::string(limit - 1, kFieldEnd) +
                                    kRecordEnd + record);
  const Outcome read = run({at_limit.string()});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.out, card + "\r\n" + card);
  const std::string where =
      "talvik-card: " + at_limit.string() + ": record 2: ";
  EXPECT_EQ(read.err, where +
                          "not well formed: it is longer than 65535 "
                          "bytes\n" +
                          where + "it gives no card text\n");
}

// "-" names standard input among the files.
TEST_F(CardCommandTest, DashIsStandardInput) {
  const std::string books = run({example("books.mrc")}).out;
  const std::string sample = run({example("sample.mrc")}).out;
  const std::string article = run({example("article.mrc")}).out;
  const Outcome r = run({example("books.mrc"), "-", example("article.mrc")},
                        example("sample.mrc"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, books + "\r\n" + sample + "\r\n" + article);

  const Outcome empty = run({"-"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "talvik-card: standard input: empty file\n");
}

// After "--" every word is a file, also one that starts with "-".
TEST_F(CardCommandTest, DoubleDashEndsTheOptions) {
  const std::string books = run({example("books.mrc")}).out;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--", example("books.mrc")}, 0, ""},
      {{"--width=40", "--", example("books.mrc")}, 0, ""},
      {{"--", "-x"},
       1,
       "talvik-card: -x: cannot open: No such file or directory\n"},
      {{"--", "--width=5"},
       1,
       "talvik-card: --width=5: cannot open: No such file or directory\n"},
      {{example("books.mrc"), "--", "--help"},
       1,
       "talvik-card: --help: cannot open: No such file or directory\n"},
      {{"--", "--"},
       1,
       "talvik-card: --: cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Outcome r = run(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(run({"--", example("books.mrc")}).out, books);
}

// A write error is reported with its reason at the first write that
// fails, and nothing more is read: neither the rest of the input nor the
// files after it.
TEST_F(CardCommandTest, WriteErrorIsReportedAtOnce) {
  const std::string books = read_file(kExamples / "books.mrc");
  const fs::path many =
      scratch_file("many.mrc", repeated(books, 400) + "garbage" +
                                   std::string(1, kRecordEnd));
  const std::string message =
      "talvik-card: cannot write the cards: No space left on device\n";
  const std::vector<std::string> cases[] = {
      {example("books.mrc")},
      {many.string(), scratch("missing.mrc").string()},
      {"--help"},
  };
  for (const std::vector<std::string>& words : cases) {
    SCOPED_TRACE(words.front());
    const Outcome r = run(words, fs::path(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
  }
}

// A reader that stops early ends the command quietly: by SIGPIPE, or
// with status 1 when the signal is ignored.
TEST_F(CardCommandTest, ClosedPipeEndsQuietly) {
  const std::string books = read_file(kExamples / "books.mrc");
  const fs::path many = scratch_file("many.mrc", repeated(books, 400));
  struct Case {
    const char* name;
    const char* prefix;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      // 128 + SIGPIPE; 1 when the tests themselves run with it ignored.
      {"SIGPIPE", "", {"141", "1"}},
      {"SIGPIPE ignored", "trap '' PIPE; ", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command =
        std::string(c.prefix) + "{ " + quoted(TALVIK_CARD_COMMAND) + " " +
        quoted(many.string()) + " 2>" + quoted(scratch("err").string()) +
        "; echo $? >" + quoted(scratch("status").string()) +
        "; } | head -c 100 >" + quoted(scratch("out").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(scratch("err")), "");
    EXPECT_EQ(read_file(scratch("out")).size(), 100u);
    std::string status = read_file(scratch("status"));
    if (status.ends_with('\n')) status.pop_back();
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status),
              c.statuses.end())
        << status;
  }
}

}  // namespace
