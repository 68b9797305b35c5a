// The XML reader's document: parses one 8-bit text into a tree of nodes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "xml/XmlError.h"
#include "xml/XmlNode.h"

namespace kq {

// A parsed XML document: the ordered list of top-level nodes. Comments become
// nodes; references stay raw until read through TextValue or AttributeValue;
// several top-level elements, a misplaced declaration or a DOCTYPE after the
// root are accepted without complaint. The encoding named in a declaration is
// ignored and a byte order mark is kept as bytes.
//
// Not thread-safe while loading; once loaded, reading from several threads is
// safe. Not copyable: nodes point back to their document.
class TXmlDocument {
 public:
  TXmlDocument() = default;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Replaces all top-level nodes with those parsed from `text` (8-bit local
  // text). Throws XmlError with the reader's message when the text is not
  // accepted, "No root element found in xml" when no top-level node is an
  // element; the document is then left empty. Nesting depth is limited only by
  // memory: parsing and freeing use no recursion.
  void LoadFromText(std::string_view text);

  // The first top-level element, or null (never null after a successful load).
  const TXmlNode* RootElement() const;

  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  // The top-level node at 0-based `index`, or null when out of range.
  const TXmlNode* Node(int index) const;
  const std::vector<std::unique_ptr<TXmlNode>>& nodes() const { return nodes_; }

 private:
  std::vector<std::unique_ptr<TXmlNode>> nodes_;
};

}  // namespace kq
