// Entity and character references in 8-bit XML text.
#pragma once

#include <string>
#include <string_view>

namespace kq {

// Resolves the references in `text`, left to right. Each "&" up to the next
// ";" is one reference:
// - "&#n;" with n in the integer syntax (ParseInteger; "&#x42;" is
//   hexadecimal) and 0 <= n < 255 becomes the single byte n; any other
//   number, including 255 and above, stays as written;
// - "&amp;", "&lt;", "&gt;", "&apos;" and "&quot;" become & < > ' ";
// - every other reference stays as written.
// An "&" without a later ";" leaves the rest of the text unchanged. Never
// fails; pure and safe from any thread.
std::string ResolveReferences(std::string_view text);

}  // namespace kq
