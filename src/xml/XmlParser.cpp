/*
 * Turns one 8-bit XML text into a tree of TXmlNode objects, moving a single cursor, pos_, forward
 * through text_. ReadTopLevel calls ReadNode until the text ends. ReadNode reads one tag with
 * ReadTag, which picks the tag kind by its start string and hands off to a reader for that kind.
 * When the tag opens element content or a DOCTYPE internal subset, ReadNode walks the nested nodes
 * with an explicit stack of Frames: NextContentTag gathers the text runs between tags, EndTextRun
 * turns each non-blank run into a value or a character-data child, and FinishElement trims
 * trailing line breaks once the element closes. Tag ends are found by FindOutsideQuotes, and
 * attribute text is cut up by SplitPieces.
 */
#include "xml/XmlParser.h"

#include "text/LocalCase.h"
#include "xml/XmlError.h"

namespace kq {

namespace {

// Shares npos, so positions returned by std::string_view::find compare directly against it;
// Frame::run_start also uses it to mean "no run yet".
constexpr size_t kNone = std::string_view::npos;

// IsBlank takes only the four XML blank bytes; IsControlOrSpace is wider (every unsigned byte up
// to 32) and decides whether a text run holds anything and what is cut from a close-tag name.
bool IsBlank(char byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }
bool IsQuote(char byte) { return byte == '"' || byte == '\''; }
bool IsControlOrSpace(char byte) { return static_cast<unsigned char>(byte) <= 32; }

// Strips every byte the predicate accepts from both ends; input made only of such bytes gives an
// empty view.
template <typename Predicate>
std::string_view Trim(std::string_view text, Predicate trimmed) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) { return Trim(text, IsBlank); }

// The tag kinds, recognised by the longest start string matching the input.
struct TagKind {
  std::string_view start;
  std::string_view end;
  XmlNodeKind kind;
};

// Order does not choose the kind, because MatchTagKind keeps the longest matching start: for
// "<?xml-stylesheet ..." the 16-byte start beats "<?xml" (5) and "<?" (2). The plain "<" entry
// must stay last, since MatchTagKind starts from it as the default.
constexpr TagKind kTagKinds[] = {
    {"<![CDATA[", "]]>", XmlNodeKind::kCData},
    {"<!DOCTYPE", ">", XmlNodeKind::kDocType},
    {"<!ELEMENT", ">", XmlNodeKind::kDtdElement},
    {"<!ATTLIST", ">", XmlNodeKind::kDtdAttList},
    {"<!ENTITY", ">", XmlNodeKind::kDtdEntity},
    {"<!NOTATION", ">", XmlNodeKind::kDtdNotation},
    {"<?xml-stylesheet", "?>", XmlNodeKind::kStyleSheet},
    {"<?xml", "?>", XmlNodeKind::kDeclaration},
    {"<!--", "-->", XmlNodeKind::kComment},
    {"<!", ">", XmlNodeKind::kExclam},
    {"<?", "?>", XmlNodeKind::kInstruction},
    {"<", ">", XmlNodeKind::kElement},
};

const TagKind& MatchTagKind(std::string_view input) {
  // The default for any "<" not followed by "!" or "?", and for a lone "<" at the end of the text;
  // for example "<!-- x" then picks "<!--" (4 bytes) over "<!" (2).
  const TagKind* best = &kTagKinds[std::size(kTagKinds) - 1];
  if (input.size() < 2 || (input[1] != '!' && input[1] != '?'))
    return *best;  // only "<!" and "<?" start other kinds
  for (const TagKind& tag : kTagKinds) {
    if (input.starts_with(tag.start) && tag.start.size() > best->start.size()) best = &tag;
  }
  return *best;
}

// Splits tag text into pieces at blanks outside quoted stretches, then joins
// a piece beginning with "=" to the one before it, and a piece beginning with
// a quote to the one before it when that one contains "=". So `type="a b"`,
// `type = "a b"` and `type= 'a b'` each give one piece.
std::vector<std::string> SplitPieces(std::string_view text) {
  text = TrimBlanks(text);
  std::vector<std::string> pieces;
  // Both joins depend only on the pieces as split (the second on a piece
  // after the first join), so they can be applied in one forward pass; the
  // result is the same as walking back from the last piece.
  bool previous_has_equals = false;  // the previous piece after the "=" join
  // Trace for `a = "x y"`: the split gives "a", "=" and "\"x y\"". The "=" piece joins to give
  // "a=" and sets the flag, so the quoted piece joins too, giving one piece, `a="x y"`. A leading
  // "=" with nothing before it stays its own piece.
  const auto add = [&](std::string_view piece) {
    // front() is safe because add only ever gets non-empty pieces: a piece starts at a non-blank
    // byte.
    if (!pieces.empty() && piece.front() == '=') {
      pieces.back().append(piece);
      previous_has_equals = true;
      return;
    }
    // Taken before any append, so the flag passed on to the next piece describes this piece as it
    // was split.
    const bool has_equals = piece.find('=') != std::string_view::npos;
    if (!pieces.empty() && IsQuote(piece.front()) && previous_has_equals) {
      pieces.back().append(piece);
    } else {
      pieces.emplace_back(piece);
    }
    previous_has_equals = has_equals;
  };
  // start marks the first byte of the current piece. quote holds the open quote byte, so blanks
  // inside it do not split; an unclosed quote makes the rest of the text one piece.
  size_t start = kNone;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (quote != 0) {
      if (byte == quote) quote = 0;
    } else if (IsBlank(byte)) {
      if (start != kNone) add(text.substr(start, i - start));
      start = kNone;
      continue;
    } else if (IsQuote(byte)) {
      quote = byte;
    }
    // Reached by ordinary bytes, quote openers and bytes inside quotes alike, so the first of any
    // of these begins the piece.
    if (start == kNone) start = i;
  }
  // The last piece has no blank after it, because the text was trimmed.
  if (start != kNone) add(text.substr(start));
  return pieces;
}

