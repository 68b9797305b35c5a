// The window test classes: the one list of them. gui_tests runs every class,
// or the one named by its first argument; tests/CMakeLists.txt reads the X()
// lines below and registers one ctest entry per class. Each class's file
// defines Run<Class>s(argc, argv), which runs it with QTest::qExec.
#pragma once

#define KQ_GUI_TEST_CLASSES(X) \
  X(ErrorBoxTest)              \
  X(PasswordTest)              \
  X(MainFormTest)              \
  X(TerminationSignalsTest)    \
  X(OptionFormTest)            \
  X(MemberTestFormTest)        \
  X(DoorlockTestFormTest)      \
  X(AboutFormTest)             \
  X(ProgramTest)

namespace kq::gui::test {

#define KQ_DECLARE_GUI_TEST_CLASS(name) int Run##name##s(int argc, char** argv);
KQ_GUI_TEST_CLASSES(KQ_DECLARE_GUI_TEST_CLASS)
#undef KQ_DECLARE_GUI_TEST_CLASS

}  // namespace kq::gui::test
