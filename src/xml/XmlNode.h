// A node of a parsed XML document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kq {

class TXmlDocument;

// The kinds of node the reader produces, in this fixed order.
enum class XmlNodeKind {
  kElement,
  kComment,
  kCData,
  kDeclaration,
  kStyleSheet,
  kDocType,
  kDtdElement,
  kDtdAttList,
  kDtdEntity,
  kDtdNotation,
  kExclam,
  kInstruction,
  kCharData,
};

// One node of a TXmlDocument. Names, values and attribute entries are 8-bit
// bytes exactly as they stood in the loaded text; nothing is decoded until
// TextValue or AttributeValue is called.
//
// Nodes are built only by the reader and are read-only afterwards. A node
// owns its children; the document owns the top-level nodes. Reading a node
// from several threads at once is safe.
class TXmlNode {
 public:
  TXmlNode(const TXmlDocument* document, const TXmlNode* parent, XmlNodeKind kind);
  ~TXmlNode();  // frees the whole subtree without deep recursion
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  const TXmlDocument* document() const { return document_; }
  const TXmlNode* parent() const { return parent_; }  // null for a top-level node
  XmlNodeKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  // Where value() stands in the loaded text when it is one stretch of it (an
  // element's leading text, character data, a comment, CDATA and the other
  // raw tags): value() == text.substr(value_offset(), value().size()).
  // kNoOffset for the other kinds and for an empty value.
  static constexpr size_t kNoOffset = static_cast<size_t>(-1);
  size_t value_offset() const { return value_offset_; }
  // Raw entries as written in the tag: name, "=", value with its quotes.
  const std::vector<std::string>& attributes() const { return attributes_; }
  const std::vector<std::unique_ptr<TXmlNode>>& children() const { return children_; }

  int ChildCount() const { return static_cast<int>(children_.size()); }
  // The child at 0-based `index`, or null when `index` is out of range.
  const TXmlNode* Child(int index) const;

  // The value of the first attribute entry whose name equals `name` without
  // regard to case, unquoted (a doubled quote inside stands for one) and with
  // references resolved. Empty when there is no such attribute. An opening
  // quote that is never closed takes the rest of the entry.
  std::string AttributeValue(std::string_view name) const;

  // The value with references resolved (ResolveReferences).
  std::string TextValue() const;

  // The raw value as a signed 32-bit integer (ParseInteger). Throws
  // ReasonedError "'<value>' is not a valid integer value" otherwise (its
  // reason: "'<value>' 不是有效的整数").
  int32_t IntegerValue() const;

  // The raw value as a signed 32-bit integer, or `default_value`.
  int32_t IntegerValueOr(int32_t default_value) const;

  // True when the node has no name, no value, no attributes and no children.
  bool IsEmpty() const;

 private:
  friend class XmlParser;

  const TXmlDocument* document_;
  const TXmlNode* parent_;
  XmlNodeKind kind_;
  std::string name_;
  std::string value_;
  size_t value_offset_ = kNoOffset;
  std::vector<std::string> attributes_;
  std::vector<std::unique_ptr<TXmlNode>> children_;
};

}  // namespace kq