// Joins pieces from index first onward; for example {"a","b","c"} with first 1 and " " gives "b
// c", and a first at or past the end gives "".
std::string Join(const std::vector<std::string>& pieces, size_t first, std::string_view separator) {
  std::string result;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) result.append(separator);
    result.append(pieces[i]);
  }
  return result;
}

// Only CR, LF and space are cut, and only from the end; tabs stay.
void TrimTrailingLineBreaks(std::string& value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.pop_back();
  }
}

}  // namespace

XmlParser::XmlParser(const TXmlDocument* document, std::string_view text)
    : document_(document), text_(text) {}

// Each ReadNode call consumes at least one byte or reaches the end, so the loop ends. Nodes
// reporting IsEmpty, such as those left by trailing blanks or stray bytes, are not kept.
std::vector<std::unique_ptr<TXmlNode>> XmlParser::ReadTopLevel() {
  std::vector<std::unique_ptr<TXmlNode>> nodes;
  while (pos_ < text_.size()) {
    std::unique_ptr<TXmlNode> node = ReadNode(nullptr);
    if (!node->IsEmpty()) nodes.push_back(std::move(node));
  }
  return nodes;
}

std::unique_ptr<TXmlNode> XmlParser::ReadNode(const TXmlNode* parent) {
  bool opens = false;
  std::unique_ptr<TXmlNode> node = ReadTag(parent, &opens);
  if (!opens) return node;

  std::vector<Frame> stack;
  stack.push_back(Frame{node.get(), kNone, false, false});
  while (!stack.empty()) {
    // This reference into the stack is valid only until the next push_back, which may reallocate
    // the vector.
    Frame& frame = stack.back();
    TXmlNode* const owner = frame.node;
    // A DOCTYPE frame reads subset declarations and has no text runs. An element frame goes
    // through NextContentTag, whose false result means the close tag has already been consumed.
    if (owner->kind_ == XmlNodeKind::kDocType) {
      if (!NextSubsetNode()) {
        stack.pop_back();
        continue;
      }
    } else if (!NextContentTag(frame)) {
      FinishElement(frame);
      stack.pop_back();
      continue;
    }
    bool child_opens = false;
    std::unique_ptr<TXmlNode> child = ReadTag(owner, &child_opens);
    // Stray bytes in an internal subset give empty nodes; they are dropped.
    if (owner->kind_ == XmlNodeKind::kDocType && child->IsEmpty()) continue;
    // The child is owned by the tree before its frame is pushed. Only the top frame is worked, so
    // a child's content is read completely before its parent continues, which matches document
    // order.
    TXmlNode* const added = owner->children_.emplace_back(std::move(child)).get();
    if (child_opens) stack.push_back(Frame{added, kNone, false, false});  // `frame` is stale now
  }
  return node;
}

