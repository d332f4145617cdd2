// Cases of bench/run (one per process, bench_case.h): a long-form report by
// name of the database in DIR to the file DIR/LONG.PRT, and copying that
// file (read and write in 128 KiB blocks: the least that writing those
// bytes from a program costs). The report's floor is one record read per
// contact and its bytes written once.
//
// Usage: report_bench report|copy DIR
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_case.h"
#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "program/state.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/console.h"
#include "screen/scheme.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr const char* REPORT_FILE = "LONG.PRT";
constexpr size_t COPY_BLOCK = 128 * 1024;

void no_hook() {}

void long_form_report(const bench::Costs& costs) {
  screen::init_console();
  platform::use_scripted_keyboard();
  engine::engine_init();
  contacts::open_database(no_hook);
  screen::key1_label = "   Key #1";
  screen::key2_label = "   Key #2";
  long contacts_in_file = engine::file_length(contacts::main_database().data_file()) - 1;
  // A new file, as the copy writes one: emptying the last run's file would
  // add the file system's work of dropping its blocks to the report's.
  fs::remove(REPORT_FILE);
  Clock::time_point start = Clock::now();
  program::reset_run_state();
  program::report_format = 1;
  program::ReportOrder = 1;
  program::OutputDevice = REPORT_FILE;
  reports::clear_report_ranges();
  reports::fill_range_defaults(reports::report_ranges);
  reports::run_report();
  double seconds = bench::since(start);
  contacts::close_database();
  double bytes = static_cast<double>(fs::file_size(REPORT_FILE));
  bench::report("report", seconds, 1,
                contacts_in_file * costs.record_read + bytes * costs.write_per_byte);
}

void copy_report_file() {
  std::vector<char> block(COPY_BLOCK);
  Clock::time_point start = Clock::now();
  int in = ::open(REPORT_FILE, O_RDONLY | O_CLOEXEC);
  int out = ::open("COPY.PRT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ssize_t n = 0;
  while ((n = ::read(in, block.data(), block.size())) > 0) {
    if (::write(out, block.data(), static_cast<size_t>(n)) != n) break;
  }
  ::close(out);
  ::close(in);
  double seconds = bench::since(start);
  fs::remove("COPY.PRT");
  bench::report("copy", seconds, 1, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 2 ? argv[1] : "";
  if (which != "report" && which != "copy") {
    std::fprintf(stderr, "usage: report_bench report|copy DIR\n");
    return 2;
  }
  fs::current_path(argv[2]);
  bench::commits_on = false;
  if (which == "report") {
    long_form_report(bench::measure_costs());
  } else {
    copy_report_file();
  }
  return 0;
}
