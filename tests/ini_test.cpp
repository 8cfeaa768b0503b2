// Tests of the INI engine: parsing and value cleaning, quoting, the write rules and their
// short cuts, links and permissions, damaged files, failed writes, a rewrite killed half-way
// and two processes writing one file at once.
#include "ini/ini.h"
#include "tests/settings_test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// The test program is linked with --wrap=rename, so a test can make the final rename fail.
static bool failRename = false;
// With --wrap=rename the linker sends calls of rename to __wrap_rename and binds __real_rename to
// the library's own function. Both need C linkage, since the linker matches the plain names.
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  // While the flag is down the call passes straight through, so tests that do not raise it rename
  // files as usual.
  if (!failRename) return __real_rename(from, to);
  // errno is set as a real failed rename would set it, so the caller sees an ordinary refusal and
  // the target is not touched.
  errno = EACCES;
  return -1;
}

namespace {

// Longer than the line buffer, so a line holding it is read in more than one piece.
const std::string longA(600, 'a');

std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Reads a value and also checks that the returned length is the length of the text put into the
// buffer. The tests read strings through it, except where they need an odd buffer, size or file
// name.
std::string getString(const char* section, const char* key, const char* fallback,
                      const std::string& file, int size = INI_BUFFERSIZE) {
  // The fill is not zero, so a terminator found by strlen is one that the call wrote. The vector
  // has one byte more than the size handed over.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
  const int length = iniGetString(section, key, fallback, buffer.data(), size, file.c_str());
  EXPECT_EQ(length, static_cast<int>(std::strlen(buffer.data())));
  return buffer.data();
}

// Every line the engine writes ends in CR LF and fits the line buffer.
void expectWrittenLinesFit(const std::string& bytes) {
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    // A fatal assertion leaves just this helper and not the test that called it. It also keeps the
    // npos value out of the arithmetic below.
    ASSERT_NE(end, std::string::npos);
    // The count includes CR LF. One byte of the buffer stays free for the terminating NUL, so a
    // written line can be read back in a single piece.
    EXPECT_LE(end + 1 - start, static_cast<size_t>(INI_BUFFERSIZE - 1));
    EXPECT_EQ(bytes[end - 1], '\r');
    start = end + 1;
  }
}

class IniTest : public TempFolderTest {
protected:
  // The path is returned by value, so a pointer from file().c_str() holds until the end of the
  // full expression. That is why the tests ask for it inside the call and do not keep it.
  std::string file() const { return path("set.cfg"); }
};

struct ReadCase {
  const char* name;
  // A std::string and not a char pointer, because some rows hold NUL bytes. Those rows use the s
  // suffix, which keeps the bytes after the NUL.
  std::string contents;
  const char* section;
  const char* key;
  std::string expected;
};