bool XmlParser::NextContentTag(Frame& frame) {
  const std::string& name = frame.node->name_;
  // A run starts where the last child ended, or just after the open tag, and is kept across calls
  // until a child begins.
  if (frame.run_start == kNone) frame.run_start = pos_;
  const size_t open = text_.find('<', pos_);
  // No "<" left means the element never closes; the error names the open element.
  if (open == kNone) throw XmlError::MissingCloseTag(name);
  if (!frame.cr_seen && text_.substr(pos_, open - pos_).find('\r') != kNone) {
    frame.cr_seen = true;
  }
  // Blanks are allowed between "<" and "/", so "< /a>" is still a close tag.
  pos_ = open + 1;
  SkipBlanks();
  if (pos_ >= text_.size()) throw XmlError::MissingDataAfterOpen(name);
  if (text_[pos_] != '/') {
    // A child node begins at the "<".
    EndTextRun(frame, open);
    // Rewinds to the "<" so ReadTag sees the whole start string of the child.
    pos_ = open;
    frame.run_start = kNone;
    frame.cr_seen = false;
    return true;
  }
  ++pos_;
  const size_t close = FindOutsideQuotes(">");
  if (close == kNone) throw XmlError::UnendedCloseTag(name);
  // Cutting control bytes and spaces lets "</a >" close "a"; on a mismatch pos_ has already moved
  // past the close tag when the error is thrown.
  const std::string_view close_name = Trim(text_.substr(pos_, close - pos_), IsControlOrSpace);
  pos_ = close + 1;
  if (!SameTextLocal(close_name, name)) {
    throw XmlError::IncorrectCloseTag(name);
  }
  EndTextRun(frame, open);
  return false;
}

// A "]" ends the subset, and everything up to the next ">" is skipped (for example "] >"). Running
// out of text also ends the subset, with no error, unlike an unclosed element.
bool XmlParser::NextSubsetNode() {
  SkipBlanks();
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] != ']') return true;
  const size_t end = text_.find('>', pos_);
  pos_ = end == kNone ? text_.size() : end + 1;
  return false;
}

// A run made only of bytes up to 32 is dropped. Otherwise the whole run is stored untrimmed, with
// its offset. In "<a> hi <b/>x</a>", " hi " becomes a's value and "x" becomes a character-data
// child. Needs run_start to be set, which NextContentTag does first.
void XmlParser::EndTextRun(Frame& frame, size_t end) {
  const std::string_view run = text_.substr(frame.run_start, end - frame.run_start);
  for (const char byte : run) {
    if (IsControlOrSpace(byte)) continue;
    TXmlNode& owner = *frame.node;
    if (owner.children_.empty() && !frame.has_leading_text) {
      // The element's first child would be this text, which then becomes its
      // value: keep it there straight away.
      owner.value_ = run;
      owner.value_offset_ = frame.run_start;
      frame.has_leading_text = true;
    } else {
      auto node = std::make_unique<TXmlNode>(document_, &owner, XmlNodeKind::kCharData);
      node->value_ = run;
      node->value_offset_ = frame.run_start;
      owner.children_.push_back(std::move(node));
    }
    return;
  }
}

