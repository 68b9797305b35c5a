/*
 * Builds each parse error from an English message and a matching GBK reason. The element name goes
 * into the message raw, and into the reason through QuotedLocal.
 */
#include "xml/XmlError.h"

namespace kq {

namespace {

// The reason "XML 元素 <element> <what>" with the name quoted safely.
LocalText ElementReason(std::string_view element, std::string_view what) {
  // Every suffix starts with its own space, so the quoted name stays set apart from the words that
  // follow it.
  return LocalFromUtf8("XML 元素 ") + QuotedLocal(element) + LocalFromUtf8(what);
}

}  // namespace

XmlError XmlError::NoRootElement() {
  return XmlError("No root element found in xml", LocalFromUtf8("XML 中没有根元素"));
}

XmlError XmlError::MissingElementName() {
  return XmlError("Missing element name", LocalFromUtf8("XML 元素缺少名称"));
}

XmlError XmlError::MissingCloseTag(std::string_view element) {
  // The name is kept in what() as the GBK bytes the reader holds.
  return XmlError("Missing close tag in element " + std::string(element),
                  ElementReason(element, " 缺少结束标记"));
}

XmlError XmlError::MissingDataAfterOpen(std::string_view element) {
  return XmlError("Missing data after \"<\" in element " + std::string(element),
                  ElementReason(element, " 中 \"<\" 之后缺少内容"));
}

XmlError XmlError::UnendedCloseTag(std::string_view element) {
  return XmlError("Missing \">\" in close tag of element " + std::string(element),
                  ElementReason(element, " 的结束标记缺少 \">\""));
}

XmlError XmlError::IncorrectCloseTag(std::string_view element) {
  return XmlError("Incorrect close tag in element " + std::string(element),
                  ElementReason(element, " 的结束标记不匹配"));
}

}  // namespace kq