// The file is written anew for each row and read once, so no row depends on the one before it.
TEST_F(IniTest, ReadsValuesAsTheLineRulesSay) {
  // No row stores this text, so getting it back means that the key was not found. An empty result
  // therefore differs from a missing key.
  const char* d = "dflt";
  // The long rows rest on pieces of 511 bytes. In the first, "long=" takes 5 of them and leaves
  // 506 letters, and the rest of the line has no separator and is passed over. In the other, "x="
  // and 509 letters fill one piece exactly, so the next piece starts at "k=7" and counts as a line
  // of its own. In the quote row, a backslash with a quote and a doubled quote both come back as
  // one quote.
  const ReadCase cases[] = {
      {"comment after value", "[S]\nkey = value ; comment\n", "S", "key", "value"},
      {"hash comment", "[S]\nk=v # c\n", "S", "k", "v"},
      {"quoted with comment", "[S]\nk=\"a;b\" ; note\n", "S", "k", "a;b"},
      {"inner quotes", "[S]\nk=\"say \\\"hi\\\" \"\"x\"\"\"\n", "S", "k", "say \"hi\" \"x\""},
      {"lone quote", "[S]\nk=\"\n", "S", "k", "\""},
      {"empty quotes", "[S]\nk=\"\"\n", "S", "k", ""},
      {"empty value is not the default", "[S]\nk=\n", "S", "k", ""},
      {"missing key", "[S]\nj=1\n", "S", "k", d},
      {"missing section", "[T]\nk=1\n", "S", "k", d},
      {"case of section and key", "[user]\nLASTMODE=3\n", "USER", "lastmode", "3"},
      {"blanks inside brackets", "[ USER ]\nlastmode=3\n", "USER", "lastmode", d},
      {"text after the bracket", "[S] trailing\nk=1\n", "S", "k", "1"},
      {"name up to the last bracket", "[a]b]\nk=1\n", "a]b", "k", "1"},
      {"first of a duplicated section", "[S]\nk=1\n[S]\nk=2\nj=5\n", "S", "k", "1"},
      {"second of a duplicated section unread", "[S]\nk=1\n[S]\nk=2\nj=5\n", "S", "j", d},
      {"first key wins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
      {"equals before colon", "[S]\na:b=c\n", "S", "a:b", "c"},
      {"no key a in a:b=c", "[S]\na:b=c\n", "S", "a", d},
      {"colon separator", "[S]\nk: v\n", "S", "k", "v"},
      {"keys before sections, null", "k=1\n[S]\nk=2\n", nullptr, "k", "1"},
      {"keys before sections, empty", "k=1\n[S]\nk=2\n", "", "k", "1"},
      {"key of a later section", "k=1\n[S]\nk=2\n", "S", "k", "2"},
      {"comment lines", "[S]\n;k=1\n#k=2\n  ; k=3\nk=4\n", "S", "k", "4"},
      {"line without separator", "[S]\nk\nk=1\n", "S", "k", "1"},
      {"CR LF", "[S]\r\nk=v\r\n", "S", "k", "v"},
      {"blanks around key and value", "[S]\n\t k \t= \t v \t\n", "S", "k", "v"},
      {"indented section line", "  [S]\nk=1\n", "S", "k", "1"},
      {"section line without bracket ends the section", "[S]\nk=1\n[broken\nj=2\n", "S", "j", d},
      {"section line without bracket is no section", "[S\nk=1\n", "S", "k", d},
      {"missing final line end", "[S]\nk=5", "S", "k", "5"},
      {"NUL ends the value", "[S]\nk=ab\0cd\nj=2\n"s, "S", "k", "ab"},
      {"line after a NUL", "[S]\nk=ab\0cd\nj=2\n"s, "S", "j", "2"},
      {"NUL inside a section line", "[S\0]\nk=1\n"s, "S", "k", d},
      {"first piece of a long line", "[S]\nlong=" + longA + "\nk=1\n", "S", "long",
       std::string(506, 'a')},
      {"line after a long line", "[S]\nlong=" + longA + "\nk=1\n", "S", "k", "1"},
      {"a long line's second piece is a line", "[S]\nx=" + std::string(509, 'a') + "k=7\n", "S",
       "k", "7"},
      {"empty file", "", "S", "k", d},
      {"carriage returns only", "\r\r\r\r", "S", "k", d},
  };
  for (const ReadCase& c : cases) {
    // Names the row in a failure message. The checks are not fatal, so the rows after a failed one
    // still run.
    SCOPED_TRACE(c.name);
    writeFile(file(), c.contents);
    EXPECT_EQ(getString(c.section, c.key, d, file()), c.expected);
  }
}

TEST_F(IniTest, StringReadsKeepToTheBuffer) {
  writeFile(file(), "[S]\nk=abcdef\n");
  // A size of 4 holds three characters and the terminator, so "abcdef" comes back as "abc". The
  // default is cut in the same way on the next line.
  EXPECT_EQ(getString("S", "k", "x", file(), 4), "abc");
  EXPECT_EQ(getString("S", "missing", "defaults", file(), 4), "def");
  // A null default reads as an empty string.
  EXPECT_EQ(getString("S", "missing", nullptr, file()), "");
  EXPECT_EQ(getString("S", "k", "dflt", path("none.cfg")), "dflt");
  EXPECT_EQ(getString("S", "k", "dflt", folder), "dflt");  // a folder reads as nothing

  // The preset text shows whether a call wrote to the buffer. A size of 0 and a null key both
  // return 0 and leave it as it was.
  char buffer[8] = "keep";
  EXPECT_EQ(iniGetString("S", "k", "x", buffer, 0, file().c_str()), 0);
  EXPECT_EQ(iniGetString("S", nullptr, "x", buffer, 8, file().c_str()), 0);
  EXPECT_STREQ(buffer, "keep");
  // A null buffer gives 0 whatever size is claimed for it.
  EXPECT_EQ(iniGetString("S", "k", "x", nullptr, 8, file().c_str()), 0);
  // Without a file name the default is still delivered, and the result is its length, 1.
  EXPECT_EQ(iniGetString("S", "k", "x", buffer, 8, nullptr), 1);
  EXPECT_STREQ(buffer, "x");
}

TEST_F(IniTest, IntegerReads) {
  // Conversion stops at the first character that does not fit: "1x5" gives 1, while "0x1F" is
  // taken as hexadecimal and gives 31. Text without a number gives 0 and not the default, which is
  // kept for an empty or missing value. Numbers beyond 32 bits end at the nearest limit.
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0x1F", 31},
      {"0X10", 16},
      {"1x5", 1},
      {"-12", -12},
      {"", 77},
      {"abc", 0},
      {"25 ; note", 25},
      {"x", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(file(), "[S]\nn="s + c.text + "\n");
    EXPECT_EQ(iniGetInteger("S", "n", 77, file().c_str()), c.expected);
  }
  // A missing key, a null key and a missing file all give the default.
  EXPECT_EQ(iniGetInteger("S", "missing", 77, file().c_str()), 77);
  EXPECT_EQ(iniGetInteger("S", nullptr, 77, file().c_str()), 77);
  EXPECT_EQ(iniGetInteger("S", "n", 77, path("none.cfg").c_str()), 77);
}

TEST_F(IniTest, RealReads) {
  // 1e39 is above the largest float, about 3.4e38, so it reads as infinity with the sign of the
  // text. As with integers, an empty value gives the default and a word gives 0.
  const struct {
    const char* text;
    float expected;
  } cases[] = {
      {"1.5", 1.5f}, {"0.300000", 0.3f}, {"1.9", 1.9f},       {"-2.25", -2.25f},
      {"", 2.5f},    {"abc", 0.0f},      {"1e39", HUGE_VALF}, {"-1e39", -HUGE_VALF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(file(), "[S]\nr="s + c.text + "\n");
    // Exact comparison is meant: the text and the literal must round to the same float.
    EXPECT_EQ(iniGetReal("S", "r", 2.5f, file().c_str()), c.expected);
  }
  EXPECT_EQ(iniGetReal("S", "missing", 2.5f, file().c_str()), 2.5f);
  EXPECT_EQ(iniGetReal("S", nullptr, 2.5f, file().c_str()), 2.5f);
}

// One write and the whole file expected after it. A null value deletes the key, and a null key
// together with a null value deletes the section.
struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// Builds lines that end in a lone line feed: the prefix "a" with a count of 2 gives "a0=value0"
// and "a1=value1". The lone line feeds show whether copied lines keep their own ends.
std::string numberedLines(const char* prefix, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += prefix + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  }
  return lines;
}

TEST_F(IniTest, WritesReplaceAddAndDeleteLines) {
  // Longer than the pending-copy cache, so copies flush on the way.
  const std::string many = numberedLines("a", 60);
  // Holds a NUL, a line longer than the buffer and bytes that are not text. The s suffix keeps
  // what follows the NUL. The rewrite has to carry all of it over byte for byte.
  const std::string damaged = "n=a\0b\r\n"s + "long=" + longA + "\n\x01\xff garbage\n";
  // A written line ends in CR LF whatever end the old one had, and copied lines keep theirs. An
  // addition at the end of the file first puts CR LF there unless the file already ends in it:
  // "k=1" gets its missing end, while "k=1" with a lone line feed gets an empty line after it. An
  // addition before a following section gets no such extra. In a duplicated section the first one
  // is changed.
  const WriteCase cases[] = {
      {"replace, lone line feed", "[S]\nX=20\nY=1\n", "S", "X", "21", "[S]\nX=21\r\nY=1\n"},
      {"replace keeps the place", "[S]\nk=1\nj=2\n", "S", "k", "100", "[S]\nk=100\r\nj=2\n"},
      {"add to a trailing empty section", "[A]\nk=1\n[S]\n", "S", "X", "1",
       "[A]\nk=1\n[S]\n\r\nX=1\r\n"},
      {"add after a CR LF line", "[S]\r\nk=1\r\n", "S", "j", "2", "[S]\r\nk=1\r\nj=2\r\n"},
      {"add after a lone line feed", "[S]\nk=1\n", "S", "j", "2", "[S]\nk=1\n\r\nj=2\r\n"},
      {"add after a last line without end", "[S]\nk=1", "S", "j", "2", "[S]\nk=1\r\nj=2\r\n"},
      {"add at the end of the section", "[S]\nk=1\n; c\n\n[T]\nz=1\n", "S", "j", "2",
       "[S]\nk=1\n; c\n\nj=2\r\n[T]\nz=1\n"},
      {"add a section after no line end", "[A]\nk=1", "B", "x", "1", "[A]\nk=1\r\n[B]\r\nx=1\r\n"},
      {"add a section after a lone line feed", "[A]\nk=1\n", "B", "x", "1",
       "[A]\nk=1\n\r\n[B]\r\nx=1\r\n"},
      {"add a section after CR LF", "[A]\r\nk=1\r\n", "B", "x", "1",
       "[A]\r\nk=1\r\n[B]\r\nx=1\r\n"},
      {"add a section to an empty file", "", "B", "x", "1", "\r\n[B]\r\nx=1\r\n"},
      {"delete a key", "[S]\nk=1\nj=2\n", "S", "k", nullptr, "[S]\nj=2\n"},
      {"delete a key of another case", "[s]\nK=1\nj=2\n", "S", "k", nullptr, "[s]\nj=2\n"},
      {"delete a missing key", "[S]\nj=2\n", "S", "k", nullptr, "[S]\nj=2\n"},
      {"delete in a missing section", "[T]\nk=2\n", "S", "k", nullptr, "[T]\nk=2\n"},
      {"delete a section", "[A]\na=1\n[S]\nk=1\n; c\n\n[T]\nt=1\n", "S", nullptr, nullptr,
       "[A]\na=1\n[T]\nt=1\n"},
      {"delete the last section", "[A]\na=1\n[S]\nk=1\n", "S", nullptr, nullptr, "[A]\na=1\n"},
      {"delete the first of two sections", "[S]\nk=1\n[S]\nk=2\n", "S", nullptr, nullptr,
       "[S]\nk=2\n"},
      {"delete a missing section", "[A]\na=1\n", "S", nullptr, nullptr, "[A]\na=1\n"},
      {"replace in a duplicated section", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "3",
       "[S]\nk=3\r\n[S]\nk=2\n"},
      {"add to a duplicated section", "[S]\nk=1\n[S]\nk=2\n", "S", "j", "9",
       "[S]\nk=1\nj=9\r\n[S]\nk=2\n"},
      {"replace of another case", "[user]\nLASTMODE=1\n", "USER", "lastmode", "22",
       "[user]\nlastmode=22\r\n"},
      {"blanks inside brackets", "[ USER ]\nlastmode=1\n", "USER", "lastmode", "2",
       "[ USER ]\nlastmode=1\n\r\n[USER]\r\nlastmode=2\r\n"},
      {"keys before sections, null", "k=1\n[S]\nk=2\n", nullptr, "k", "55", "k=55\r\n[S]\nk=2\n"},
      {"add before the first section", "[S]\nk=2\n", "", "j", "1", "j=1\r\n[S]\nk=2\n"},
      {"key a:b", "[S]\na:b=c\n", "S", "a:b", "dd", "[S]\na:b=dd\r\n"},
      {"colon key", "[S]\nk: v\n", "S", "k", "ww", "[S]\nk=ww\r\n"},
      {"section without bracket", "[S\nk=1\n", "S", "k", "2", "[S\nk=1\n\r\n[S]\r\nk=2\r\n"},
      {"long sections copied", "[A]\n" + many + "[S]\nk=1\n[T]\n" + many, "S", "k", "22",
       "[A]\n" + many + "[S]\nk=22\r\n[T]\n" + many},
      {"long section dropped", "[A]\n" + many + "[S]\nk=1\n", "A", nullptr, nullptr, "[S]\nk=1\n"},
      {"long section appended to", "[A]\n" + many, "A", "z", "1", "[A]\n" + many + "\r\nz=1\r\n"},
      {"damaged lines copied as they are", "[S]\nk=1\n" + damaged + "[T]\nt=1", "S", "k", "22",
       "[S]\nk=22\r\n" + damaged + "[T]\nt=1"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), c.before);
    // Deleting something that is not there also returns 1, since the file is then already as
    // asked.
    EXPECT_EQ(iniPutString(c.section, c.key, c.value, file().c_str()), 1);
    EXPECT_EQ(readFile(file()), c.after);
    // The folder holds just the file itself, so the write left no temporary copy behind.
    EXPECT_EQ(entries(), Strings{"set.cfg"});
    // A deletion has no value to read back, so only the rows that put one are read again.
    if (c.key && c.value) {
      EXPECT_EQ(getString(c.section, c.key, "dflt", file()), c.value);
    }
  }
}