// Trims only when the run since the last child began held a CR. For "<a>x\r\n</a>", cr_seen and
// has_leading_text are both true, so the value "x\r\n" becomes "x". For "<a>\r\n</a>" there is no
// text and no child, so nothing is touched.
void XmlParser::FinishElement(const Frame& frame) {
  TXmlNode& owner = *frame.node;
  // The leading text counts as a child here: it was one until it became the value.
  if (frame.cr_seen && (frame.has_leading_text || !owner.children_.empty())) {
    TrimTrailingLineBreaks(owner.value_);
    for (auto& child : owner.children_) {
      if (child->kind_ == XmlNodeKind::kCharData) TrimTrailingLineBreaks(child->value_);
    }
  }
}

// Returns an unnamed element-kind node when no tag starts here. Only the element and DOCTYPE
// readers can set *opens.
std::unique_ptr<TXmlNode> XmlParser::ReadTag(const TXmlNode* parent, bool* opens) {
  *opens = false;
  auto node = std::make_unique<TXmlNode>(document_, parent, XmlNodeKind::kElement);
  SkipBlanks();
  if (pos_ >= text_.size()) return node;
  if (text_[pos_] != '<') {
    ++pos_;  // a stray byte: the node stays empty
    return node;
  }
  const TagKind& tag = MatchTagKind(text_.substr(pos_));
  // Moves past the start string, so each reader starts inside the tag.
  pos_ += tag.start.size();
  node->kind_ = tag.kind;
  switch (tag.kind) {
    case XmlNodeKind::kElement:
      ReadElementTag(*node, opens);
      break;
    case XmlNodeKind::kDeclaration:
    case XmlNodeKind::kStyleSheet:
      ReadDeclarationTag(*node, tag.end);
      break;
    case XmlNodeKind::kDtdElement:
    case XmlNodeKind::kDtdAttList:
    case XmlNodeKind::kDtdEntity:
    case XmlNodeKind::kDtdNotation:
      ReadDtdTag(*node);
      break;
    case XmlNodeKind::kDocType:
      ReadDocTypeTag(*node, opens);
      break;
    case XmlNodeKind::kComment:
      node->name_ = "Comment";
      ReadRawTag(*node, tag.end);
      break;
    case XmlNodeKind::kCData:
      node->name_ = "CData";
      ReadRawTag(*node, tag.end);
      break;
    case XmlNodeKind::kExclam:
    case XmlNodeKind::kInstruction:
      node->name_ = "Special";
      ReadRawTag(*node, tag.end);
      break;
    // kTagKinds has no kCharData entry, so MatchTagKind never yields this case.
    case XmlNodeKind::kCharData:
      break;  // text runs have no tag
  }
  return node;
}

// A ">" inside a quoted value does not end the tag. For `<img src="a>b" />` the tag text loses its
// final "/", the element opens nothing, and the pieces are "img" and `src="a>b"`.
void XmlParser::ReadElementTag(TXmlNode& node, bool* opens) {
  const size_t end = FindOutsideQuotes(">");
  if (end == kNone) throw XmlError::MissingElementName();
  std::string_view tag_text = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  const bool empty = !tag_text.empty() && tag_text.back() == '/';
  if (empty) tag_text.remove_suffix(1);
  std::vector<std::string> pieces = SplitPieces(tag_text);
  // "<>" or "</>" at this point gives no pieces and is refused.
  if (pieces.empty()) throw XmlError::MissingElementName();
  node.name_ = std::move(pieces.front());
  // Attributes are kept as raw pieces such as `src="a>b"`, quotes included.
  node.attributes_.assign(std::make_move_iterator(pieces.begin() + 1),
                          std::make_move_iterator(pieces.end()));
  *opens = !empty;
}

