/*
 * Talks HTTP to a metrics endpoint through Exchange and reads what comes back. HttpRequest splits
 * the status, headers and body, and MetricsPortIn finds the endpoint's port in server output.
 * ParseSamples turns Prometheus text into Sample records. SampleValue and SampleSum then pick the
 * samples whose labels include a wanted subset, using Includes.
 */
#include "support/MetricsScrape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/TestSupport.h"

namespace kq::test {

namespace {

bool Includes(const std::map<std::string, std::string>& all,
              const std::map<std::string, std::string>& wanted) {
  for (const auto& [name, value] : wanted) {
    const auto found = all.find(name);
    // Every wanted label must be present with an equal value. Extra labels on the sample are
    // allowed, and an empty wanted map always matches.
    if (found == all.end() || found->second != value) return false;
  }
  return true;
}

}  // namespace

HttpReply HttpRequest(uint16_t port, const std::string& path, const std::string& method) {
  const Reply reply = Exchange(
      port, method + " " + path +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nConnection: close\r\n\r\n");
  HttpReply http;
  const std::string& bytes = reply.bytes;
  const size_t head_end = bytes.find("\r\n\r\n");
  if (bytes.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return http;
  // 9 is the length of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  http.status = std::atoi(bytes.c_str() + 9);
  const size_t line_end = bytes.find("\r\n");
  http.headers = bytes.substr(line_end + 2, head_end - line_end - 2);
  http.body = bytes.substr(head_end + 4);
  return http;
}

uint16_t MetricsPortIn(const std::string& stdout_text) {
  const std::string marker = "kqinterface metrics: http://";
  const size_t start = stdout_text.find(marker);
  if (start == std::string::npos) return 0;
  const size_t path = stdout_text.find("/metrics", start);
  const size_t colon = stdout_text.rfind(':', path);
  if (path == std::string::npos || colon == std::string::npos || colon < start) return 0;
  return static_cast<uint16_t>(std::atoi(stdout_text.c_str() + colon + 1));
}

std::vector<Sample> ParseSamples(const std::string& text) {
  std::vector<Sample> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    Sample sample;
    size_t at = line.find_first_of("{ ");
    sample.name = line.substr(0, at);
    if (at != std::string::npos && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        const size_t equals = line.find("=\"", at);
        if (equals == std::string::npos) break;
        const std::string name = line.substr(at, equals - at);
        std::string value;
        size_t i = equals + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
          // A backslash makes the next character literal, so an escaped quote does not end the
          // value.
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          value += line[i];
        }
        sample.labels[name] = value;
        at = i + 1;
        if (at < line.size() && line[at] == ',') ++at;
      }
      // Moves to the space between the closing brace and the value.
      at = line.find(' ', at);
    }
    if (at == std::string::npos) {
      ADD_FAILURE() << "not a sample: " << line;
      continue;
    }
    // strtod stops at the next space, so a timestamp after the value is ignored.
    sample.value = std::strtod(line.c_str() + at + 1, nullptr);
    samples.push_back(std::move(sample));
  }
  return samples;
}

std::optional<double> SampleValue(const std::vector<Sample>& samples, const std::string& name,
                                  const std::map<std::string, std::string>& labels) {
  std::optional<double> value;
  for (const Sample& sample : samples) {
    if (sample.name != name || !Includes(sample.labels, labels)) continue;
    // A second match fails the test, and the later value is the one returned.
    if (value) ADD_FAILURE() << "more than one sample " << name;
    value = sample.value;
  }
  return value;
}

double SampleSum(const std::vector<Sample>& samples, const std::string& name,
                 const std::map<std::string, std::string>& labels) {
  double sum = 0;
  for (const Sample& sample : samples) {
    if (sample.name == name && Includes(sample.labels, labels)) sum += sample.value;
  }
  return sum;
}

}  // namespace kq::test
