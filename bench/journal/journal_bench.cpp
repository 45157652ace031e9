// Reads 1,000,000 auth entries from journal files through the journal source, from Open
// to the last entry, beside journalctl over the same files (the floor for reading through
// sd-journal); and measures the CPU time the source spends in 5 s of following a journal
// where nothing happens. The journal files are written once per run with
// systemd-journal-remote, in several files at once, as a host's rotated journal holds them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classify/classifier.h"
#include "loggen/loggen.h"
#include "source/journal/journal_source.h"

namespace {

namespace fs = std::filesystem;
namespace loggen = vigilon::loggen;

constexpr int64_t kEntries = 1'000'000;
constexpr int kFiles = 10;
constexpr auto kIdle = std::chrono::seconds(5);

// The program name and the message of a generated log line.
std::pair<std::string_view, std::string_view> SplitLogLine(std::string_view line) {
  const size_t host_end = line.find(' ', 16);  // after "Mar  3 10:15:01 "
  const size_t colon = line.find(": ", host_end);
  std::string_view program = line.substr(host_end + 1, colon - host_end - 1);
  program = program.substr(0, program.find('['));
  return {program, line.substr(colon + 2)};
}

// `count` generated auth lines as journal entries of facility auth or authpriv, in the
// journal export format, with time stamps from entry `first` on.
std::string ExportEntries(loggen::Generator& generator, int64_t first, int64_t count) {
  std::string out;
  for (int64_t i = first; i < first + count; ++i) {
    const loggen::Line line = generator.Next();
    const auto [program, message] = SplitLogLine(line.text);
    out += "__REALTIME_TIMESTAMP=" + std::to_string(1'700'000'000'000'000 + i * 1'000) + "\n";
    out += "__MONOTONIC_TIMESTAMP=" + std::to_string(1'000'000 + i) + "\n";
    out += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
    out += "SYSLOG_IDENTIFIER=" + std::string(program) + "\n";
    out += program == "sudo" ? "SYSLOG_FACILITY=10\n" : "SYSLOG_FACILITY=4\n";
    out += "MESSAGE=" + std::string(message) + "\n\n";
  }
  return out;
}

FILE* StartJournalRemote(const std::string& output) {
  const std::string command =
      "/lib/systemd/systemd-journal-remote --output='" + output + "' - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  return pipe;
}

// A directory of journal files with kEntries auth entries, removed at exit.
class JournalDirectory {
 public:
  JournalDirectory(const char* name, int64_t entries, int files) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // journal-remote spends most of its time waiting rather than computing: the files are
    // written side by side.
    loggen::Generator generator(loggen::Options{});
    std::vector<FILE*> writers;
    for (int f = 0; f < files; ++f) {
      writers.push_back(StartJournalRemote(path_ + "/part" + std::to_string(f) + ".journal"));
    }
    const int64_t per_file = entries / files;
    for (int f = 0; f < files; ++f) {
      const std::string text = ExportEntries(generator, f * per_file, per_file);
      std::fwrite(text.data(), 1, text.size(), writers[f]);
    }
    for (FILE* writer : writers) {
      const int status = ::pclose(writer);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("systemd-journal-remote failed");
      }
    }
    // The files stay in the page cache; writing them back must not slow what is measured.
    ::sync();
  }
  ~JournalDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const JournalDirectory& MillionEntries() {
  static const JournalDirectory directory("journal_bench", kEntries, kFiles);
  return directory;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class OnLine>
void ReadAllEntries(benchmark::State& state, OnLine on_line) {
  const std::string& directory = MillionEntries().path();
  for (auto _ : state) {
    auto opened = vigilon::source::JournalSource::Open({.directory = directory});
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    vigilon::source::JournalSource& source = *opened.value();
    int64_t entries = 0;
    source.Run([&](std::string_view line) {
      on_line(line);
      if (++entries == kEntries) source.Stop();
    });
    if (entries != kEntries) state.SkipWithError("not every entry was delivered");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_JournalSourceStartUp(benchmark::State& state) {
  ReadAllEntries(state, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
}
BENCHMARK(BM_JournalSourceStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with every line classified, as the collector does.
void BM_JournalSourceStartUpClassified(benchmark::State& state) {
  vigilon::classify::CompileRules();
  int64_t matched = 0;
  ReadAllEntries(state, [&](std::string_view line) {
    matched += vigilon::classify::Classify(line).has_value() ? 1 : 0;
  });
  state.counters["matched"] =
      static_cast<double>(matched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JournalSourceStartUpClassified)->Unit(benchmark::kMillisecond)->UseRealTime();

// journalctl with the same matches, printing only the messages; its CPU time is the
// "child_cpu_s" counter, since the benchmark's own CPU column shows only this process.
void BM_JournalctlCat(benchmark::State& state) {
  const std::string command = "journalctl --directory='" + MillionEntries().path() +
                              "' -o cat SYSLOG_FACILITY=4 SYSLOG_FACILITY=10";
  std::vector<char> buffer(1 << 16);
  const double cpu_before = ChildrenCpuSeconds();
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    int64_t lines = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
      for (size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    ::pclose(pipe);
    if (lines != kEntries) state.SkipWithError("journalctl did not print every entry");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["child_cpu_s"] =
      (ChildrenCpuSeconds() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JournalctlCat)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of the whole process over 5 s in which the source follows a journal that
// gets no new entry; the goal is 0.
void BM_IdleFollowing(benchmark::State& state) {
  static const JournalDirectory quiet("journal_bench_quiet", 10, 1);
  for (auto _ : state) {
    auto opened = vigilon::source::JournalSource::Open({.directory = quiet.path()});
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    vigilon::source::JournalSource& source = *opened.value();
    std::thread runner([&] { source.Run([](std::string_view) {}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.entries_delivered() < 10 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double before = OwnCpuSeconds();
    std::this_thread::sleep_for(kIdle);
    state.counters["idle_cpu_s"] = OwnCpuSeconds() - before;
    source.Stop();
    runner.join();
    if (source.entries_delivered() != 10) state.SkipWithError("the quiet journal was not read");
  }
}
BENCHMARK(BM_IdleFollowing)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
