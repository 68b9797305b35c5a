// Reading a desk's metrics endpoint in tests: one HTTP request over a real
// socket, and the samples of the Prometheus text format it answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kq::test {

struct HttpReply {
  int status = 0;       // 0: no status line came back
  std::string headers;  // the header lines, CR LF between them
  std::string body;
};

// Sends "METHOD PATH HTTP/1.1" with a Host header and "Connection: close" to
// 127.0.0.1:port (a desk's endpoint, or any HTTP server such as Prometheus)
// and reads the answer until the server closes.
HttpReply HttpRequest(uint16_t port, const std::string& path, const std::string& method = "GET");

// The port of the "kqinterface metrics: http://ADDRESS:PORT/metrics" line
// in a server's standard output; 0 when there is none.
uint16_t MetricsPortIn(const std::string& stdout_text);

// The process figures that are above 0 in any running process. Under Wine
// GetProcessHandleCount counts nothing, so there process_open_fds may be 0
// and is left out.
inline constexpr const char* kProcessFigures[] = {
    "process_start_time_seconds", "process_resident_memory_bytes", "process_threads",
#ifndef _WIN32
    "process_open_fds",
#endif
};

// One sample of the text format: its name and labels, and its value.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Every sample of `text`; a line that is neither a comment nor a sample
// fails the calling test.
std::vector<Sample> ParseSamples(const std::string& text);

// The value of the one sample named `name` whose labels include `labels`;
// nullopt when there is none (more than one fails the calling test).
std::optional<double> SampleValue(const std::vector<Sample>& samples, const std::string& name,
                                  const std::map<std::string, std::string>& labels = {});

// The sum of the samples named `name` whose labels include `labels`.
double SampleSum(const std::vector<Sample>& samples, const std::string& name,
                 const std::map<std::string, std::string>& labels = {});

}  // namespace kq::test
