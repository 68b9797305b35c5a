// The manual pages of the build (help2man, from each program's --help and
// --version): one per program, naming it and holding its options.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

TEST(ManPagesTest, EachProgramHasAPageNamingItWithItsHelpText) {
#ifndef KQ_MAN_PAGES_BUILT
  GTEST_SKIP() << "help2man was not found when the build was configured";
#else
  struct Page {
    std::string program;
    std::string option;  // an option its --help lists
  };
  const std::vector<Page> pages = {
      {"kqinterface", "data\\-dir"}, {"kqclient", "channel"}, {"kqcard", "uid"}};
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
    // Both forms of an option's value are accepted, and the page says so.
    EXPECT_NE(text.find("may also follow"), std::string::npos) << text;
  }
#endif
}

}  // namespace
}  // namespace kq::test
