// gui_tests: the operator window's tests, driving the real widgets (offscreen
// when QT_QPA_PLATFORM=offscreen).
#include <QApplication>

#include "GuiTests.h"
#include "gui/GuiSetup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kq::gui::SetUpApplication();
  using namespace kq::gui::test;
  int failures = 0;
  for (auto run :
       {RunErrorBoxTests, RunPasswordTests, RunMainFormTests, RunOptionFormTests,
        RunMemberTestFormTests, RunDoorlockTestFormTests, RunAboutFormTests, RunProgramTests}) {
    failures += run(argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
