/*
 * Reads the simulated encoder's files in a data directory: the start-time field of each journal
 * line, and extra files whose names extend SimDoorlock.ini.
 */
#include "support/SimEncoderFiles.h"

#include "support/TestSupport.h"

namespace kq::test {

std::vector<std::string> SimEncoderStartTimes(const std::string& data_dir) {
  std::vector<std::string> times;
  const std::string journal = ReadFile(data_dir + "/SimDoorlockCards.txt");
  size_t line = journal.find('\n');  // after the header
  while (line != std::string::npos && line + 1 < journal.size()) {
    const size_t end = journal.find('\n', line + 1);
    std::vector<std::string> fields;
    size_t begin = line + 1;
    // Only fields followed by a tab before the line's end are collected, so the text after a
    // line's last tab is not.
    for (size_t tab; (tab = journal.find('\t', begin)) < end; begin = tab + 1) {
      fields.push_back(journal.substr(begin, tab - begin));
    }
    // Index 3 is the fourth field; a shorter line yields "?".
    times.push_back(fields.size() > 3 ? fields[3] : "?");
    line = end;
  }
  return times;
}

std::vector<std::string> SimEncoderStateLeftovers(const std::string& data_dir) {
  std::vector<std::string> names;
  for (const std::string& name : DirectoryEntries(data_dir)) {
    if (name.starts_with("SimDoorlock.ini") && name != "SimDoorlock.ini") names.push_back(name);
  }
  return names;
}

}  // namespace kq::test
