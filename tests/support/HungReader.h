// A real server whose card reader hangs on demand: for tests of what a
// request held at the device lives through (a stop, a reload). Linux only: the card file is a named
// pipe (mkfifo) nobody writes, so the simulated reader waits in opening it.
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace kq::test {

// Whether a thread of process `pid` waits in openat, from
// /proc/<pid>/task/*/syscall.
bool ThreadWaitsInOpen(pid_t pid);

// Member mode on the simulated reader whose card file is a named pipe
// nobody writes, with one read request sent to it from 127.0.0.1 that hangs
// in the reader. Start returns once it does: the request's line is logged
// and a thread of the server waits to open the card file, so the device
// step has started. Release lets the read go on with a card; `reply` holds
// what the request got once `client` is joined (the test joins it, after
// Release or once the server has ended).
struct ServerWithHungRead {
  TempDir dir;
  const std::string card = dir.File("SimCard.mfd");
  std::optional<ServerProcess> server;
  std::thread client;
  Reply reply;

  // `extra`: Option.ini lines after MemberPortNo (WriteOptionIni).
  bool Start(const std::string& extra = "");
  // The card numbered `card_no` arrives: the pipe gets its bytes, and the
  // card file is a real file from then on. False when nobody waited on the
  // pipe.
  bool Release(const std::string& card_no);
};

}  // namespace kq::test

#endif  // _WIN32
