#include "xml/XmlNode.h"

#include <optional>
#include <stdexcept>

#include "text/IntegerSyntax.h"
#include "text/LocalCase.h"
#include "text/ReasonedError.h"
#include "xml/XmlReferences.h"

namespace kq {

namespace {

bool IsQuote(char byte) { return byte == '"' || byte == '\''; }

// The text inside a quoted value: up to the next quote byte that is not
// doubled, a doubled quote counting as one. Unclosed: the rest of the value.
std::string Unquote(std::string_view value) {
  if (value.size() <= 1 || !IsQuote(value[0])) return std::string(value);
  const char quote = value[0];
  std::string result;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] != quote) {
      result.push_back(value[i]);
    } else if (i + 1 < value.size() && value[i + 1] == quote) {
      result.push_back(quote);
      ++i;
    } else {
      break;
    }
  }
  return result;
}

}  // namespace

TXmlNode::TXmlNode(const TXmlDocument* document, const TXmlNode* parent, XmlNodeKind kind)
    : document_(document), parent_(parent), kind_(kind) {}

TXmlNode::~TXmlNode() {
  // Detach the descendants level by level so that each node is destroyed
  // without children: a deeply nested tree must not exhaust the stack.
  std::vector<std::unique_ptr<TXmlNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<TXmlNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

const TXmlNode* TXmlNode::Child(int index) const {
  if (index < 0 || index >= ChildCount()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

std::string TXmlNode::AttributeValue(std::string_view name) const {
  for (const std::string& entry : attributes_) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (!SameTextLocal(std::string_view(entry).substr(0, equals), name)) continue;
    return ResolveReferences(Unquote(std::string_view(entry).substr(equals + 1)));
  }
  return {};
}

std::string TXmlNode::TextValue() const { return ResolveReferences(value_); }

int32_t TXmlNode::IntegerValue() const {
  const std::optional<int32_t> value = ParseInteger(value_);
  if (!value) {
    throw ReasonedError(
        "'" + value_ + "' is not a valid integer value",
        LocalFromUtf8("'") + QuotedLocal(value_) + LocalFromUtf8("' 不是有效的整数"));
  }
  return *value;
}

int32_t TXmlNode::IntegerValueOr(int32_t default_value) const {
  return ParseInteger(value_).value_or(default_value);
}

bool TXmlNode::IsEmpty() const {
  return name_.empty() && value_.empty() && attributes_.empty() && children_.empty();
}

}  // namespace kq