TEST_F(IniTest, WritesToNewFiles) {
  EXPECT_EQ(iniPutString("S", "k", "v", file().c_str()), 1);
  // A new file starts directly with the section line, unlike an existing empty file, which gets CR
  // LF first.
  EXPECT_EQ(readFile(file()), "[S]\r\nk=v\r\n");
  const std::string bare = path("bare.cfg");
  // Without a section the key goes to the top of the file, with no section line before it.
  EXPECT_EQ(iniPutString(nullptr, "k", "v", bare.c_str()), 1);
  EXPECT_EQ(readFile(bare), "k=v\r\n");

  // Deleting from a file that does not exist succeeds and creates nothing.
  const std::string none = path("none.cfg");
  EXPECT_EQ(iniPutString("S", "k", nullptr, none.c_str()), 1);
  EXPECT_EQ(iniPutString("S", nullptr, nullptr, none.c_str()), 1);
  EXPECT_FALSE(exists(none));
}

TEST_F(IniTest, QuotesWhatCleaningWouldChange) {
  const struct {
    const char* value;
    const char* line;
    const char* readBack;
  } cases[] = {
      {"plain", "k=plain", "plain"},
      {"a;b", "k=\"a;b\"", "a;b"},
      {"a#b", "k=\"a#b\"", "a#b"},
      {"say \"hi\"", "k=\"say \\\"hi\\\"\"", "say \"hi\""},
      {"\"q\"", "k=\"\\\"q\\\"\"", "\"q\""},
      {"x ", "k=\"x \"", "x "},
      {"  lead", "k=  lead", "lead"},
      {"tab\t", "k=tab\t", "tab"},
      {"", "k=", ""},
      {"a;\\", "k=\"a;\\\"", "a;\\"},
      {"\\\"", "k=\"\\\\\"\"", "\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting without a file leaves exactly two lines to expect, the section and the key.
    std::remove(file().c_str());
    ASSERT_EQ(iniPutString("S", "k", c.value, file().c_str()), 1);
    EXPECT_EQ(readFile(file()), "[S]\r\n"s + c.line + "\r\n");
    EXPECT_EQ(getString("S", "k", "dflt", file()), c.readBack);
  }
}

TEST_F(IniTest, LongNamesAndValuesAreCutToOneLine) {
  const std::string key600(600, 'k');
  const std::string section600(600, 's');
  // A written line has at most 511 bytes with its CR LF. "k=" and CR LF take 4, which leaves 507
  // for a plain value, or 505 when two quotes are added. Escaped quotes go in whole pairs: 252
  // pairs take 504 bytes, and the one byte left over cannot hold half a pair. A long key keeps 508
  // letters and its equals sign, which leaves no room for the value.
  const struct {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
    std::string line;  // the written line without its CR LF
    std::string readBack;
  } cases[] = {
      {"long value", "S", "k", std::string(600, 'v'), "k=" + std::string(507, 'v'),
       std::string(507, 'v')},
      {"long quoted value", "S", "k", std::string(600, ';'), "k=\"" + std::string(505, ';') + "\"",
       std::string(505, ';')},
      {"quote pairs that do not fit", "S", "k", std::string(600, '"'),
       "k=\"" + repeated("\\\"", 252) + "\"", std::string(252, '"')},
      {"long key", "S", key600, "v", std::string(508, 'k') + "=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file().c_str());
    ASSERT_EQ(iniPutString(c.section.c_str(), c.key.c_str(), c.value.c_str(), file().c_str()), 1);
    const std::string bytes = readFile(file());
    expectWrittenLinesFit(bytes);
    EXPECT_EQ(bytes, "[" + c.section + "]\r\n" + c.line + "\r\n");
    // The key is looked up under the name that was stored, cut to 508 letters; substr leaves a
    // short key as it is. For the long key an empty result, and not the default, shows that the
    // line was found.
    EXPECT_EQ(getString(c.section.c_str(), c.key.substr(0, 508).c_str(), "dflt", file()),
              c.readBack);
  }
  // The section name is tested apart from the table, whose check expects the section line uncut.
  // Two brackets and CR LF leave 507 letters of the 511 bytes.
  std::remove(file().c_str());
  ASSERT_EQ(iniPutString(section600.c_str(), "k", "v", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[" + std::string(507, 's') + "]\r\nk=v\r\n");
}

TEST_F(IniTest, EqualValueLeavesTheFileUntouched) {
  // The second value has quotes and a comment, so it equals a;b only after cleaning. Equality has
  // to be judged on the cleaned value, or the put would rewrite the line and drop the comment.
  const std::string before = "[S]\nX=20\nY=\"a;b\" ; why\n";
  writeFile(file(), before);
  // The file is aged before its stamp is taken, so that a write following at once would still show
  // as a changed time.
  ageFile(file());
  const FileStamp old = stamp(file());
  EXPECT_EQ(iniPutString("S", "X", "20", file().c_str()), 1);
  // Section and key match without regard to case, and 20 is compared as the text "20". The
  // spelling in the file stays as it was.
  EXPECT_EQ(iniPutInteger("s", "x", 20, file().c_str()), 1);
  EXPECT_EQ(iniPutString("S", "Y", "a;b", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), before);
  EXPECT_TRUE(stamp(file()) == old);
}

TEST_F(IniTest, EqualLengthOverwritesInPlaceOtherwiseRewrites) {
  // The old line and the new one both take 6 bytes with CR LF, so the new bytes can go over the
  // old ones without moving the rest.
  writeFile(file(), "[S]\r\nX=20\r\nY=1\n");
  ageFile(file());
  const FileStamp old = stamp(file());
  EXPECT_EQ(iniPutString("S", "X", "21", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[S]\r\nX=21\r\nY=1\n");
  const FileStamp inPlace = stamp(file());
  // The same inode with a new time means that the existing file was written to and not replaced.
  EXPECT_EQ(inPlace.inode, old.inode);
  EXPECT_NE(inPlace.modified, old.modified);

  // The values are again equally long, but the old line ends in a lone line feed: 5 bytes against
  // 6. The following lines would have to move, so the file is rewritten.
  writeFile(file(), "[S]\nX=20\nY=1\n");
  const ino_t before = stamp(file()).inode;
  EXPECT_EQ(iniPutString("S", "X", "21", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[S]\nX=21\r\nY=1\n");
  // A rewrite builds another file and renames it over the old one, which shows as a new inode.
  EXPECT_NE(stamp(file()).inode, before);
  EXPECT_EQ(entries(), Strings{"set.cfg"});
}

#ifndef _WIN32  // symbolic links and permission bits
// Every rewrite and every new file goes through the safe file writing: a link stays a link
// to the file it names, and the file keeps its permission bits.
TEST_F(IniTest, WritesKeepLinksAndPermissions) {
  const struct {
    const char* name;
    const char* key;
    const char* value;
  } writes[] = {
      {"rewrite", "k", "longer"},
      {"rewrite dropping a key", "k", nullptr},
      {"in place", "j", "3"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    // Target and link are both made afresh for each row, so a link that one write replaced by a
    // plain file could not affect the next row.
    writeFile(path("real.cfg"), "[S]\nk=1\nj=2\n");
    ASSERT_EQ(chmod(path("real.cfg").c_str(), 0600), 0);
    std::remove(file().c_str());
    // The target is relative, so it is looked up beside the link and not in the working folder of
    // the process. The writer has to resolve it in the same way.
    ASSERT_EQ(symlink("real.cfg", file().c_str()), 0);
    EXPECT_EQ(iniPutString("S", w.key, w.value, file().c_str()), 1);
    // Read through the target's own name, so the value must have reached the real file.
    EXPECT_EQ(getString("S", w.key, "gone", path("real.cfg")), w.value ? w.value : "gone");
    struct stat info {};
    // lstat describes the link itself, while the stat further down follows it to the file.
    ASSERT_EQ(lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path("real.cfg").c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), (Strings{"real.cfg", "set.cfg"}));
  }
  {
    SCOPED_TRACE("new file behind a dangling link");
    // Removing the target leaves the link pointing at nothing. The put must then create the file
    // that the link names and not replace the link.
    std::remove(path("real.cfg").c_str());
    EXPECT_EQ(iniPutString("S", "k", "v", file().c_str()), 1);
    EXPECT_EQ(readFile(path("real.cfg")), "[S]\r\nk=v\r\n");
    EXPECT_EQ(entries(), (Strings{"real.cfg", "set.cfg"}));
  }
}
#endif

TEST_F(IniTest, NumbersAreWrittenInTheirPlainForms) {
  // Both ends of the 32-bit range are included. The rows share one file and one key, so each put
  // after the first replaces a value of another length or text.
  const struct {
    int32_t value;
    const char* text;
  } integers[] = {
      {0, "0"}, {-1, "-1"}, {790, "790"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : integers) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(iniPutInteger("S", "n", c.value, file().c_str()), 1);
    EXPECT_EQ(getString("S", "n", "", file()), c.text);
    // The default, 5, is in no row, so a failed read cannot pass for a right one.
    EXPECT_EQ(iniGetInteger("S", "n", 5, file().c_str()), c.value);
  }
  // Reals are written with six decimals. For these values that is enough for the text to round
  // back to the very same float.
  const struct {
    float value;
    const char* text;
  } reals[] = {{1.0f, "1.000000"}, {0.3f, "0.300000"}, {1.9f, "1.900000"}, {-2.5f, "-2.500000"}};
  for (const auto& c : reals) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(iniPutReal("S", "r", c.value, file().c_str()), 1);
    EXPECT_EQ(getString("S", "r", "", file()), c.text);
    EXPECT_EQ(iniGetReal("S", "r", 5.0f, file().c_str()), c.value);
  }
}

TEST_F(IniTest, DamagedFilesReadWithoutHarmAndStayWritable) {
  // The seed is fixed, and the standard defines the generator's sequence, so each run tests the
  // same bytes.
  std::mt19937 random(7);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xff);
  garbage += 'x';  // no line end at the end, so the appended line starts a fresh line
  writeFile(file(), garbage);
  EXPECT_EQ(getString("brivane", "k", "dflt", file()), "dflt");
  EXPECT_EQ(iniGetInteger("brivane", "k", 3, file().c_str()), 3);
  EXPECT_EQ(iniPutString("brivane", "k", "v", file().c_str()), 1);
  // The garbage has to be copied byte for byte. It does not end in CR LF, so one is put before the
  // new section.
  EXPECT_EQ(readFile(file()), garbage + "\r\n[brivane]\r\nk=v\r\n");
  EXPECT_EQ(getString("brivane", "k", "dflt", file()), "v");
}

TEST_F(IniTest, FailedWritesLeaveTheFileAsItWas) {
  const std::string before = "[S]\nk=1\n";
  const auto expectRefused = [&](const char* value) {
    writeFile(file(), before);
    EXPECT_EQ(iniPutString("S", "k", value, file().c_str()), 0);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(getString("S", "k", "dflt", file()), "1");
  };
  {
    SCOPED_TRACE("a line feed in the value");
    expectRefused("2\n[S]\nk=3");
  }
#ifndef _WIN32  // a file size limit, and the rename that the Windows writer does not call
  {
    SCOPED_TRACE("the disk is full");
    writeFile(file(), before);
    EXPECT_EQ(exitCodeOnFullDisk(4,
                                 [&] {
                                   const int rewritten =
                                       iniPutString("S", "k", "22", file().c_str());
                                   const int created =
                                       iniPutString("T", "k", "2", path("new.cfg").c_str());
                                   return rewritten + 2 * created;
                                 }),
              0);
    EXPECT_EQ(readFile(file()), before);
  }
  {
    SCOPED_TRACE("the rename fails");
    failRename = true;
    expectRefused("22");
    EXPECT_EQ(iniPutString("T", "k", "2", path("new.cfg").c_str()), 0);
    failRename = false;
  }
#else
  for (const char* value : {"2", "22"}) {  // written in place, and by a full rewrite
    SCOPED_TRACE(std::string("a read-only file given ") + value);
    writeFile(file(), before);
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
    expectRefused(value);
    std::filesystem::permissions(file(), std::filesystem::perms::owner_all);
  }
#endif
  EXPECT_EQ(entries(), Strings{"set.cfg"});
  EXPECT_EQ(iniPutString("S", "k", "v", nullptr), 0);
  EXPECT_EQ(iniPutString("S", "k", "v", path("missing/set.cfg").c_str()), 0);
  EXPECT_FALSE(exists(path("missing")));
  EXPECT_EQ(iniPutString("S", "k", "v", folder.c_str()), 0);  // a folder cannot be read
}

#ifndef _WIN32  // permission bits and another user
// A file that exists but cannot be read is not taken for a missing one and written over.
TEST_F(IniTest, UnreadableFileIsNotReplaced) {
  const std::string before = "[S]\nk=1\n";
  writeFile(file(), before);
  ASSERT_EQ(chmod(file().c_str(), 0200), 0);
  int result = -1;
  if (geteuid() != 0) {
    result = iniPutString("S", "j", "2", file().c_str());
  } else {
    // Root reads every file, so the write is tried as the user nobody.
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(chown(file().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
      _exit(iniPutString("S", "j", "2", file().c_str()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become another user";
    result = WEXITSTATUS(status);
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(chmod(file().c_str(), 0600), 0);
  EXPECT_EQ(readFile(file()), before);
}
#endif

#ifndef _WIN32  // FIFOs and devices in the file system
// What is no regular file is never opened for reading: a FIFO would hold the opening and a
// device never end a read. Reads give the default, writes fail and leave it as it is; a hang
// ends the test program rather than wait for the suite's limit.
TEST_F(IniTest, WhatIsNoRegularFileIsLeftAlone) {
  const struct {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(file().c_str(), 0600); }},
      {"link to /dev/zero", [&] { return symlink("/dev/zero", file().c_str()); }},
      {"folder", [&] { return mkdir(file().c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file());
    ASSERT_EQ(c.make(), 0);
    const std::filesystem::file_type kind = std::filesystem::symlink_status(file()).type();
    alarm(20);
    EXPECT_EQ(getString("S", "k", "dflt", file()), "dflt");
    EXPECT_EQ(iniPutString("S", "k", "v", file().c_str()), 0);
    alarm(0);
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), kind);
  }
  std::filesystem::remove_all(file());
  EXPECT_EQ(entries(), Strings{});
}
#endif

// The names the engine once used for its copies are names like any other now.
TEST_F(IniTest, FormerTemporaryNamesAreLeftAlone) {
  const std::string tilde = path("set.cf~");
  writeFile(tilde, "[S]\nk=1\nj=2\n");
  EXPECT_EQ(iniPutString("S", "k", "22", tilde.c_str()), 1);
  EXPECT_EQ(readFile(tilde), "[S]\nk=22\r\nj=2\n");
  EXPECT_EQ(entries(), Strings{"set.cf~"});

  // The tilde file is now a neighbour of the file being written. A rewrite that used that name for
  // its copy would destroy it, so its contents are checked again at the end.
  writeFile(file(), "[S]\nk=1\n");
  EXPECT_EQ(iniPutString("S", "k", "333", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[S]\nk=333\r\n");
  EXPECT_EQ(readFile(tilde), "[S]\nk=22\r\nj=2\n");
}

// A UTF-8 name is the file's own name, whatever code page the system has, through every
// kind of write.
TEST_F(IniTest, NonAsciiNamesAreTheFilesOwn) {
  const std::string name = path("설정 ünï.cfg");
  EXPECT_EQ(iniPutString("S", "k", "1", name.c_str()), 1);   // a new file
  EXPECT_EQ(iniPutString("S", "k", "22", name.c_str()), 1);  // a copy
  EXPECT_EQ(iniPutString("S", "k", "33", name.c_str()), 1);  // in place
  EXPECT_EQ(getString("S", "k", "dflt", name), "33");
  // The name is looked up again as UTF-8 through the standard library, independently of the
  // engine.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(name)));
  // An empty iterator marks the end, so this counts the folder's entries. One entry means that all
  // three puts reached the same file and left no copy behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

#ifndef _WIN32  // the test's own file calls take no long paths there
// A path longer than the line buffer is written like any other, never cut to another path.
TEST_F(IniTest, LongPathsAreWritten) {
  std::string deep = folder;
  // Three folder names of 200 letters with their slashes make 603 characters, while each single
  // name stays short enough for common file systems. They are made one at a time because mkdir
  // needs the parent to exist.
  for (char part : {'a', 'b', 'c'}) {
    deep += "/" + std::string(200, part);
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::string longName = deep + "/set.cfg";
  // Guards the test itself: with a shorter path it would prove nothing about long ones.
  ASSERT_GT(longName.size(), static_cast<size_t>(INI_BUFFERSIZE));
  writeFile(longName, "[S]\nk=1\n");
  EXPECT_EQ(iniPutString("S", "k", "1", longName.c_str()), 1);   // unchanged
  EXPECT_EQ(iniPutString("S", "k", "22", longName.c_str()), 1);  // a copy
  EXPECT_EQ(readFile(longName), "[S]\nk=22\r\n");
  EXPECT_EQ(iniPutString("S", "j", "1", (deep + "/new.cfg").c_str()), 1);
  // entries takes a path relative to the test folder, so the folder's own name and the slash after
  // it are cut off.
  EXPECT_EQ(entries(deep.substr(folder.size() + 1)), (Strings{"new.cfg", "set.cfg"}));
}
#endif

#ifndef _WIN32  // fork and SIGKILL
// A writer killed at any moment leaves either the old or the new file, never a part of one,
// and a reader never finds the file missing while it is replaced.
TEST_F(IniTest, KilledRewriteLeavesAWholeFile) {
  // The section line and the lines that change already end in CR LF, as the writer leaves them.
  // The file therefore only moves between the two texts below, and anything else that is seen is
  // damage.
  const std::string head = "[A]\n" + numberedLines("a", 30) + "[S]\r\n";
  const std::string tail = "j=2\r\n[T]\n" + numberedLines("t", 30);
  const std::string shortValue = head + "k=1\r\n" + tail;
  const std::string longValue = head + "k=22222\r\n" + tail;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    writeFile(file(), shortValue);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The count is far more than the child can finish before it is killed. The two values differ
      // in length, so each put needs a full rewrite.
      for (int i = 0; i < 1000000; ++i) {
        iniPutString("S", "k", "22222", file().c_str());
        iniPutString("S", "k", "1", file().c_str());
      }
      _exit(0);
    }
    // Readers meanwhile never find the file missing or half written.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 + 3 * round);
    int torn = 0;
    while (std::chrono::steady_clock::now() < until) {
      const std::string seen = readFile(file());
      if (seen != shortValue && seen != longValue) ++torn;
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone makes sure that nothing changes the file while it is
    // checked.
    waitpid(child, &status, 0);
    const std::string after = readFile(file());
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(after == shortValue || after == longValue) << after.size() << " bytes";
    // The folder's entries are not checked in this test, since a killed writer may leave its copy
    // behind. What matters is that the next put still works.
    EXPECT_EQ(iniPutString("S", "k", "333", file().c_str()), 1);  // a left temporary is harmless
    EXPECT_EQ(getString("S", "k", "dflt", file()), "333");
  }
}
#endif

#ifndef _WIN32  // fork
// Two processes put values into one file at once: the same keys, each process its own values
// of changing lengths, so that in-place writes and full rewrites cross. Whichever put lands
// last for a key, the file keeps every section and key once, in place, each line whole, each
// value one that a process put for that very key.
TEST_F(IniTest, TwoProcessesWritingAtOnceKeepEveryLineWhole) {
  constexpr int keyCount = 10;
  constexpr int putsEach = 300;
  const char* const sections[] = {"A", "B"};
  // The section, the key and the value all follow from the put number. Put 37 goes to section B,
  // because 37 is odd, and to key k8, because 37 / 2 is 18. Writer a gives it the value aaa-37,
  // with 1 + 37 % 7 = 3 letters. Twenty puts in a row reach each of the 20 keys once.
  const auto sectionOf = [&](int put) { return sections[put % 2]; };
  const auto keyOf = [](int put) { return "k" + std::to_string(put / 2 % keyCount); };
  const auto valueOf = [](char writer, int put) {
    return std::string(1 + put % 7, writer) + "-" + std::to_string(put);
  };
  std::string seed;
  for (const char* section : sections) {
    seed += "["s + section + "]\r\n";
    for (int k = 0; k < keyCount; ++k) seed += "k" + std::to_string(k) + "=seed\r\n";
  }
  writeFile(file(), seed);

  // Child 0 writes values of the letter a and child 1 of the letter b. A child exits with 0 only
  // if all its puts returned 1, so a put refused because of the other process also fails the test.
  const std::vector<pid_t> children = startTogether(2, [&](int index) {
    const char writer = static_cast<char>('a' + index);
    int written = 0;
    for (int put = 0; put < putsEach; ++put) {
      written += iniPutString(sectionOf(put), keyOf(put).c_str(), valueOf(writer, put).c_str(),
                              file().c_str());
    }
    return written == putsEach ? 0 : 1;
  });
  ASSERT_EQ(children.size(), 2u);
  for (const pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

  const std::string after = readFile(file());
  Strings lines;
  // Cuts the file at each CR LF and steps over those two bytes. Text after the last CR LF would be
  // a broken line and ends the test.
  for (size_t at = 0, end = 0; at < after.size(); at = end + 2) {
    end = after.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
    lines.push_back(after.substr(at, end - at));
  }
  // Two sections of one header and ten keys make 22 lines. A key or section that was lost or
  // doubled changes the count.
  ASSERT_EQ(lines.size(), 2u * (keyCount + 1)) << after;
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(lines[s * (keyCount + 1)], "["s + sections[s] + "]");
    for (int k = 0; k < keyCount; ++k) {
      const std::string& line = lines[s * (keyCount + 1) + 1 + k];
      SCOPED_TRACE(line);
      const std::string start = "k" + std::to_string(k) + "=";
      ASSERT_EQ(line.compare(0, start.size(), start), 0);
      const std::string value = line.substr(start.size());
      // The starting value carries no put number, so there is nothing more to check in it.
      if (value == "seed") continue;
      const size_t dash = value.find('-');
      ASSERT_TRUE(dash != std::string::npos && dash + 1 < value.size());
      // Only digits may follow the dash. This comes before stoi, which throws when it finds no
      // number.
      ASSERT_EQ(value.find_first_not_of("0123456789", dash + 1), std::string::npos);
      const int put = std::stoi(value.substr(dash + 1));
      ASSERT_LT(put, putsEach);
      EXPECT_TRUE(value[0] == 'a' || value[0] == 'b');
      // The value is built again from its letter and its number, so a mix of two writes such as
      // aab-37 is found out. The same number must also lead back to this section and key, which
      // shows a value that landed in the wrong line.
      EXPECT_EQ(value, valueOf(value[0], put));
      EXPECT_STREQ(sectionOf(put), sections[s]);
      EXPECT_EQ(keyOf(put), start.substr(0, start.size() - 1));
    }
  }
  EXPECT_EQ(entries(), Strings{"set.cfg"});
}
#endif

}  // namespace
