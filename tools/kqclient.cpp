// kqclient: sends one member request to the interface server and prints the
// response.
//
//   kqclient [--host H] [--port P] read [--channel N] [--flag N]
//   kqclient [--host H] [--port P] write CARDNO [--channel N]
//   kqclient [--host H] [--port P] raw LINE
//
// Exit code: 0 when the server answered "200", 1 for any other answer, 2 when
// it sent nothing (or could not be reached) and for a bad command line.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "base/OptionValues.h"
#include "base/ProgramMain.h"
#include "platform/Console.h"
#include "platform/FileNames.h"
#include "xml/XmlEscape.h"

namespace {

// No response and bad usage share exit code 2, as the header states.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoResponse = 2;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: kqclient [--host H] [--port P] read [--channel N] [--flag N]\n"
    "  or:  kqclient [--host H] [--port P] write CARDNO [--channel N]\n"
    "  or:  kqclient [--host H] [--port P] raw LINE\n"
    "\n"
    "Sends one request line to the interface server (default 127.0.0.1:8883)\n"
    "and prints the response in UTF-8, without its terminating zero byte.\n"
    "  read      ReadMemberCard; --flag defaults to 1, --channel is sent only\n"
    "            when given (11: Kavrin alliance card)\n"
    "  write     WriteMemberCard with the card number CARDNO (XML-escaped)\n"
    "  raw       sends LINE as it is\n"
    "  -h, --help  this text\n"
    "  --version   the version\n"
    "An option's value may also follow it after '=': --port=8886.\n"
    "Exit code: 0 for result code 200 or an answer without result code (a\n"
    "police response), 1 for any other answer, 2 when the server sent no\n"
    "response or could not be reached, or for bad usage.\n";

// An empty channel means no channel V is sent. An empty flag means "1" is sent for read.
struct Options {
  std::string host = "127.0.0.1";
  std::string port = "8883";
  std::string command;
  std::string argument;  // CARDNO or LINE
  std::optional<std::string> channel;
  std::optional<std::string> flag;
};

// Thrown for a bad command line; the message is one line.
struct UsageError {
  std::string message;
};

// from_chars must consume the whole text, so " 8883", "+1" and "0x10" fail while "-5" passes. The
// empty check rejects "", which from_chars alone would report as an error anyway.
bool IsInteger(std::string_view text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && ptr == end && value >= min && value <= max;
}

Options Parse(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the option, advancing i past it, or throws when the option is last.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError{"option " + arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      options.port = value();
      if (!IsInteger(options.port, 1, 65535)) throw UsageError{"bad port: " + options.port};
    } else if (arg == "--channel") {
      options.channel = value();
      if (!IsInteger(*options.channel, INT32_MIN, INT32_MAX)) {
        throw UsageError{"bad channel: " + *options.channel};
      }
    } else if (arg == "--flag") {
      options.flag = value();
      if (!IsInteger(*options.flag, INT32_MIN, INT32_MAX)) {
        throw UsageError{"bad flag: " + *options.flag};
      }
    } else if (arg.size() > 1 && arg[0] == '-' && positional.size() != 1) {
      throw UsageError{"unknown option: " + arg};
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) throw UsageError{"missing command (read, write or raw)"};
  options.command = positional[0];
  if (options.command == "read") {
    if (positional.size() != 1) throw UsageError{"read takes no argument"};
  } else if (options.command == "write" || options.command == "raw") {
    if (positional.size() != 2) {
      throw UsageError{options.command + " takes exactly one argument"};
    }
    options.argument = positional[1];
  } else {
    throw UsageError{"unknown command: " + options.command};
  }
  // Checked after the loop, because options may come after the command.
  if (options.flag && options.command != "read") throw UsageError{"--flag is for read only"};
  if (options.channel && options.command == "raw") throw UsageError{"--channel is not for raw"};
  return options;
}

// With no options, read sends <Req type="ReadMemberCard"><V>0</V><V>1</V></Req>. Channel and flag
// need no escaping, because Parse only lets integers through. The channel is always the last V.
std::string RequestLine(const Options& options) {
  const std::string channel = options.channel ? "<V>" + *options.channel + "</V>" : "";
  if (options.command == "read") {
    return "<Req type=\"ReadMemberCard\"><V>0</V><V>" + options.flag.value_or("1") + "</V>" +
           channel + "</Req>";
  }
  if (options.command == "write") {
    return "<Req type=\"WriteMemberCard\"><V>0</V><V>" + kq::EscapeXmlText(options.argument) +
           "</V><V/><V/><V/>" + channel + "</Req>";
  }
  return options.argument;
}

// Connects, sends `bytes`, reads until the server closes. Empty optional (and
// a message on standard error) when the server cannot be reached.
std::optional<std::string> Exchange(const Options& options, const std::string& bytes) {
  asio::io_context io;
  asio::error_code error;
  // The resolver may return several addresses, and asio::connect tries them in turn until one
  // accepts.
  const auto addresses = asio::ip::tcp::resolver(io).resolve(options.host, options.port, error);
  if (error) {
    std::fprintf(stderr, "kqclient: cannot resolve %s: %s\n", options.host.c_str(),
                 error.message().c_str());
    return std::nullopt;
  }
  asio::ip::tcp::socket socket(io);
  asio::connect(socket, addresses, error);
  if (error) {
    std::fprintf(stderr, "kqclient: cannot connect to %s port %s: %s\n", options.host.c_str(),
                 options.port.c_str(), error.message().c_str());
    return std::nullopt;
  }
  // A server that closes early may not take it all; what it sent is read.
  asio::write(socket, asio::buffer(bytes), error);
  std::string response;
  char buffer[4096];
  for (;;) {
    // read_some can return bytes together with an error, so they are appended before the check.
    // Otherwise the last piece before end of stream could be lost.
    const size_t n = socket.read_some(asio::buffer(buffer), error);
    response.append(buffer, n);
    if (error) break;  // end of stream or reset
  }
  return response;
}

// The text of the ResultCode element; none when the answer has none.
std::optional<std::string> ResultCode(const std::string& response) {
  // Only the first ResultCode is looked at. An opening tag without a closing one gives "", which
  // Run counts as a failure because it is not "200".
  const std::string open = "<ResultCode>";
  const size_t start = response.find(open);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = response.find("</ResultCode>", start);
  if (end == std::string::npos) return "";
  return response.substr(start + open.size(), end - start - open.size());
}

int Run(int argc, char** argv) {
  auto split =
      kq::SplitOptionValues(kq::platform::Utf8Arguments(argc, argv),
                            {"--host", "--port", "--channel", "--flag"}, {"--help", "--version"});
  if (const std::string* error = std::get_if<std::string>(&split)) {
    std::fprintf(stderr, "kqclient: %s (see kqclient --help)\n", error->c_str());
    return kExitUsage;
  }
  const std::vector<std::string>& args = std::get<std::vector<std::string>>(split);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (arg == "--version") {
      std::puts("kqclient " KQ_VERSION);
      return kExitSuccess;
    }
  }
  Options options;
  try {
    options = Parse(args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kqclient: %s (see kqclient --help)\n", error.message.c_str());
    return kExitUsage;
  }

  // The newline ends the request line the server reads.
  const std::optional<std::string> response = Exchange(options, RequestLine(options) + "\n");
  if (!response) return kExitNoResponse;
  if (response->empty()) {
    std::fputs("kqclient: the server sent no response\n", stderr);
    return kExitNoResponse;
  }
  std::string text = *response;
  // One trailing zero byte, which ends the server's response, is dropped before printing.
  // ResultCode then reads this same text.
  if (text.back() == '\0') text.pop_back();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  const std::optional<std::string> code = ResultCode(text);
  // An answer without a ResultCode, such as a police response, counts as success.
  return !code || *code == "200" ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  kq::platform::UseUtf8Output();
  return kq::RunProgram("kqclient", [&] { return Run(argc, argv); });
}
