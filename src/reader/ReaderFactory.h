// Chooses the backend behind the member-card device (--reader).
#pragma once

#include <memory>
#include <string>

#include "reader/ReaderLibrary.h"

namespace kq {

struct ReaderChoice {
  std::string kind = "vendor";  // "vendor", "sim" (later "pcsc")
  std::string library_path;     // vendor: empty means libdcrf32.so through the loader
  std::string sim_card;         // sim: the card file lying on the reader
};

// Creates the backend. Never fails for a known kind (a vendor library that
// cannot be loaded makes dc_init fail later); throws std::invalid_argument
// for an unknown kind.
std::shared_ptr<ReaderLibrary> MakeReaderLibrary(const ReaderChoice& choice);

}  // namespace kq
