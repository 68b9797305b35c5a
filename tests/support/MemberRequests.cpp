/*
 * Builds member-card request lines, sends them and picks fields out of the answers, searches the
 * daily .LOG files, and builds card blocks for the simulated reader.
 */
#include "support/MemberRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {

std::string ResponseField(const std::string& reply, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = reply.find(open);
  const size_t end = reply.find("</" + name + ">");
  if (start == std::string::npos || end == std::string::npos) return "?";
  // Returns the text between the first opening tag and the first closing tag. For
  // "<CardNo>12</CardNo>", start is 0, the opening tag is 8 long and end is 10, so substr(8, 2)
  // gives "12".
  return reply.substr(start + open.size(), end - start - open.size());
}

std::string WriteMemberCardLine(const std::string& card_no, int channel) {
  return "<Req type=\"WriteMemberCard\"><V>0</V><V>" + card_no + "</V><V/><V/><V/>" +
         (channel == -1 ? "" : "<V>" + std::to_string(channel) + "</V>") + "</Req>";
}

std::string ReadMemberCardLine(int channel) {
  return "<Req type=\"ReadMemberCard\"><V>0</V><V>0</V>" +
         (channel == -1 ? "" : "<V>" + std::to_string(channel) + "</V>") + "</Req>";
}

MemberAnswer SendMemberRequest(uint16_t port, const std::string& line) {
  const Reply reply = Request(port, line);
  EXPECT_TRUE(reply.closed);
  // No bytes back means nothing was answered, so both fields stay empty.
  if (reply.bytes.empty()) return {};
  EXPECT_EQ(reply.bytes.back(), '\0');
  return {ResponseField(reply.bytes, "ResultCode"), ResponseField(reply.bytes, "CardNo")};
}

std::string LoggedText(const std::string& dir) {
  std::string text;
  for (const std::string& name : DirectoryEntries(dir)) {
    // Requiring a size above 4 leaves out a name that is only ".LOG".
    if (name.size() > 4 && name.ends_with(".LOG")) text += ReadFile(dir + "/" + name);
  }
  return text;
}

bool Logged(const std::string& dir, const std::string& utf8) {
  // The needle is converted because the log files hold text in the local encoding, not UTF-8.
  return LoggedText(dir).find(Utf8ToLocal(utf8)) != std::string::npos;
}

MifareCardFile::Block CardNumberBlock(const std::string& card_no) {
  MifareCardFile::Block block{};
  // A longer number is cut to the block size; the value-initialised block supplies the zero tail.
  std::memcpy(block.data(), card_no.data(), std::min(card_no.size(), block.size()));
  return block;
}

MifareCardFile::Block AllianceTrailerBlock() {
  return {0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D, 0xFF, 0x07,
          0x80, 0x69, 0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D};
}

}  // namespace kq::test
