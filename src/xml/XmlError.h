// The error raised when a text is not accepted by the XML reader.
#pragma once

#include <stdexcept>
#include <string>

namespace kq {

// A parse error of TXmlDocument::LoadFromText; what() is the message, for
// example "Missing close tag in element Req".
class XmlError : public std::runtime_error {
 public:
  explicit XmlError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kq
