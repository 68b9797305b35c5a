// What the simulated door-lock encoder (--device sim) keeps in a data
// directory, as the tests of door-lock processes read it.
#pragma once

#include <string>
#include <vector>

namespace kq::test {

// The start time written on each card the encoder issued, in issue order,
// from its journal SimDoorlockCards.txt ("?" for a line without that field).
std::vector<std::string> SimEncoderStartTimes(const std::string& data_dir);

// The names in `data_dir` that begin "SimDoorlock.ini" other than the state
// file itself: what an interrupted save of the state left behind.
std::vector<std::string> SimEncoderStateLeftovers(const std::string& data_dir);

}  // namespace kq::test
