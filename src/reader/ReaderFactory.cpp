#include "reader/ReaderFactory.h"

#include <stdexcept>

#include "reader/SimReader.h"
#include "reader/VendorLibrary.h"

namespace kq {

std::shared_ptr<ReaderLibrary> MakeReaderLibrary(const ReaderChoice& choice) {
  if (choice.kind == "vendor") return std::make_shared<VendorLibrary>(choice.library_path);
  if (choice.kind == "sim") return std::make_shared<SimReader>(choice.sim_card);
  if (choice.kind == "pcsc") {
    throw std::invalid_argument("pcsc reader backend is not available yet");
  }
  throw std::invalid_argument("unknown reader backend \"" + choice.kind + "\" (use vendor or sim)");
}

}  // namespace kq
