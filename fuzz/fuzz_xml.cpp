// The XML reader as a request reaches it: the line's bytes decoded from UTF-8,
// converted to local text and loaded, then every read a request handler makes
// (the root's "type", children by position as text, integers and date-times,
// the copy flag). The same bytes are also loaded as they stand, as 8-bit
// local text, and the whole tree is walked.
//
// Checks beyond the sanitizers: a failed load leaves the document empty, a
// successful one has a root element, and IntegerValue and IntegerValueOr
// agree.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "net/XmlRequest.h"
#include "text/DateTime.h"
#include "text/TextConversion.h"
#include "xml/XmlDocument.h"
#include "xml/XmlError.h"

namespace kq::fuzz {
namespace {

std::string_view g_input;

void CheckInteger(const TXmlNode& node) {
  const int32_t fallback = node.IntegerValueOr(-7);
  try {
    if (node.IntegerValue() != fallback) Fail("IntegerValue and IntegerValueOr differ", g_input);
  } catch (const std::runtime_error&) {
    if (fallback != -7) Fail("IntegerValue throws where IntegerValueOr finds a value", g_input);
  }
}

// The attribute name of a raw entry: the bytes before "=" (the whole entry
// when it has none).
std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Every node of the tree, without recursion: names, values, references,
// integers and attributes as the handlers would read them.
void WalkTree(const TXmlDocument& document) {
  std::vector<const TXmlNode*> pending;
  for (const auto& node : document.nodes()) pending.push_back(node.get());
  while (!pending.empty()) {
    const TXmlNode* node = pending.back();
    pending.pop_back();
    if (node->document() != &document) Fail("a node points to another document", g_input);
    node->TextValue();
    CheckInteger(*node);
    node->IsEmpty();
    for (const std::string& entry : node->attributes()) node->AttributeValue(EntryName(entry));
    for (const auto& child : node->children()) {
      if (child->parent() != node) Fail("a child points to another parent", g_input);
      pending.push_back(child.get());
    }
  }
}

// The loads of the member and door-lock handlers, each stopping where the
// handler would stop (a missing child, an integer or date-time that does not
// convert).
void HandlerReads(const TXmlNode& root) {
  // WriteMemberCard: children 1, 0, 2, 3, 4 as text, 5 as an optional integer.
  try {
    RequiredChild(root, 1).TextValue();
    RequiredChild(root, 0).TextValue();
    for (int i = 2; i <= 4; ++i) RequiredChild(root, i).TextValue();
    if (const TXmlNode* channel = root.Child(5)) channel->IntegerValueOr(-1);
  } catch (const std::runtime_error&) {
  }
  // ReadMemberCard: child 1 as an integer, 2 as an optional integer.
  try {
    RequiredChild(root, 1).IntegerValue();
    if (const TXmlNode* channel = root.Child(2)) channel->IntegerValueOr(-1);
  } catch (const std::runtime_error&) {
  }
  // IssueCard: children 1..5 as text, two date-times, the copy flag.
  try {
    for (int i = 1; i <= 5; ++i) RequiredChild(root, i).TextValue();
    for (int date = 6; date <= 8; date += 2) {
      const TDateTime value = StrToDateTime(RequiredChild(root, date).TextValue() + " " +
                                            RequiredChild(root, date + 1).TextValue());
      FormatDateTime(value.AddMinutes(-1440));
    }
    CopyFlagValue(RequiredChild(root, 10).TextValue());
  } catch (const std::runtime_error&) {
  }
}

void LoadAsRequest(std::string_view bytes) {
  std::string line;
  if (!RequestLine(bytes, &line)) return;
  try {
    const TRequestDocument document(nullptr, Utf8View(line));
    document.Type();
    HandlerReads(document.Root());
  } catch (const XmlError&) {
  }
}

void LoadAsLocalText(std::string_view bytes) {
  TXmlDocument document;
  try {
    document.LoadFromText(bytes);
  } catch (const XmlError&) {
    if (document.NodeCount() != 0 || document.RootElement() != nullptr) {
      Fail("a failed load left nodes behind", bytes);
    }
    return;
  }
  if (document.RootElement() == nullptr) Fail("a successful load has no root element", bytes);
  WalkTree(document);
  HandlerReads(*document.RootElement());
}

}  // namespace
}  // namespace kq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kq::fuzz::g_input = bytes;
  kq::fuzz::LoadAsRequest(bytes);
  kq::fuzz::LoadAsLocalText(bytes);
  return 0;
}
