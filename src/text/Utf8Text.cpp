/*
 * Turns GBK view bytes into Utf8Text through LocalToUtf8.
 */
#include "text/Utf8Text.h"

#include "text/TextConversion.h"

namespace kq {

Utf8Text Utf8FromLocal(LocalView local) { return Utf8Text(LocalToUtf8(local.bytes())); }

}  // namespace kq
