// UTF-8 text: the bytes on the wire, in the window, on standard output, in
// the device modules and in the record stores. Utf8Text and Utf8View are
// defined in EncodedText.h; GBK text becomes UTF-8 only through the
// conversion below.
//
// Pure; safe to call from any thread.
#pragma once

#include "text/EncodedText.h"

namespace kq {

// GBK text as UTF-8 (LocalToUtf8): a byte sequence that is not GBK becomes
// "?".
Utf8Text Utf8FromLocal(LocalView local);

}  // namespace kq
