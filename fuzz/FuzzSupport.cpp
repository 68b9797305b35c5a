/*
 * Helpers for the fuzz targets: a scratch directory deleted with its object, whole-file writes,
 * taking the first request line out of fuzz input, running a message handler against a captured
 * connection, and checking the response it captured. RunHandler returns the connection that
 * LoadFramedResponse reads, and CheckElement walks the loaded document's nodes. Every failed check
 * goes through Fail, which prints the reason and the escaped input to stderr and aborts, so the
 * fuzzer counts it as a crash.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "net/Connection.h"
#include "text/TextConversion.h"
#include "xml/XmlError.h"

namespace kq::fuzz {

namespace {

std::string ScratchBase() {
  if (const char* base = std::getenv("KQ_FUZZ_SCRATCH"); base != nullptr && *base != '\0') {
    return base;
  }
  // The error_code overload keeps is_directory from throwing when /dev/shm cannot be examined, so
  // the search falls through to TMPDIR or /tmp.
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

// Printable ASCII as it is, every other byte as \xNN.
std::string Escaped(std::string_view bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped as well, so the output cannot be misread: a byte 0x5C prints as
    // \x5C and never as a lone backslash in front of other text.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  // The trailing "..." shows the input was cut at `limit` bytes.
  if (bytes.size() > limit) out += "...";
  return out;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place and creates the directory; the trailing slash added
  // below lets callers append file names directly.
  std::string pattern = ScratchBase() + "/kq-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Cannot make a scratch directory from " + pattern);
  }
  path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is checked too, because buffered bytes are only flushed there and a write error may
  // show up only then.
  if (std::fclose(file) != 0 || !written) Fail("cannot write " + path);
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

bool RequestLine(std::string_view bytes, std::string* line, std::string_view* rest) {
  // With no newline, find gives npos, substr takes the whole input, and `rest` becomes empty.
  const size_t lf = bytes.find('\n');
  std::string_view text = bytes.substr(0, lf);
  if (rest != nullptr)
    *rest = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
  // The length is checked before the trailing CR is removed, so the CR counts toward
  // kMaxLineLength.
  if (text.size() > TRequestConnection::kMaxLineLength) return false;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  line->assign(text);
  return true;
}

std::unique_ptr<CapturedConnection> RunHandler(TMessageHandler& handler, const std::string& line) {
  auto connection = std::make_unique<CapturedConnection>();
  try {
    ProcessWholeMessage(handler, *connection, Utf8View(line));  // as the listener hands it on
  } catch (const std::runtime_error& error) {
    // A runtime_error thrown before anything was written counts as the handler rejecting the
    // input; after a write, it fails.
    if (connection->writes() != 0) {
      Fail(std::string("the handler threw after its response: ") + error.what(), line);
    }
  } catch (const std::exception& error) {
    Fail(std::string("the handler threw ") + typeid(error).name() + ": " + error.what(), line);
  } catch (...) {
    Fail("the handler threw something that is not a std::exception", line);
  }
  return connection;
}

std::unique_ptr<TXmlDocument> LoadFramedResponse(const CapturedConnection& connection,
                                                 std::string_view input) {
  const std::string& bytes = connection.bytes();
  // No write means no response, reported as nullptr rather than a failure.
  if (connection.writes() == 0) return nullptr;
  if (connection.writes() != 1) Fail("the response took more than one write", input);
  if (bytes.empty() || bytes.back() != '\0')
    Fail("the response does not end in a zero byte", input);
  const std::string_view document(bytes.data(), bytes.size() - 1);
  if (document.find('\0') != std::string_view::npos) {
    Fail("the response holds a zero byte before its end: " + Escaped(bytes, 400), input);
  }
  const std::u16string text = DecodeUtf8(document);
  // An empty result counts as not UTF-8, so a response of just the zero byte also fails here.
  if (text.empty()) Fail("the response is not UTF-8: " + Escaped(bytes, 400), input);
  auto loaded = std::make_unique<TXmlDocument>();
  try {
    loaded->LoadFromText(ToLocalText(text));
  } catch (const XmlError& error) {
    Fail(std::string("the response does not load: ") + error.what() + ": " + Escaped(bytes, 400),
         input);
  }
  return loaded;
}

void CheckElement(const TXmlNode& node, std::string_view name,
                  const std::vector<std::string_view>& children, std::string_view input) {
  if (node.kind() != XmlNodeKind::kElement || node.name() != name) {
    Fail("expected the element " + std::string(name) + ", found " + Escaped(node.name(), 100),
         input);
  }
  // Checking the count first keeps every Child(i) in the loop below in range.
  if (node.ChildCount() != static_cast<int>(children.size())) {
    Fail(std::string(name) + " has " + std::to_string(node.ChildCount()) + " children, not " +
             std::to_string(children.size()),
         input);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const TXmlNode& child = *node.Child(static_cast<int>(i));
    if (child.kind() != XmlNodeKind::kElement || child.name() != children[i]) {
      Fail(std::string(name) + " child " + std::to_string(i) + " is " + Escaped(child.name(), 100) +
               ", not " + std::string(children[i]),
           input);
    }
  }
}

void Fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "\n==kq-fuzz== CHECK FAILED: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!input.empty()) {
    std::fprintf(stderr, "==kq-fuzz== input: %s\n", Escaped(input, 200).c_str());
  }
  std::abort();
}

}  // namespace kq::fuzz
