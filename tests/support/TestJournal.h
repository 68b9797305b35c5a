// A systemd journal for tests of the server's entries in it (Linux only).
//
// Where journald runs and journalctl reads its journal, that journal is
// used. Where it does not (a container without systemd), and the test may
// make a mount namespace (root), the calling thread is moved into a
// private one, with a fresh tmpfs over /run and /var/log/journal, so that
// nothing of the machine's is seen or touched and no other process sees
// the test's journal; a journald of the test's own is started there. What
// the thread starts afterwards (journalctl, kqinterface) runs in that
// namespace too. Destruction stops that journald and moves the thread back.
//
// Only the thread that made the object may use it (the namespace is that
// thread's); not copyable.
#pragma once

#ifdef __linux__

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kq::test {

// The calling thread in a mount namespace of its own with an empty tmpfs
// over /run and /var/log/journal (the latter only where it exists), until
// destruction. Problem() says why not, when it could not be made.
class PrivateRun {
 public:
  PrivateRun();
  ~PrivateRun();
  PrivateRun(const PrivateRun&) = delete;
  PrivateRun& operator=(const PrivateRun&) = delete;

  // Empty when the thread is in the private namespace.
  const std::string& Problem() const { return problem_; }

 private:
  std::string problem_;
  int original_ = -1;  // descriptor of the thread's original mount namespace
  std::string cwd_;    // the thread's working directory, restored with it
};

// One journal entry: field name to value (binary values as their bytes).
using JournalEntry = std::map<std::string, std::string>;

class TestJournal {
 public:
  // Finds or starts a journal as said above; never throws.
  TestJournal();
  ~TestJournal();
  TestJournal(const TestJournal&) = delete;
  TestJournal& operator=(const TestJournal&) = delete;

  // Empty when a journal takes entries; otherwise one line why the tests
  // cannot have one (for GTEST_SKIP).
  const std::string& Problem() const { return problem_; }
  // Whether it is the test's own journald.
  bool Private() const { return journald_ > 0; }

  // The entries that match every one of `matches` ("FIELD=value"), oldest
  // first, read with `journalctl -o json` once journald has written every
  // entry it received (`journalctl --sync`). Fails the calling test when
  // journalctl fails.
  std::vector<JournalEntry> Entries(const std::vector<std::string>& matches) const;

 private:
  std::string problem_;
  std::unique_ptr<PrivateRun> private_;
  pid_t journald_ = -1;
};

// The fields of one line of `journalctl -o json`: an object whose values are
// strings, arrays of byte values, numbers or null (a value too long to show).
// Empty when the line is not such an object.
JournalEntry ParseJournalJson(const std::string& line);

}  // namespace kq::test

#endif  // __linux__
