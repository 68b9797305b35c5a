// Door-lock requests as the hotel system sends them and the answer to a card
// issued: shared by the tests of the shared record store.
#pragma once

#include <string>

namespace kq::test {

// The answer to an IssueCard that succeeded with `card_no`, its zero byte
// included.
inline std::string IssuedAnswer(const std::string& card_no) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
         "发卡成功</ResultMessage><CardNo>" +
         card_no + "</CardNo></DoorResponse>" + std::string(1, '\0');
}

// An IssueCard line (without its LF) for the room key "01" + "02" + `room`,
// a new card or a copy, from 2008-05-01 14:00 to 2008-05-03 12:00.
inline std::string IssueCardLine(const std::string& room, bool copy, const std::string& register_id,
                                 const std::string& guest) {
  return "<Req type=\"IssueCard\"><V/><V>" + register_id + "</V><V>01</V><V>02</V><V>" + room +
         "</V><V>" + guest + "</V><V>2008-05-01</V><V>14:00:00</V><V>2008-05-03</V><V>12:00:00" +
         "</V><V>" + (copy ? "1" : "0") + "</V></Req>";
}

}  // namespace kq::test
