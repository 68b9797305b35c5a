// The response record of a member request and its DoorResponse document.
#pragma once

#include <string>

#include "text/LocalText.h"

namespace kq {

// Eight text fields in the local 8-bit code page (GBK), all empty when
// created; the one the server writes itself, ResultMessage, typed so. A plain record: not
// synchronised, owned by one request.
class TResponse {
 public:
  std::string RequestID;  // never set: always empty
  std::string ResultCode;
  LocalText ResultMessage;
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;

  // The DoorResponse document in local text: one line, no declaration, no
  // whitespace between elements, Password last, an empty field as a start tag
  // followed by its end tag. Values are escaped (EscapeXmlText) so that the
  // document stays well-formed; a value without "&", "<", ">" or control
  // characters goes in byte for byte. The handler's SendFramedResponse
  // converts it to UTF-8.
  LocalText ToXml() const;
};

}  // namespace kq
