// A private PC/SC stack for end-to-end tests: kqvcard serving card files on
// the virtual readers of vsmartcard-vpcd, and a pcscd of our own in the
// foreground with a configuration directory of its own (vpcd on ports the
// bench picks; the cards reach it on 127.0.0.1) and a socket of its own,
// which this process and the programs it starts reach through
// PCSCLITE_CSOCK_NAME (set by the bench). A pcscd of the machine's is
// neither used nor touched.
//
// A bench holds a machine-wide lock from construction to destruction: no two
// benches run at once, in this process or another. Every process a bench
// starts is stopped by its id.
//
// Start-up failures (vpcd's driver missing, pcscd not starting, readers not
// appearing) are reported by error(), with the reason; tests fail on it
// rather than pass silently.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {

class PcscTestBench {
 public:
  // Starts kqvcard with one virtual reader per card file (the first reader
  // holds card_paths[0]) and pcscd, then waits until pcscd lists the readers.
  explicit PcscTestBench(std::vector<std::string> card_paths);
  ~PcscTestBench();
  PcscTestBench(const PcscTestBench&) = delete;
  PcscTestBench& operator=(const PcscTestBench&) = delete;

  // Empty when the bench is up; otherwise why it is not.
  const std::string& error() const { return error_; }

  // The reader names pcscd lists, in its order.
  std::vector<std::string> Readers();

  // Waits until reader `index` reports a card present (or, with `present`
  // false, no card), as pcscd tells it through SCardGetStatusChange.
  bool WaitForCard(size_t index, bool present,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Stops pcscd (SIGTERM, by its id) and waits for it to exit.
  void StopPcscd();
  // Starts pcscd again and waits for the readers; false (and error() says
  // why) on failure.
  bool StartPcscd();

 private:
  bool Fail(const std::string& reason);
  // Starts pcscd and waits until it says it is ready.
  bool LaunchPcscd();
  // Waits until pcscd lists the readers the cards lie on.
  bool WaitForReaders(std::chrono::milliseconds limit);

  int lock_fd_ = -1;
  TempDir dir_;
  uint16_t vpcd_port_ = 0;
  size_t reader_count_ = 0;
  std::unique_ptr<Process> vcard_;
  std::unique_ptr<Process> pcscd_;
  std::string error_;
};

}  // namespace kq::test
