/*
 * Copies text from left to right. At each "&" that has a later ";", ReferencedByte decides whether
 * the reference becomes one byte or is copied as written; the text after the last complete
 * reference is copied unchanged.
 */
#include "xml/XmlReferences.h"

#include <optional>

#include "text/IntegerSyntax.h"

namespace kq {

namespace {

struct NamedEntity {
  std::string_view reference;
  char byte;
};

// References are compared whole, "&" and ";" included, so only these exact spellings resolve.
constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'},
};

// The byte a reference stands for, or none when it stays as written.
std::optional<char> ReferencedByte(std::string_view reference) {
  if (reference.starts_with("&#")) {
    // Drops "&#" and the ";": "&#65;" gives "65".
    const std::string_view number = reference.substr(2, reference.size() - 3);
    if (number.empty()) return std::nullopt;
    // A leading "x" or "X" is itself a hexadecimal prefix of the integer syntax.
    const std::optional<int32_t> value = ParseInteger(number);
    if (value && *value >= 0 && *value < 255) return static_cast<char>(*value);
    return std::nullopt;
  }
  for (const NamedEntity& entity : kNamedEntities) {
    if (reference == entity.reference) return entity.byte;
  }
  return std::nullopt;
}

}  // namespace

std::string ResolveReferences(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    // A later "&" before the ";" stays inside the reference: in "&a&amp;" the reference is
    // "&a&amp;", which matches nothing and is copied whole.
    const size_t semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos) break;
    result.append(text.substr(pos, amp - pos));
    const std::string_view reference = text.substr(amp, semicolon - amp + 1);
    if (const std::optional<char> byte = ReferencedByte(reference)) {
      result.push_back(*byte);
    } else {
      result.append(reference);
    }
    pos = semicolon + 1;
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace kq
