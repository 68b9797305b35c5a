// Request parsing costs: the text conversions and the XML reader on a typical
// request line and on a request line of the largest size (16 KB).
#include <benchmark/benchmark.h>

#include <string>

#include "BenchSupport.h"
#include "text/TextConversion.h"
#include "xml/XmlDocument.h"

namespace kq {
namespace {

constexpr size_t kLineLimit = 16384;

// A write request of about 16 KB in UTF-8: the card fields followed by long
// extra fields mixing ASCII and Chinese text, as `child_count` children.
std::string LargeWriteRequestUtf8(int child_count) {
  std::string line = "<Req type=\"WriteMemberCard\"><V>0</V><V>8001</V>";
  const std::string filler = "Guest 张三 room 1208 会员 ";
  const size_t per_child = (kLineLimit - 200) / static_cast<size_t>(child_count);
  for (int i = 0; i < child_count; ++i) {
    std::string value;
    while (value.size() + filler.size() < per_child - 7) value += filler;
    line += "<V>" + value + "</V>";
  }
  line += "<V>11</V></Req>";
  return line;
}

// Reads what a handler reads: root, "type", and every child's text.
void ReadRequest(const TXmlDocument& document) {
  const TXmlNode* root = document.RootElement();
  benchmark::DoNotOptimize(root->AttributeValue("type"));
  for (int i = 0; i < root->ChildCount(); ++i) {
    benchmark::DoNotOptimize(root->Child(i)->TextValue());
  }
  benchmark::DoNotOptimize(root->Child(root->ChildCount() - 1)->IntegerValueOr(-1));
}

void BM_LoadTypicalRequest(benchmark::State& state) {
  const std::string local =
      ToLocalText(u"<Req type=\"ReadMemberCard\"><V>17</V><V>1</V><V>11</V></Req>");
  for (auto _ : state) {
    TXmlDocument document;
    document.LoadFromText(local);
    ReadRequest(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * local.size()));
}
BENCHMARK(BM_LoadTypicalRequest);

void BM_Load16KRequest(benchmark::State& state) {
  const std::string local = Utf8ToLocal(LargeWriteRequestUtf8(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TXmlDocument document;
    document.LoadFromText(local);
    ReadRequest(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * local.size()));
  state.counters["bytes"] = static_cast<double>(local.size());
}
BENCHMARK(BM_Load16KRequest)->Arg(4)->Arg(400);

void BM_DecodeAndLocal16K(benchmark::State& state) {
  const std::string line = LargeWriteRequestUtf8(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ToLocalText(DecodeUtf8(line)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  state.counters["bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeAndLocal16K);

// The whole way of a 16 KB request line: UTF-8 bytes to a read document.
void BM_Full16KRequest(benchmark::State& state) {
  const std::string line = LargeWriteRequestUtf8(4);
  for (auto _ : state) {
    TXmlDocument document;
    document.LoadFromText(ToLocalText(DecodeUtf8(line)));
    ReadRequest(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_Full16KRequest);

}  // namespace
}  // namespace kq

namespace {

constexpr char kUsage[] =
    "Usage: xml_bench [Google Benchmark flags]\n"
    "Request parsing costs: the text conversions and the XML reader on a typical\n"
    "request line and on request lines of the largest size (16 KB).\n"
    "  --benchmark_filter=REGEX, --benchmark_repetitions=N, ...  Google\n"
    "            Benchmark's own flags (--benchmark_list_tests lists the cases)\n"
    "  --help, --version  this text, the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (kq::bench::HelpOrVersion(argc, argv, "xml_bench", kUsage)) return 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
