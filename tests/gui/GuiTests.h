// The window test classes, run one after another from one main().
#pragma once

namespace kq::gui::test {

int RunErrorBoxTests(int argc, char** argv);
int RunPasswordTests(int argc, char** argv);
int RunMainFormTests(int argc, char** argv);
int RunOptionFormTests(int argc, char** argv);
int RunMemberTestFormTests(int argc, char** argv);
int RunDoorlockTestFormTests(int argc, char** argv);
int RunAboutFormTests(int argc, char** argv);
int RunProgramTests(int argc, char** argv);

}  // namespace kq::gui::test
