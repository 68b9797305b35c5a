// What requests waiting for a hung reader cost the server: `kqinterface
// --headless --reader sim` with its card file a named pipe nobody writes, so
// the first read hangs in the reader and every later one waits behind it.
// For 10, 1,000 and 10,000 read requests, each on a connection of its own,
// prints the server's threads and resident memory once every request has
// reached it (its log holds each one), then releases the card (writes it
// into the pipe and puts a real card file in its place) and checks that
// every connection gets a whole response. Each count runs a fresh server.
//
//   waiting_requests [--server PATH] [--counts N,N,...]
//     --server  the kqinterface to measure (default: the one beside this
//               program), e.g. an older build to compare with
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "log/LogFile.h"
#include "reader/MifareCardFile.h"

namespace kq::bench {
namespace {

namespace fs = std::filesystem;

// Occurrences of `text` in the file at `path` (0 when it cannot be read).
long CountInFile(const std::string& path, const std::string& text) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string all = bytes.str();
  long count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

struct Outcome {
  long threads = -1;
  long rss_kb = -1;
  long answered = 0;
  double seconds_to_answer_all = 0;
};

bool Measure(const std::string& server, size_t count, Outcome& outcome) {
  const fs::path dir = fs::temp_directory_path() / ("kq_waiting_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string card = (dir / "SimCard.mfd").string();
  if (mkfifo(card.c_str(), 0600) != 0) return false;
  const uint16_t port = FreePort();
  std::ofstream(dir / "Option.ini") << "[SysOption]\r\nMemberPortNo=" << port << "\r\n"
                                    << kNoClientLimits;
  const pid_t pid = Spawn({server, "--headless", "--data-dir", dir.string(), "--reader", "sim",
                           "--sim-card", card, "--stop-wait", "200"},
                          (dir / "server.out").string());
  if (pid < 0 || !WaitUntilListening(port, pid)) return false;

  // Connections go in groups smaller than the server's pending-connection
  // queue (15), each once the server has taken the one before (its open
  // descriptors show it) or 20 ms have passed: a full queue drops a
  // connection, and its client's retry costs a second. (The count is a hint
  // only: a connection the start-up check made may still be open in it.)
  constexpr size_t kGroup = 10;
  const long descriptors_before = ProcEntryCount(pid, "fd");
  std::vector<int> peers;
  for (size_t i = 0; i < count; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd < 0 || send(fd, kReadLine.data(), kReadLine.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(kReadLine.size())) {
      std::fprintf(stderr, "request %zu could not be sent\n", i);
      return false;
    }
    peers.push_back(fd);
    if (peers.size() % kGroup != 0) continue;
    const auto group_deadline = Clock::now() + std::chrono::milliseconds(20);
    while (ProcEntryCount(pid, "fd") < descriptors_before + static_cast<long>(peers.size()) &&
           Clock::now() < group_deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Every request has been logged by the server: it holds them all.
  const std::string log = TLogFile::FileNameFor(dir.string(), std::time(nullptr));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (CountInFile(log, "ReadMemberCard") < static_cast<long>(count)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the server logged only %ld of %zu requests\n",
                   CountInFile(log, "ReadMemberCard"), count);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.threads = ProcEntryCount(pid, "task");
  outcome.rss_kb = ProcStatusKb(pid, "VmRSS");

  // The card arrives: later reads find a real file, the hung one reads the
  // pipe.
  const auto released = Clock::now();
  const MifareCardFile blank = MifareCardFile::Blank({1, 2, 3, 4});
  const std::string real = (dir / "real.mfd").string();
  const int writer = ::open(card.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (!blank.Save(real) || writer < 0) return false;
  ::rename(real.c_str(), card.c_str());
  const auto bytes = blank.bytes();
  (void)::write(writer, bytes.data(), bytes.size());
  ::close(writer);
  for (const int fd : peers) {
    const std::string reply = ReceiveUntilClosed(fd);
    if (!reply.empty() && reply.back() == '\0' && reply.find("<ResultCode>") != std::string::npos) {
      ++outcome.answered;
    }
  }
  outcome.seconds_to_answer_all = std::chrono::duration<double>(Clock::now() - released).count();

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  return true;
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: waiting_requests [--server PATH] [--counts N,N,...]\n"
    "What requests waiting for a hung reader cost the server: for each count, a\n"
    "fresh kqinterface --headless --reader sim whose card file is a named pipe\n"
    "gets that many read requests; prints its threads and resident memory, then\n"
    "releases the card and checks that every request gets a whole response.\n"
    "  --server PATH   the kqinterface to measure (default: the one beside this\n"
    "                  program)\n"
    "  --counts N,...  the request counts (default 10,1000,10000)\n"
    "  --help, --version  this text, the version\n";

int main(int argc, char** argv) {
  using namespace kq::bench;
  if (HelpOrVersion(argc, argv, "waiting_requests", kUsage)) return 0;
  std::string server = (fs::path(argv[0]).parent_path().parent_path() / "kqinterface").string();
  if (!fs::exists(server)) server = (fs::path(argv[0]).parent_path() / "kqinterface").string();
  std::vector<size_t> counts = {10, 1000, 10000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--server") {
      server = argv[i + 1];
    } else if (option == "--counts") {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoul(item));
    } else {
      std::fprintf(stderr, "usage: waiting_requests [--server PATH] [--counts N,N,...]\n");
      return 2;
    }
  }
  // Room for the client's connections here and the server's there.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  RaiseFileLimit();
  std::printf("server: %s\n%10s %8s %10s %10s %10s\n", server.c_str(), "waiting", "threads",
              "rss_kB", "answered", "seconds");
  bool all = true;
  for (const size_t count : counts) {
    Outcome outcome;
    if (!Measure(server, count, outcome)) {
      std::printf("%10zu  (run failed)\n", count);
      all = false;
      continue;
    }
    std::printf("%10zu %8ld %10ld %10ld %10.2f\n", count, outcome.threads, outcome.rss_kb,
                outcome.answered, outcome.seconds_to_answer_all);
    all = all && outcome.answered == static_cast<long>(count);
  }
  return all ? 0 : 1;
}
