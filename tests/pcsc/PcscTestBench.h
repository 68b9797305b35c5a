// A private PC/SC stack for end-to-end tests, with one virtual reader per
// card file; the reader names are those pcscd gives vpcd's readers
// ("Virtual PCD 00 00", "Virtual PCD 00 01", ...) on both systems.
//
// On Linux: kqvcard serving the card files on the virtual readers of
// vsmartcard-vpcd, and a pcscd of our own in the foreground with a
// configuration directory of its own (vpcd on ports the bench picks; the
// cards reach it on 127.0.0.1) and a socket of its own, which this process
// and the programs it starts reach through PCSCLITE_CSOCK_NAME (set by the
// bench). A pcscd of the machine's is neither used nor touched. A bench
// holds a machine-wide lock from construction to destruction: no two
// benches run at once, in this process or another. Every process a bench
// starts is stopped by its id.
//
// On Windows: the stand-in winscard.dll of tests/pcsc/fake_winscard,
// serving the card files as the bench's folder says (KQ_FAKE_WINSCARD_DIR).
// The servers the tests start (ServerProcess) are a copy of kqinterface
// beside it (KQ_TEST_INTERFACE, see BinaryPath), which loads it in place of
// the system's (Wine is told to in the registry, for that copy's name). A
// card put on or taken away is seen at once.
//
// Start-up failures (vpcd's driver missing, pcscd not starting, readers not
// appearing, the stand-in missing) are reported by error(), with the reason;
// tests fail on it rather than pass silently.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {

class PcscTestBench {
 public:
  // Sets up one virtual reader per card file (the first reader holds
  // card_paths[0]) and starts the service, then waits until it lists the
  // readers.
  explicit PcscTestBench(std::vector<std::string> card_paths);
  ~PcscTestBench();
  PcscTestBench(const PcscTestBench&) = delete;
  PcscTestBench& operator=(const PcscTestBench&) = delete;

  // Empty when the bench is up; otherwise why it is not.
  const std::string& error() const { return error_; }

  // The reader names the service lists, in its order.
  std::vector<std::string> Readers();

  // Waits until reader `index` reports a card present (or, with `present`
  // false, no card), as the service tells it.
  bool WaitForCard(size_t index, bool present,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Stops the service (pcscd: SIGTERM, by its id, and waits for it to
  // exit); calls then fail as when it is not running.
  void StopReaderService();
  // Starts the service again and waits for the readers; false (and error()
  // says why) on failure. Contexts of the earlier start are no longer valid.
  bool StartReaderService();

 private:
  bool Fail(const std::string& reason);

  TempDir dir_;
  size_t reader_count_ = 0;
  std::string error_;
#ifdef _WIN32
  std::vector<std::string> card_paths_;
  unsigned generation_ = 0;
#else
  // Starts pcscd and waits until it says it is ready.
  bool LaunchPcscd();
  // Waits until pcscd lists the readers the cards lie on.
  bool WaitForReaders(std::chrono::milliseconds limit);

  int lock_fd_ = -1;
  uint16_t vpcd_port_ = 0;
  std::unique_ptr<Process> vcard_;
  std::unique_ptr<Process> pcscd_;
#endif
};

}  // namespace kq::test
