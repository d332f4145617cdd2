// A long-form report by name of 100,000 contacts to a file, against copying
// a file of the same size (read and write in 128 KiB blocks: the least that
// writing those bytes from a program costs). The two run in turn, five
// rounds; the summary prints the medians, their ratio (target: at most 8)
// and the write system calls of one report (from /proc/self/io).
//
// Run from any directory: the database is made in a fresh temporary one.
// Usage: report_bench [contacts] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/scheme.h"
#include "shell/state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr const char* REPORT_FILE = "report.txt";
constexpr size_t COPY_BLOCK = 128 * 1024;

std::vector<double> report_seconds;
std::vector<double> copy_seconds;
long report_writes = 0;
long report_bytes = 0;

void no_hook() {}

// Contact n, made up from its number: names and places of varied length.
void make_contact(int n) {
  static const char* first[] = {"James", "Mary", "Jo", "Patricia", "Robert", "Li", "Michael"};
  static const char* last[] = {"Smith", "Johnson", "Ng", "Williams", "Rodriguez", "Lee"};
  static const char* city[] = {"Boston", "Springfield", "Reno", "Stratford upon Avon"};
  contacts::FormFields& f = contacts::form_fields;
  f = contacts::FormFields{};
  f.title = n % 3 == 0 ? "Mr" : "";
  f.first_name = first[n % 7];
  f.middle_initial = n % 2 == 0 ? "Q" : "";
  f.last_name = std::string(last[n % 6]) + std::to_string(n % 997);
  f.activity = "Activity " + std::to_string(n % 53);
  f.position = "Manager";
  f.address1 = std::to_string(n % 400) + " Oak Street";
  f.address2 = n % 4 == 0 ? "Suite 4" : "";
  f.city = city[n % 4];
  f.state = "MA";
  f.zip_code = std::to_string(10000 + n % 89999);
  f.country = "USA";
  f.phone1_area = "617";
  f.phone1_exchange = "555";
  f.phone1_number = std::to_string(1000 + n % 9000);
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", n % 12 + 1, n % 28 + 1, n % 100);
  f.last_date = date;
  f.next_date = n % 5 == 0 ? "  /  /  " : date;
  f.key1 = "EAST";
  f.notes[0] = "Met at the trade show, call again in spring";
  contacts::form_to_record();
  contacts::add_contact();
}

long write_calls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return 0;
}

void long_form_report(benchmark::State& state) {
  for (auto _ : state) {
    shell::OutputDevice = REPORT_FILE;
    shell::ReportOrder = 1;
    shell::report_format = 1;
    reports::report_counter = 0;
    reports::clear_report_ranges();
    reports::fill_range_defaults(reports::report_ranges);
    long writes_before = write_calls();
    Clock::time_point start = Clock::now();
    reports::run_report();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    report_seconds.push_back(seconds);
    report_writes = write_calls() - writes_before;
    report_bytes = static_cast<long>(std::filesystem::file_size(REPORT_FILE));
  }
}

void copy_same_size(benchmark::State& state) {
  std::vector<char> block(COPY_BLOCK);
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    int in = open(REPORT_FILE, O_RDONLY);
    int out = open("copy.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n = 0;
    while ((n = read(in, block.data(), block.size())) > 0) {
      if (write(out, block.data(), static_cast<size_t>(n)) != n) break;
    }
    close(out);
    close(in);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    copy_seconds.push_back(seconds);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100000;
  if (argc > 1 && argv[1][0] != '-') {
    count = std::atoi(argv[1]);
    --argc;
    ++argv;
  }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("cordexa-report-bench-" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  engine::engine_init();
  contacts::open_database(no_hook);
  screen::key1_label = "   Key #1";
  screen::key2_label = "   Key #2";
  for (int n = 1; n <= count; ++n) make_contact(n);

  for (int round = 1; round <= ROUNDS; ++round) {
    std::string suffix = "/round" + std::to_string(round);
    benchmark::RegisterBenchmark(("report/long_form_to_file" + suffix).c_str(), long_form_report)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("copy/same_size" + suffix).c_str(), copy_same_size)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double report = median(report_seconds);
  double copy = median(copy_seconds);
  std::printf("\n%d contacts, report file %.1f MB, %ld write calls per report\n", count,
              static_cast<double>(report_bytes) / 1e6, report_writes);
  std::printf("%-28s %10s\n%-28s %10.1f\n%-28s %10.1f\n%-28s %10.1f\n", "median of 5 rounds", "ms",
              "long-form report to a file", report * 1000, "copying a file of its size",
              copy * 1000, "ratio (target <= 8)", copy > 0 ? report / copy : 0.0);

  contacts::close_database();
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
