/*
 * Tests IniFile, which reads an INI text into memory, answers ReadString lookups, edits it with
 * WriteString and writes it out with SaveTo or Update. Reading matches names without regard to
 * case, trims blanks, removes one pair of matching quotes and caps values at 2047 bytes without
 * splitting a GBK double-byte character. Writing changes only the affected line or inserts new
 * ones, keeping every other byte and the file's own line ending, and refuses any name or value
 * that would not stay on one line. Saving keeps permissions and symbolic links, creates a missing
 * file, and on failure leaves the old file and no temporary file behind.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// "礭" in GBK: its second byte is "]".
const std::string kBracketChar = "\xB5\x5D";
// "密码" in GBK.
const std::string kPassword = "\xC3\xDC\xC2\xEB";

// Rewrites the same t.ini on each call, so a single TempDir serves every case of a loop.
IniFile ReadText(const TempDir& dir, const std::string& text) {
  WriteFile(dir.File("t.ini"), text);
  return IniFile::Read(dir.File("t.ini"));
}

// Lists bare file names. The save tests use the count to detect a temporary file left behind.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct ReadCase {
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;  // "<default>" when the default must come back
};

TEST(IniFileTest, ReadsValuesWithThePlatformRules) {
  // Only the first section with a given name is searched, so K in a later [s] stays unseen. An
  // empty value comes back as "", not as the default. Both ';' and '#' start a comment, and a
  // leading UTF-8 byte order mark is skipped.
  const std::vector<ReadCase> cases = {
      {"names ignore case", "[sysoption]\nPASSWORD=x\n", "SysOption", "Password", "x"},
      {"blanks around key and value", "[S]\n  Key \t=  a b \t\n", "S", "key", "a b"},
      {"blanks inside brackets", "[ S ]\nK=v\n", "s", "K", "v"},
      {"CR LF line ends", "[S]\r\nK=v\r\n", "S", "K", "v"},
      {"last line without line end", "[S]\nK=v", "S", "K", "v"},
      {"double quotes removed", "[S]\nK=\" 8883\" \n", "S", "K", " 8883"},
      {"single quotes removed", "[S]\nK='x y'\n", "S", "K", "x y"},
      {"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
      {"unlike quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
      {"a lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
      {"quote inside kept", "[S]\nK=a\"b\"\n", "S", "K", "a\"b\""},
      {"empty value is not the default", "[S]\nK=\n", "S", "K", ""},
      {"equals sign in the value", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"first key of a name counts", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"first section of a name counts", "[S]\nA=1\n[s]\nK=2\n", "S", "K", "<default>"},
      {"missing key", "[S]\nA=1\n", "S", "K", "<default>"},
      {"missing section", "[T]\nK=1\n", "S", "K", "<default>"},
      {"key of the next section", "[S]\n[T]\nK=1\n", "S", "K", "<default>"},
      {"key before any section", "K=1\n[S]\n", "S", "K", "<default>"},
      {"commented key", "[S]\n;K=1\n# K=2\n", "S", "K", "<default>"},
      {"line without equals sign", "[S]\nK\n", "S", "K", "<default>"},
      {"prefix of a key name", "[S]\nKey=1\n", "S", "K", "<default>"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
      {"GBK value bytes", "[S]\nK=" + kPassword + "\n", "S", "K", kPassword},
      {"GBK section name with ] byte", "[" + kBracketChar + "]\nK=v\n", kBracketChar, "K", "v"},
      {"empty file", "", "S", "K", "<default>"},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile file = ReadText(dir, c.file);
    // No case's file yields the text "<default>", so getting it back means the lookup found
    // nothing.
    EXPECT_EQ(file.ReadString(c.section, c.key, "<default>"), c.expected);
  }
}

TEST(IniFileTest, CutsLongValuesTo2047BytesNeverInsideACharacter) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // With 2046 bytes followed by a two-byte character, keeping 2047 bytes would keep half of that
  // character. The cut therefore falls before it and leaves 2046 bytes.
  const std::string a2046(2046, 'a');
  const std::vector<Case> cases = {
      {std::string(2047, 'a'), std::string(2047, 'a')},
      {std::string(3000, 'a'), std::string(2047, 'a')},
      {a2046 + kPassword, a2046},                                    // 2046 + 2 would be 2048
      {"'" + std::string(2047, 'b') + "'", std::string(2047, 'b')},  // quotes go first
  };
  TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(ReadText(dir, "[S]\nK=" + c.value + "\n").ReadString("S", "K", ""), c.expected);
  }
}

// A missing file, even one under a missing directory, reads as empty text, so lookups fall back to
// their defaults. Passing a directory as the path is a read failure and throws.
TEST(IniFileTest, MissingFileIsEmptyButUnreadableFileIsAnError) {
  TempDir dir;
  EXPECT_EQ(IniFile::Read(dir.File("absent.ini")).Text(), "");
  EXPECT_EQ(IniFile::Read(dir.File("absent/x.ini")).ReadString("S", "K", "d"), "d");
  EXPECT_THROW(IniFile::Read(dir.path()), std::runtime_error);
}

struct WriteCase {
  const char* name;
  std::string before;
  std::vector<std::vector<std::string>> writes;  // section, key, value
  std::string after;
};

// A new key goes after its section's last key=value line, so trailing comments and blank lines
// stay with the section that follows. A new section is appended at the end, after a line end is
// added to an unterminated last line. New lines use the file's own line ending, as the CR LF case
// shows.
TEST(IniFileTest, WritesKeepEveryOtherLineByteForByte) {
  const std::vector<WriteCase> cases = {
      {"replace in place, keeping the key's spelling and other lines",
       "; settings\n[sysoption]\n  PASSWORD = old  \n\n[Other]\nPassword=x\n",
       {{"SysOption", "Password", "new"}},
       "; settings\n[sysoption]\n  PASSWORD = new\n\n[Other]\nPassword=x\n"},
      {"new key after the last value line, before comments and blank lines",
       "[A]\nx=1\n; about B\n\n[B]\ny=2\n",
       {{"A", "z", "3"}},
       "[A]\nx=1\nz=3\n; about B\n\n[B]\ny=2\n"},
      {"new keys in write order",
       "[A]\n",
       {{"A", "k1", "1"}, {"A", "k2", "2"}},
       "[A]\nk1=1\nk2=2\n"},
      {"new key in a section without keys", "[A]\n\n[B]\n", {{"a", "k", "v"}}, "[A]\nk=v\n\n[B]\n"},
      {"new section at the end of the file",
       "[A]\nx=1\n",
       {{"B", "k", "v"}, {"B", "l", "w"}},
       "[A]\nx=1\n[B]\nk=v\nl=w\n"},
      {"last line without line end", "[A]\nx=1", {{"A", "y", "2"}}, "[A]\nx=1\ny=2\n"},
      {"new section after a last line without line end",
       "[A]\nx=1",
       {{"B", "y", "2"}},
       "[A]\nx=1\n[B]\ny=2\n"},
      {"CR LF file stays CR LF",
       "[A]\r\nx=1\r\n; c\r\n",
       {{"A", "x", "2"}, {"A", "y", "3"}, {"B", "z", "4"}},
       "[A]\r\nx=2\r\ny=3\r\n; c\r\n[B]\r\nz=4\r\n"},
      {"empty file", "", {{"S", "K", "v"}}, "[S]\nK=v\n"},
      {"empty value", "[S]\nK=old\n", {{"S", "K", ""}}, "[S]\nK=\n"},
      {"value with blanks or quotes is quoted",
       "",
       {{"S", "a", " p "}, {"S", "b", "'q'"}, {"S", "c", "a\"b"}},
       "[S]\na=\" p \"\nb=\"'q'\"\nc=a\"b\n"},
      {"GBK bytes kept", "[S]\nK=x\n", {{"S", "K", kPassword}}, "[S]\nK=" + kPassword + "\n"},
      {"only the first section of a name is written",
       "[S]\n[S]\nK=1\n",
       {{"S", "K", "2"}},
       "[S]\nK=2\n[S]\nK=1\n"},
  };
  TempDir dir;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile file = ReadText(dir, c.before);
    // Each write row holds section, key and value, in that order.
    for (const auto& w : c.writes) file.WriteString(w[0], w[1], w[2]);
    EXPECT_EQ(file.Text(), c.after);
  }
}

// Values that start or end with blanks or quotes are written inside double quotes, so reading
// removes exactly that added pair. For example, 'y' is saved as "'y'" and reads back as 'y'. A
// quote inside a value, as in a"b, is left unquoted.
TEST(IniFileTest, WrittenValuesReadBackUnchanged) {
  const std::vector<std::string> values = {"",
                                           "plain",
                                           " lead",
                                           "trail ",
                                           "\tboth\t",
                                           "\"x\"",
                                           "'y'",
                                           "\"",
                                           "'a\"",
                                           "a=b",
                                           ";x",
                                           kPassword,
                                           "  " + kPassword + "  "};
  for (const std::string& value : values) {
    IniFile file;
    file.WriteString("S", "K", value);
    // The second write takes the replace-in-place path, which must quote exactly as the insert
    // path did.
    file.WriteString("S", "K", value);  // once new, once in place
    EXPECT_EQ(file.ReadString("S", "K", "<default>"), value) << file.Text();
  }
}

// Line breaks, NUL bytes, empty names and a section name containing "]" plus a newline must each
// throw invalid_argument. The final comparison shows no refused write changed the text.
TEST(IniFileTest, RefusesNamesAndValuesThatCannotBeOneLine) {
  const std::vector<std::vector<std::string>> writes = {{"S", "K", "a\nInjected=1"},
                                                        {"S", "K", "a\rb"},
                                                        {"S", "K", std::string("a\0b", 3)},
                                                        {"S", "K\n", "v"},
                                                        {"S]\n[T", "K", "v"},
                                                        {"S", "", "v"},
                                                        {"", "K", "v"}};
  IniFile file;
  file.WriteString("S", "K", "old");
  for (const auto& w : writes) {
    EXPECT_THROW(file.WriteString(w[0], w[1], w[2]), std::invalid_argument) << w[2];
  }
  EXPECT_EQ(file.Text(), "[S]\nK=old\n");
}

#ifndef _WIN32  // permission bits and symbolic links
// Update is given the link. The new text must land in the file it points to, the link must remain
// a link, and the 0600 mode and CR LF endings must survive.
TEST(IniFileTest, SaveReplacesTheFileKeepingPermissionsAndLinks) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[S]\r\nK=1\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(symlink(path.c_str(), dir.File("link.ini").c_str()), 0);

  IniFile::Update(dir.File("link.ini"), [](IniFile& file) { file.WriteString("S", "K", "2"); });

  EXPECT_EQ(ReadFile(path), "[S]\r\nK=2\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only Option.ini and link.ini may remain.
  EXPECT_EQ(FilesIn(dir.path()).size(), 2u);  // no temporary file left
}
#endif

// Starting from an empty IniFile, the saved text uses LF line ends.
TEST(IniFileTest, SaveCreatesAMissingFile) {
  TempDir dir;
  IniFile file;
  file.WriteString("S", "K", "v");
  file.SaveTo(dir.File("new.ini"));
  EXPECT_EQ(ReadFile(dir.File("new.ini")), "[S]\nK=v\n");
}

// Each case makes the save impossible in its own way; the old file must
// stay exactly as it was and no temporary file may be left. Tests run as
// root, so read-only means: no write permission bit at all.
TEST(IniFileTest, FailedSaveLeavesTheOldFileIntact) {
  const std::string old_text = "; hand-made\r\n[S]\r\nK=1\r\n";
  struct Case {
    const char* name;
    // restore undoes what prepare changed, in the directory or in the process, so the checks and
    // later cases can read and write again.
    void (*prepare)(const std::string& dir, const std::string& path);
    void (*restore)(const std::string& dir);
  };
  const std::vector<Case> cases = {
      {"read-only file", [](const std::string&, const std::string& p) { chmod(p.c_str(), 0444); },
       [](const std::string&) {}},
#ifndef _WIN32  // Windows has neither read-only directories nor a file size limit
      {"read-only directory",
       [](const std::string& d, const std::string&) { chmod(d.c_str(), 0555); },
       [](const std::string& d) { chmod(d.c_str(), 0755); }},
      {"disk full (file size limit)",
       [](const std::string&, const std::string&) {
         // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
         // test process.
         signal(SIGXFSZ, SIG_IGN);
         // A soft limit of 8 bytes is below the 23 bytes of the new text, so writing it cannot
         // complete. The unlimited hard limit lets restore raise the soft limit again.
         const rlimit limit{8, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       [](const std::string&) {
         const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &limit);
         signal(SIGXFSZ, SIG_DFL);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string sub = dir.File("data");
    // Giving the file its own subdirectory lets the read-only-directory case lock just that
    // directory, and lets FilesIn count only its entries.
    std::filesystem::create_directory(sub);
    const std::string path = sub + "/Option.ini";
    WriteFile(path, old_text);
    c.prepare(sub, path);
    EXPECT_THROW(IniFile::Update(path, [](IniFile& f) { f.WriteString("S", "K", "2"); }),
                 std::runtime_error);
    c.restore(sub);
    EXPECT_EQ(ReadFile(path), old_text);
    // A single entry means no temporary file was left beside Option.ini.
    EXPECT_EQ(FilesIn(sub).size(), 1u);
  }
}

// SaveTo does not create missing directories: it throws and leaves none behind.
TEST(IniFileTest, SaveIntoAMissingDirectoryFails) {
  TempDir dir;
  IniFile file;
  file.WriteString("S", "K", "v");
  EXPECT_THROW(file.SaveTo(dir.File("absent/Option.ini")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir.File("absent")));
}

}  // namespace
}  // namespace kq
