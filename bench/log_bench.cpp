// Cost of one operation-log entry: open, append, close, under the log's lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "log/LogFile.h"

namespace {

// One log shared by every benchmark thread, in a directory of its own.
std::unique_ptr<kq::TLogFile> shared_log;

void BM_WriteLog(benchmark::State& state) {
  // A typical entry: a received request as the member handler logs it.
  const std::string text =
      "\xBD\xD3\xCA\xD5\xC7\xEB\xC7\xF3: <DoorRequest type=\"ReadMemberCard\"><Channel>1"
      "</Channel><Flag>0</Flag></DoorRequest>";
  for (auto _ : state) shared_log->WriteLog(kq::LocalText(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

constexpr char kUsage[] =
    "Usage: log_bench [Google Benchmark flags]\n"
    "Cost of one operation-log entry (open, append, close) with 1 and 4 threads\n"
    "sharing the log, in a temporary directory.\n"
    "  --benchmark_filter=REGEX, --benchmark_repetitions=N, ...  Google\n"
    "            Benchmark's own flags (--benchmark_list_tests lists the cases)\n"
    "  --help, --version  this text, the version\n";

int main(int argc, char** argv) {
  if (kq::bench::HelpOrVersion(argc, argv, "log_bench", kUsage)) return 0;
  std::string dir = (std::filesystem::temp_directory_path() / "kq_log_bench.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  shared_log = std::make_unique<kq::TLogFile>(dir + "/bench.LOG");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  shared_log.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
