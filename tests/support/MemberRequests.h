// Member-card requests as the hotel system sends them, their answers, what
// the server logged, and the blocks a member card holds: shared by the tests
// of the card device and of every reader backend.
#pragma once

#include <cstdint>
#include <string>

#include "reader/MifareCardFile.h"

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

// The data block holding `card_no`: its bytes, then zeros (16 bytes at most).
MifareCardFile::Block CardNumberBlock(const std::string& card_no);

// The sector trailer a first alliance write leaves in block 47: the system
// key A3C95E17B04D, access bytes FF078069, the system key again.
MifareCardFile::Block AllianceTrailerBlock();

}  // namespace kq::test
