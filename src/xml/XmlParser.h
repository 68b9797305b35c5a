// The reader behind TXmlDocument::LoadFromText.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlNode.h"

namespace kq {

// Parses one 8-bit text into nodes for `document`. One parser reads one text
// once; it keeps a view of `text`, which must outlive it. Elements and DOCTYPE
// internal subsets are read with an explicit stack, not recursion, so nesting
// depth is bounded only by memory.
class XmlParser {
 public:
  XmlParser(const TXmlDocument* document, std::string_view text);

  // Reads nodes until the end of the text and returns the non-empty ones.
  // Throws XmlError on malformed elements.
  std::vector<std::unique_ptr<TXmlNode>> ReadTopLevel();

 private:
  // An element whose content, or a DOCTYPE whose internal subset, is being read.
  struct Frame {
    TXmlNode* node;
    size_t run_start;       // start of the current text run; npos before it starts
    bool cr_seen;           // a CR in this element's text since its last child began
    bool has_leading_text;  // the text before any child is already the value
  };

  // Reads one node with everything inside it.
  std::unique_ptr<TXmlNode> ReadNode(const TXmlNode* parent);
  // Reads one node's tag; `*opens` tells whether content or a subset follows.
  std::unique_ptr<TXmlNode> ReadTag(const TXmlNode* parent, bool* opens);
  // Moves to the next child tag of an element (true) or past its close tag
  // (false).
  bool NextContentTag(Frame& frame);
  // Moves to the next node of an internal subset (true) or past its end (false).
  bool NextSubsetNode();
  void EndTextRun(Frame& frame, size_t end);
  static void FinishElement(const Frame& frame);

  void ReadElementTag(TXmlNode& node, bool* opens);
  void ReadDeclarationTag(TXmlNode& node, std::string_view end);
  void ReadDtdTag(TXmlNode& node);
  void ReadDocTypeTag(TXmlNode& node, bool* opens);
  void ReadRawTag(TXmlNode& node, std::string_view end);

  void SkipBlanks();
  // The first position from pos_ where `end` begins outside quoted stretches,
  // or npos. With `alternative`, that byte also ends the search.
  size_t FindOutsideQuotes(std::string_view end, int alternative = -1) const;

  const TXmlDocument* document_;
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace kq
