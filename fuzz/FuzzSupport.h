// What the fuzz targets share: a scratch directory, the request line as the
// listener cuts it from the bytes of a connection, a connection that keeps
// what a handler writes, and the checks of a framed response.
//
// Everything here runs on libFuzzer's one thread. A failed check prints what
// was wrong to standard error and aborts, so that libFuzzer saves the input
// as a crash reproducer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/MessageHandler.h"
#include "xml/XmlDocument.h"

namespace kq::fuzz {

// A fresh directory for one fuzz target's files, under $KQ_FUZZ_SCRATCH when
// set, else /dev/shm when it is a writable directory (the code under test
// flushes its files to disk, which costs nothing there), else $TMPDIR or
// /tmp. Removed with everything in it when the object is destroyed (at a
// normal exit of the process; scripts/fuzz.sh removes what a crash leaves).
// Throws std::runtime_error when it cannot be made.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, ending in '/'.
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + std::string(name); }

 private:
  std::string path_;
};

// Replaces the file at `path` with `bytes` (no flush). Aborts when it cannot.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Removes the file at `path`; a missing file is fine.
void RemoveFile(const std::string& path);

// The request line the listener hands to a handler when a peer sends
// `bytes`: every byte before the first LF, one CR before it removed, into
// `*line`; `*rest` (may be null) gets the bytes after the LF. The listener
// drops a connection without LF; here a missing LF counts as one at the end,
// so that every input reaches the handler. False (the input is skipped) for a
// line longer than the listener takes (TRequestConnection::kMaxLineLength).
bool RequestLine(std::string_view bytes, std::string* line, std::string_view* rest = nullptr);

// Keeps every byte a handler writes; never fails.
class CapturedConnection : public TConnection {
 public:
  void Write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++writes_;
  }
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

// Hands `line` to `handler` as the listener does (decoded from UTF-8) and
// returns what it wrote. A handler may end a request by throwing
// std::runtime_error (XmlError included) before it writes its response; any
// other exception, or one thrown after the response was written, is a
// finding and aborts.
std::unique_ptr<CapturedConnection> RunHandler(TMessageHandler& handler, const std::string& line);

// Loads what a handler wrote for one request: nothing at all (null), or one
// write of a document in UTF-8 followed by exactly one zero byte, which the
// server's own XML reader must load (decoded from UTF-8, converted to local
// text) with a root element. Aborts otherwise; `input` goes into the message.
std::unique_ptr<TXmlDocument> LoadFramedResponse(const CapturedConnection& connection,
                                                 std::string_view input);

// Checks that `node` is an element named `name` whose children are elements
// named `children`, in that order, and nothing else. Aborts otherwise.
void CheckElement(const TXmlNode& node, std::string_view name,
                  const std::vector<std::string_view>& children, std::string_view input);

// Prints `what` (and `input`, escaped, at most 200 bytes) and aborts.
[[noreturn]] void Fail(std::string_view what, std::string_view input = {});

// Counts fuzz runs and says every `period` runs that the time has come to
// reset state that grows (a log, a journal, a database).
class Every {
 public:
  explicit Every(uint64_t period) : period_(period) {}
  bool Due() { return ++count_ % period_ == 0; }

 private:
  uint64_t period_;
  uint64_t count_ = 0;
};

}  // namespace kq::fuzz
