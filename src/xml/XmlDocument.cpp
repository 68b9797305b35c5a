/*
 * Loads a document by having XmlParser read every top-level node, and keeps them only when one of
 * them is an element.
 */
#include "xml/XmlDocument.h"

#include "xml/XmlParser.h"

namespace kq {

void TXmlDocument::LoadFromText(std::string_view text) {
  // Clearing first leaves the document empty when the parser or the root check throws.
  nodes_.clear();
  std::vector<std::unique_ptr<TXmlNode>> nodes = XmlParser(this, text).ReadTopLevel();
  for (const auto& node : nodes) {
    if (node->kind() == XmlNodeKind::kElement) {
      nodes_ = std::move(nodes);
      return;
    }
  }
  throw XmlError::NoRootElement();
}

const TXmlNode* TXmlDocument::RootElement() const {
  for (const auto& node : nodes_) {
    if (node->kind() == XmlNodeKind::kElement) return node.get();
  }
  return nullptr;
}

const TXmlNode* TXmlDocument::Node(int index) const {
  if (index < 0 || index >= NodeCount()) return nullptr;
  return nodes_[static_cast<size_t>(index)].get();
}

}  // namespace kq
