// Runs the built talvik-card command on the bundled samples and on bad input.
//
// The expected files are the command's output on the samples, read and
// checked by hand; after a deliberate change of the cards, rewrite them with
//   talvik-card examples/books.mrc > tests/tools/expected/books.txt
// and so on for each row of kSamples, and read them again through
// iconv -f CP866 -t UTF-8 before committing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TALVIK_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
const fs::path kExpected = kSource / "tests/tools/expected";

constexpr char kFT = '\x1e';
constexpr char kRT = '\x1d';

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

  fs::path scratch_file(const std::string& name, std::string_view bytes) {
    write_file(scratch(name), bytes);
    return scratch(name);
  }

  // Runs the command with the words after its name (each passed as one
  // argument), standard input from `input` when it is given.
  Outcome run(const std::vector<std::string>& words,
              const fs::path& input = fs::path()) const {
    std::string command = quoted(TALVIK_CARD_COMMAND);
    for (const std::string& word : words) command += " " + quoted(word);
    command += " <" + quoted(input.empty() ? "/dev/null" : input.string());
    command += " >" + quoted(scratch("out").string());
    command += " 2>" + quoted(scratch("err").string());
    Outcome result;
    const int raw = std::system(command.c_str());
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.out = read_file(scratch("out"));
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
    const char* message;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Outcome r = run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(std::string("talvik-card: ") + c.message))
        << r.err;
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
  ASSERT_EQ(books.back(), kRT);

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
    if (c == kFT) c = ' ';
  }
  struct Case {
    std::string bytes;
    const char* problem;
  };
  const Case cases[] = {
      {"00026nam" + std::string(1, kRT), "it is shorter than a leader"},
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
      "bad.mrc", record + "garbage" + std::string(1, kRT) + record);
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
    prefixes += record.substr(0, k) + kRT;
  }
  std::string replaced;
  const std::size_t directory_end = record.find(kFT);
  for (std::size_t k = 0; k < directory_end; ++k) {
    for (const char c : {'9', ' ', kFT, '\x1f', '\xff'}) {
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
    EXPECT_LE(r.out.size(), 4095u);
    EXPECT_EQ(r.out.find("Author"), std::string::npos);
    EXPECT_EQ(r.err, "talvik-card: " + file.string() +
                         ": record 1: its card is cut short: a part laid out "
                         "holds more than 4095 characters, and the lines past "
                         "them are lost\n");
  }
}

}  // namespace