// The end string is "?>". A stylesheet also keeps its whole trimmed tag text as its value; an
// unterminated tag leaves only the name.
void XmlParser::ReadDeclarationTag(TXmlNode& node, std::string_view end_string) {
  node.name_ = node.kind_ == XmlNodeKind::kStyleSheet ? "xml-stylesheet" : "xml";
  const size_t end = FindOutsideQuotes(end_string);
  if (end == kNone) {
    pos_ = text_.size();  // the text ends inside the tag: no attributes
    return;
  }
  const std::string_view tag_text = text_.substr(pos_, end - pos_);
  pos_ = end + end_string.size();
  if (node.kind_ == XmlNodeKind::kStyleSheet) node.value_ = TrimBlanks(tag_text);
  node.attributes_ = SplitPieces(tag_text);
}

// For "<!ATTLIST a b CDATA #IMPLIED>" the name is "a" and the value is "b\r\nCDATA\r\n#IMPLIED":
// the remaining pieces are joined with CRLF.
void XmlParser::ReadDtdTag(TXmlNode& node) {
  const size_t end = FindOutsideQuotes(">");
  if (end == kNone) {
    pos_ = text_.size();  // the text ends inside the declaration: nothing read
    return;
  }
  const std::vector<std::string> pieces = SplitPieces(text_.substr(pos_, end - pos_));
  pos_ = end + 1;
  if (pieces.empty()) return;
  node.name_ = pieces.front();
  node.value_ = TrimBlanks(Join(pieces, 1, "\r\n"));
}

// The search also stops at a "[" outside quotes, which opens an internal subset that ReadNode
// reads until "]". The name stays "DTD" when the tag is empty. For `<!DOCTYPE html PUBLIC "x">`
// the name is "html" and the value is `PUBLIC "x"`, with any CR or LF turned into spaces.
void XmlParser::ReadDocTypeTag(TXmlNode& node, bool* opens) {
  node.name_ = "DTD";
  const size_t end = FindOutsideQuotes(">", '[');
  if (end == kNone) {
    pos_ = text_.size();  // the text ends inside the DOCTYPE: nothing read
    return;
  }
  const std::vector<std::string> pieces = SplitPieces(text_.substr(pos_, end - pos_));
  *opens = text_[end] == '[';
  pos_ = end + 1;
  if (pieces.empty()) return;
  node.name_ = pieces.front();
  std::string value = Join(pieces, 1, " ");
  for (char& byte : value) {
    if (byte == '\r' || byte == '\n') byte = ' ';
  }
  node.value_ = TrimBlanks(value);
}

// A plain search with no quote handling. The offset is set only for a non-empty value.
void XmlParser::ReadRawTag(TXmlNode& node, std::string_view end_string) {
  const size_t end = text_.find(end_string, pos_);
  if (end == kNone) {
    pos_ = text_.size();  // the text ends first: the value stays empty
    return;
  }
  node.value_ = text_.substr(pos_, end - pos_);
  if (!node.value_.empty()) node.value_offset_ = pos_;
  pos_ = end + end_string.size();
}

void XmlParser::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

// An end string is matched only at its first byte and then compared whole, so end must not be
// empty. The int alternative uses -1 for "none", so any byte can be passed. An unclosed quote
// hides everything after it.
size_t XmlParser::FindOutsideQuotes(std::string_view end, int alternative) const {
  char quote = 0;
  for (size_t i = pos_; i < text_.size(); ++i) {
    const char byte = text_[i];
    if (quote != 0) {
      if (byte == quote) quote = 0;
    } else if (IsQuote(byte)) {
      quote = byte;
    } else if ((byte == end.front() && text_.substr(i).starts_with(end)) ||
               (alternative >= 0 && byte == static_cast<char>(alternative))) {
      return i;
    }
  }
  return kNone;
}

}  // namespace kq
