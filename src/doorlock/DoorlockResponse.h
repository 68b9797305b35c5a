// The response record of a door-lock request and its DoorResponse document.
#pragma once

#include <cstdint>
#include <string>

#include "text/LocalText.h"

namespace kq::doorlock {

// Three text fields in the local 8-bit code page (GBK) and the card number,
// all empty or zero when created; the one the server writes itself,
// ResultMessage, typed so. A plain record owned by one request.
class TResponse {
 public:
  std::string RequestID;  // never set: always empty
  std::string ResultCode;
  LocalText ResultMessage;
  int64_t CardNo = 0;

  // "<DoorResponse><RequestID>..</RequestID><ResultCode>..</ResultCode>
  // <ResultMessage>..</ResultMessage><CardNo>..</CardNo></DoorResponse>" as
  // one line with no whitespace, CardNo in decimal ("-" for a negative
  // number, "0" for zero). Values are escaped (EscapeXmlText) so that the
  // document stays well-formed. In local text: the handler's
  // SendFramedResponse converts it to UTF-8.
  LocalText ToXml() const;
};

}  // namespace kq::doorlock
