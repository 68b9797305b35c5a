// gui_tests: the operator window's tests, driving the real widgets, on the
// platform QT_QPA_PLATFORM names (kTestPlatform when it names none: offscreen
// on Linux; QT_QPA_PLATFORM=xcb shows them on the display).
//
// Usage: gui_tests [CLASS [QtTest arguments]]. Without CLASS every class of
// GuiTests.h runs, one after another; with it only that class, with the
// arguments after it (for example a test function's name). Exit code 0 when
// every test passed, 1 when some failed, 2 for an unknown class.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <vector>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/GuiSetup.h"
#include "platform/StopRequests.h"

namespace {

struct TestClass {
  const char* name;
  int (*run)(int argc, char** argv);
};

#define KQ_GUI_TEST_CLASS_ENTRY(name) {#name, kq::gui::test::Run##name##s},
constexpr TestClass kTestClasses[] = {KQ_GUI_TEST_CLASSES(KQ_GUI_TEST_CLASS_ENTRY)};
#undef KQ_GUI_TEST_CLASS_ENTRY

}  // namespace

int main(int argc, char** argv) {
  kq::platform::BlockStopSignals();  // as kqinterface does, before any thread
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", kq::gui::test::kTestPlatform);
  }
  QApplication application(argc, argv);  // takes the Qt options out of argv
  kq::gui::SetUpApplication();
  std::vector<char*> args(argv, argv + argc);
  const char* only = nullptr;
  if (args.size() > 1 && args[1][0] != '-') {
    only = args[1];
    args.erase(args.begin() + 1);
  }
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  int failures = 0;
  bool found = false;
  for (const TestClass& test_class : kTestClasses) {
    if (only != nullptr && std::strcmp(only, test_class.name) != 0) continue;
    found = true;
    failures += test_class.run(count, args.data());
  }
  if (!found) {
    std::fprintf(stderr, "gui_tests: no test class %s; the classes are:", only);
    for (const TestClass& test_class : kTestClasses) std::fprintf(stderr, " %s", test_class.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
