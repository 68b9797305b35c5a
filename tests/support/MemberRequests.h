// Member-card requests as the hotel system sends them, their answers, and
// what the server logged: shared by the end-to-end tests of every reader
// backend.
#pragma once

#include <cstdint>
#include <string>

namespace kq::test {

struct MemberAnswer {
  std::string code;     // "200", "500", or "" when nothing was answered
  std::string card_no;  // UTF-8
};

// One element of a DoorResponse, or "?" when absent.
std::string ResponseField(const std::string& reply, const std::string& name);

// A WriteMemberCard or ReadMemberCard line; channel -1 leaves it out.
std::string WriteMemberCardLine(const std::string& card_no, int channel = -1);
std::string ReadMemberCardLine(int channel = -1);

// Sends one request line to 127.0.0.1:port; the answer must end with a zero
// byte and the server must close the connection (checked with EXPECT).
MemberAnswer SendMemberRequest(uint16_t port, const std::string& line);

// Everything logged in the daily log files of `dir` (GBK).
std::string LoggedText(const std::string& dir);
// Whether the log of `dir` holds `utf8` (converted to GBK).
bool Logged(const std::string& dir, const std::string& utf8);

}  // namespace kq::test
