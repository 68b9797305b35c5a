/*
 * Puts a real server into a card read that blocks. Start makes the card file a FIFO, sends a read
 * from a client thread, then polls /proc until a server thread sits in openat. Release opens the
 * pipe's write end, which lets that open finish, puts a real card file at the path and writes the
 * same bytes into the pipe.
 */
#ifndef _WIN32

#include "support/HungReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "reader/MifareCardFile.h"
#include "support/MemberRequests.h"

namespace kq::test {

bool ThreadWaitsInOpen(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const std::string& task : DirectoryEntries(tasks)) {
    std::ifstream syscall(tasks + "/" + task + "/syscall");
    long number = -1;
    // The syscall file begins with the number of the call a blocked thread waits in; other text
    // fails the read, so that thread is skipped.
    if (syscall >> number && number == SYS_openat) return true;
  }
  return false;
}

bool ServerWithHungRead::Start(const std::string& extra) {
  if (::mkfifo(card.c_str(), 0600) != 0) return false;
  const uint16_t port = FreePort();
  WriteOptionIni(dir.path(), port, extra);
  server.emplace(
      dir.path(), port,
      std::vector<std::string>{"--reader", "sim", "--sim-card", card, "--stop-wait", "200"});
  client =
      std::thread([this, port = server->port()] { reply = Request(port, ReadMemberCardLine()); });
  if (!WaitForLogEntry(dir.path(), "ReadMemberCard")) return false;
  const pid_t pid = server->process().pid();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ThreadWaitsInOpen(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ServerWithHungRead::Release(const std::string& card_no) {
  // This must be opened before the rename, while the path is still the pipe; with O_NONBLOCK the
  // open fails at once unless a reader has the pipe open.
  const int writer = ::open(card.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  MifareCardFile real = MifareCardFile::Blank({1, 2, 3, 4});
  if (!card_no.empty()) real.WriteBlock(16, CardNumberBlock(card_no));
  const bool saved = real.Save(dir.File("real.mfd"));
  if (saved) ::rename(dir.File("real.mfd").c_str(), card.c_str());
  const auto bytes = real.bytes();
  const bool written =
      ::write(writer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(writer);
  return saved && written;
}

}  // namespace kq::test

#endif  // _WIN32
