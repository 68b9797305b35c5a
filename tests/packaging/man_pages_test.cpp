// The manual pages of the build (help2man, from each program's --help and
// --version, with the sections of packaging/man/PROGRAM.h2m): one per
// program, naming it, holding its options, every usage line in the synopsis,
// and the exit status, files and see-also sections.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ManPagesTest, EachProgramHasAPageNamingItWithItsHelpText) {
#ifndef KQ_MAN_PAGES_BUILT
  GTEST_SKIP() << "help2man was not found when the build was configured";
#else
  struct Page {
    std::string program;
    std::string option;  // an option its --help lists
    size_t usage_lines;  // the synopsis forms of its --help
    bool has_files;      // it reads or writes files of its own
  };
  const std::vector<Page> pages = {{"kqinterface", "data\\-dir", 1, true},
                                   {"kqclient", "channel", 3, false},
                                   {"kqcard", "uid", 2, true}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.program);
    const std::string path = std::string(KQ_BINARY_DIR) + "/man/" + page.program + ".1";
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty()) << path;
    std::string upper = page.program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find(".TH " + upper + " \"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + page.program + " \\- "), std::string::npos) << text;
    EXPECT_NE(text.find(page.program + " " KQ_VERSION), std::string::npos) << text;
    EXPECT_NE(text.find(page.option), std::string::npos) << text;

    // Each usage line its own synopsis form, none folded into the description.
    const size_t synopsis = text.find(".SH SYNOPSIS\n");
    const size_t description = text.find(".SH DESCRIPTION\n");
    ASSERT_NE(synopsis, std::string::npos) << text;
    ASSERT_NE(description, std::string::npos) << text;
    EXPECT_EQ(Count(text.substr(synopsis, description - synopsis), ".B " + page.program + "\n"),
              page.usage_lines)
        << text;

    EXPECT_NE(text.find(".SH \"EXIT STATUS\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(".SH FILES\n") != std::string::npos, page.has_files) << text;
    EXPECT_NE(text.find(".SH \"SEE ALSO\"\n"), std::string::npos) << text;
    for (const Page& other : pages) {
      if (other.program != page.program) {
        EXPECT_NE(text.find(".BR " + other.program + " (1)"), std::string::npos) << text;
      }
    }
    // Both forms of an option's value are accepted, and the page says so.
    EXPECT_NE(text.find("may also follow"), std::string::npos) << text;
  }
#endif
}

}  // namespace
}  // namespace kq::test
