// docs/command-line.md shows each program's --help as the Linux build prints
// it, byte for byte, so that the page and the program cannot drift apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

TEST(DocsHelpTextTest, CommandLinePageHoldsEachProgramsHelpText) {
  const std::string page = ReadFile(std::string(KQ_SOURCE_DIR) + "/docs/command-line.md");
  ASSERT_FALSE(page.empty());
  for (const std::string program : {"kqinterface", "kqclient", "kqcard"}) {
    SCOPED_TRACE(program);
    const RunResult help = test::Run(BinaryPath(program), {"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(page.find("```\n" + help.out + "```\n"), std::string::npos)
        << "docs/command-line.md lacks this block:\n"
        << help.out;
  }
}

}  // namespace
}  // namespace kq::test
