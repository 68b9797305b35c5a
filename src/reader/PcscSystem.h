// The calls of the PC/SC backend that differ between the system's PC/SC
// services: pcsc-lite's pcscd on Linux, the Smart Card service (SCardSvr,
// winscard.dll) on Windows. Reader names are UTF-8 on both (Windows hands
// them out in UTF-16). Each function may be called from any thread; a
// context or card handle is used as PC/SC allows (PcscReader serialises it).
#pragma once

#include <winscard.h>

#include <string>
#include <vector>

namespace kq::pcsc {

// What the diagnostics call the service: "pcscd", "the Smart Card service".
extern const char* const kServiceName;

// The readers the service knows, in its order; none is not an error.
// Returns the PC/SC status of the listing (SCARD_S_SUCCESS on success).
LONG ListReaderNames(SCARDCONTEXT context, std::vector<std::string>& readers);

// SCardConnect to the reader named `reader` (shared, T=0 or T=1).
LONG ConnectReader(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE* card,
                   DWORD* protocol);

// The system's text for a PC/SC status, on one line (with the code in
// hexadecimal on Windows, whose texts do not name it).
std::string ErrorText(LONG rv);

}  // namespace kq::pcsc
