#include "text/LocalText.h"

#include "text/TextConversion.h"

namespace kq {

LocalText LocalFromUtf8(std::string_view utf8) { return LocalText(Utf8ToLocal(utf8)); }

LocalText LocalFromUtf8(Utf8View utf8) { return LocalText(Utf8ToLocal(utf8.bytes())); }

LocalText LocalLineFromUtf8(std::string_view utf8) { return LocalText(Utf8ToLogLine(utf8)); }

LocalText QuotedLocal(std::string_view gbk) {
  // Through Unicode and back: whatever is not GBK comes back as "?".
  std::u16string text = FromLocalText(gbk);
  for (char16_t& unit : text) {
    if (unit < 32 || unit == 127) unit = u' ';
  }
  return LocalText(ToLocalText(text));
}

}  // namespace kq
