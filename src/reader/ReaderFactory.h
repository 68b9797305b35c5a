// Chooses the backend behind the member-card device (--reader).
#pragma once

#include <memory>
#include <string>

#include "reader/ReaderLibrary.h"

namespace kq {

struct ReaderChoice {
  std::string kind = "vendor";   // "vendor", "sim" or "pcsc"
  std::string library_path;      // vendor: empty means libdcrf32.so through the loader
  std::string sim_card;          // sim: the card file lying on the reader
  std::string pcsc_reader = {};  // pcsc: name filter (--pcsc-reader), empty: chosen by port
  bool given = false;            // some reader option was on the command line
};

// Creates the backend. Never fails for a known kind (a vendor library that
// cannot be loaded, or no PC/SC reader, makes dc_init fail later); throws
// std::invalid_argument for an unknown kind, and for "pcsc" in a build
// without PC/SC (KQ_WITH_PCSC not defined).
std::shared_ptr<ReaderLibrary> MakeReaderLibrary(const ReaderChoice& choice);

}  // namespace kq
