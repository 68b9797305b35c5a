#include "reader/ReaderFactory.h"

#include <stdexcept>

#ifdef KQ_WITH_PCSC
#include "reader/PcscReader.h"
#endif
#include "reader/SimReader.h"
#include "reader/VendorLibrary.h"

namespace kq {

std::shared_ptr<ReaderLibrary> MakeReaderLibrary(const ReaderChoice& choice) {
  if (choice.kind == "vendor") return std::make_shared<VendorLibrary>(choice.library_path);
  if (choice.kind == "sim") return std::make_shared<SimReader>(choice.sim_card);
  if (choice.kind == "pcsc") {
#ifdef KQ_WITH_PCSC
    return std::make_shared<PcscReader>(choice.pcsc_reader);
#else
    throw std::invalid_argument("reader 'pcsc' is not available in this build");
#endif
  }
  throw std::invalid_argument("unknown reader backend \"" + choice.kind +
                              "\" (use vendor, sim or pcsc)");
}

}  // namespace kq
