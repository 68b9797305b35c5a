// The error raised when a text is not accepted by the XML reader.
#pragma once

#include <string>
#include <string_view>

#include "text/ReasonedError.h"

namespace kq {

// A parse error of TXmlDocument::LoadFromText. what() is the reader's
// message, for example "Missing close tag in element Req"; Reason() says the
// same in Chinese (GBK) for the operation log, the element's name quoted
// safely (QuotedLocal). `element` is the element's name as the reader holds
// it: local (GBK) text.
class XmlError : public ReasonedError {
 public:
  using ReasonedError::ReasonedError;

  // "No root element found in xml"
  static XmlError NoRootElement();
  // "Missing element name"
  static XmlError MissingElementName();
  // "Missing close tag in element <element>"
  static XmlError MissingCloseTag(std::string_view element);
  // "Missing data after "<" in element <element>"
  static XmlError MissingDataAfterOpen(std::string_view element);
  // "Missing ">" in close tag of element <element>"
  static XmlError UnendedCloseTag(std::string_view element);
  // "Incorrect close tag in element <element>"
  static XmlError IncorrectCloseTag(std::string_view element);
};

}  // namespace kq
