// Saves the reader settings of one Option.ini again and again, switching
// between two versions, and prints "saved N" after each save: the fault
// tests kill it at random points of a save.
#include <cstdio>
#include <exception>

#include "platform/Console.h"
#include "settings/Option.h"

int main(int argc, char** argv) {
  kq::platform::UseUtf8Output();  // "\n" line ends on Windows too
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_saver OPTION_INI\n");
    return 2;
  }
  try {
    for (long n = 1;; ++n) {
      kq::TOption option(argv[1]);
      option.Load();
      option.PortName.Set(n % 2 == 0 ? "USB2" : "COM3");
      option.Sector.Set(n % 2 == 0 ? 6 : 9);
      option.Save();
      std::printf("saved %ld\n", n);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
