// kqvcard: virtual Mifare Classic 1K cards for PC/SC readers. Each card
// file given lies on one virtual reader of vsmartcard-vpcd: the first on
// PORT, the next on PORT + 1, and so on, as vpcd numbers its reader slots
// (its reader.conf names DEVICENAME /dev/null:PORT). kqvcard connects to
// vpcd at HOST, 127.0.0.1 by default, and connects again whenever the
// connection ends (pcscd restarted, or a card taken away).
//
// No file means no card on that reader: asked for the ATR, kqvcard ends the
// connection, which vpcd reports as a card removed, and the next connection
// finds the card again once the file is back. Replacing the file swaps the
// card.
//
// Prints "ready" on standard output once started, and runs until SIGTERM or
// SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/OptionValues.h"
#include "vpcd/VpcdCard.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// Time between attempts to reach vpcd while it is not listening.
constexpr int kRetryMilliseconds = 100;

// One virtual reader: the connection to vpcd and the card.
struct Slot {
  std::string card_path;
  uint16_t port = 0;
  int connection = -1;
  std::unique_ptr<kq::VpcdCard> card;  // one per connection: a new one is a fresh field
  std::vector<uint8_t> pending;        // bytes received, not yet a whole message
};

void CloseConnection(Slot& slot) {
  if (slot.connection >= 0) ::close(slot.connection);
  slot.connection = -1;
  slot.card.reset();
  slot.pending.clear();
}

// Connects to vpcd's slot; -1 while it does not answer.
int Connect(const std::string& host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Answers every whole message received; false when the connection must end.
bool Serve(Slot& slot) {
  while (slot.pending.size() >= 2) {
    const size_t length = static_cast<size_t>(slot.pending[0]) << 8 | slot.pending[1];
    if (slot.pending.size() < 2 + length) break;
    const std::vector<uint8_t> message(slot.pending.begin() + 2,
                                       slot.pending.begin() + 2 + static_cast<long>(length));
    slot.pending.erase(slot.pending.begin(), slot.pending.begin() + 2 + static_cast<long>(length));
    const kq::VpcdCard::Answer answer = slot.card->Handle(message);
    if (answer.card_gone) return false;
    if (answer.reply) {
      std::vector<uint8_t> framed = {static_cast<uint8_t>(answer.bytes.size() >> 8),
                                     static_cast<uint8_t>(answer.bytes.size() & 0xFF)};
      framed.insert(framed.end(), answer.bytes.begin(), answer.bytes.end());
      if (!SendAll(slot.connection, framed)) return false;
    }
  }
  return true;
}

int Usage(std::ostream& out, int code) {
  out << "Usage: kqvcard [--host ADDRESS] --port PORT CARD.mfd [CARD.mfd ...]\n"
         "Virtual Mifare Classic 1K cards for vsmartcard-vpcd: card i lies on the\n"
         "virtual reader that vpcd serves at ADDRESS:PORT+i (default address\n"
         "127.0.0.1; vpcd's reader.conf names DEVICENAME /dev/null:PORT).\n"
         "No file means no card. --host=ADDRESS and --port=PORT work as well.\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long first_port = -1;
  std::vector<std::string> cards;
  auto split = kq::SplitOptionValues(std::vector<std::string>(argv + 1, argv + argc),
                                     {"--host", "--port"}, {"--help"});
  if (const std::string* error = std::get_if<std::string>(&split)) {
    std::cerr << "kqvcard: " << *error << "\n";
    return Usage(std::cerr, 2);
  }
  const std::vector<std::string>& args = std::get<std::vector<std::string>>(split);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return Usage(std::cout, 0);
    if ((arg == "--host" || arg == "--port") && i + 1 < args.size()) {
      const std::string value = args[++i];
      if (arg == "--host") {
        host = value;
      } else {
        char* end = nullptr;
        first_port = std::strtol(value.c_str(), &end, 10);
        if (*end != '\0' || first_port <= 0 || first_port > 65535) first_port = -1;
      }
    } else if (!arg.starts_with("--")) {
      cards.push_back(arg);
    } else {
      return Usage(std::cerr, 2);
    }
  }
  if (first_port < 0 || cards.empty() || first_port + static_cast<long>(cards.size()) > 65536) {
    return Usage(std::cerr, 2);
  }

  // Stop signals are taken only inside ppoll, so none is missed between checks.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  sigset_t blocked;
  sigset_t during_poll;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ::sigprocmask(SIG_BLOCK, &blocked, &during_poll);
  sigdelset(&during_poll, SIGTERM);
  sigdelset(&during_poll, SIGINT);

  std::vector<Slot> slots(cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    Slot& slot = slots[i];
    slot.card_path = cards[i];
    slot.port = static_cast<uint16_t>(first_port + static_cast<long>(i));
    kq::MifareCardFile::RemoveLeftovers(slot.card_path);
    std::cerr << "kqvcard: " << slot.card_path << " on " << host << ":" << slot.port << "\n";
  }
  std::cout << "ready" << std::endl;

  while (!g_stop) {
    bool waiting = false;
    for (Slot& slot : slots) {
      if (slot.connection >= 0) continue;
      slot.connection = Connect(host, slot.port);
      if (slot.connection >= 0) {
        slot.card = std::make_unique<kq::VpcdCard>(slot.card_path);  // a fresh field
      } else {
        waiting = true;
      }
    }
    std::vector<pollfd> fds;
    for (const Slot& slot : slots) fds.push_back({slot.connection, POLLIN, 0});  // -1 is skipped
    const timespec retry = {0, kRetryMilliseconds * 1000000L};
    if (::ppoll(fds.data(), fds.size(), waiting ? &retry : nullptr, &during_poll) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "kqvcard: poll: " << std::strerror(errno) << "\n";
      return 1;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      Slot& slot = slots[i];
      if (slot.connection < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t buffer[512];
      const ssize_t got = ::recv(slot.connection, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        CloseConnection(slot);
        continue;
      }
      slot.pending.insert(slot.pending.end(), buffer, buffer + got);
      if (!Serve(slot)) CloseConnection(slot);
    }
  }
  for (Slot& slot : slots) CloseConnection(slot);
  return 0;
}
