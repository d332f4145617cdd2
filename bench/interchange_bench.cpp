// Export and import of 100,000 contacts. Export is timed against the long
// form report of the same database to a file (the other walk that writes
// every contact out as text: target at most 3x), import against adding
// the same contacts through add_contact into an empty directory (the work
// an import cannot avoid: target at most 1.2x). Each phase runs once; the
// summary prints the times and the two ratios, and the CSV and iCalendar
// exports for comparison.
//
// Run from any directory: the databases are made in a fresh temporary one
// (under /dev/shm unless TMPDIR is set).
// Usage: interchange_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/database.h"
#include "engine/engine_errors.h"
#include "interchange/commands.h"
#include "platform/keyboard.h"
#include "reports/report_format.h"
#include "reports/report_ranges.h"
#include "screen/console.h"
#include "shell/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int CONTACTS = 100000;

std::map<std::string, double> seconds;
std::vector<contacts::FormFields> people;
fs::path root;

std::string word(std::mt19937& rng, int min_length, int max_length) {
  std::uniform_int_distribution<int> length(min_length, max_length), letter(0, 25);
  std::string w(1, static_cast<char>('A' + letter(rng)));
  for (int n = length(rng); static_cast<int>(w.size()) < n;)
    w += static_cast<char>('a' + letter(rng));
  return w;
}

std::string date(std::mt19937& rng) {
  std::uniform_int_distribution<int> month(1, 12), day(1, 28), year(0, 99), empty(0, 9);
  if (empty(rng) == 0) return "  /  /  ";
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", month(rng), day(rng), year(rng));
  return text;
}

void make_people() {
  std::mt19937 rng(16);
  std::uniform_int_distribution<int> digit(0, 9);
  for (int i = 0; i < CONTACTS; ++i) {
    contacts::FormFields f;
    f.title = "Mr.";
    f.first_name = word(rng, 3, 10);
    f.middle_initial = word(rng, 1, 1);
    f.last_name = word(rng, 4, 14);
    f.activity = word(rng, 4, 20);
    f.position = word(rng, 4, 12);
    f.address1 = "12 " + word(rng, 4, 12) + " Street";
    f.city = word(rng, 4, 14);
    f.state = "IL";
    f.zip_code = std::to_string(10000 + rng() % 90000);
    f.country = "USA";
    f.phone1_area = std::to_string(200 + rng() % 800);
    f.phone1_exchange = std::to_string(200 + rng() % 800);
    f.phone1_number = std::to_string(1000 + rng() % 9000);
    f.last_date = date(rng);
    f.next_date = date(rng);
    f.key1 = word(rng, 2, 8);
    f.key2 = word(rng, 2, 8);
    f.notes[0] = word(rng, 10, 60);
    people.push_back(std::move(f));
  }
}

void no_hook() {}

// Runs `work` once in directory `dir` (made fresh), timed by hand.
void timed(benchmark::State& state, const std::string& name, const std::string& dir,
           const std::function<void()>& work) {
  for (auto _ : state) {
    fs::path path = root / dir;
    fs::create_directories(path);
    fs::current_path(path);
    Clock::time_point start = Clock::now();
    work();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    fs::current_path(root);
    state.SetIterationTime(elapsed);
    seconds[name] = elapsed;
  }
}

void add_through_engine() {
  engine::engine_init();
  contacts::open_database(no_hook);
  for (const contacts::FormFields& f : people) {
    contacts::fields_to_record(f, contacts::record_buffer);
    contacts::add_contact();
  }
  contacts::close_database();
}

void long_form_report() {
  engine::engine_init();
  contacts::open_database(no_hook);
  shell::reset_run_state();
  shell::report_format = 1;
  shell::ReportOrder = 1;
  shell::OutputDevice = "LONG.PRT";
  reports::clear_report_ranges();
  reports::run_report();
  contacts::close_database();
}

void run_phase(benchmark::State& state, const std::string& phase) {
  if (phase == "add_contact") {
    timed(state, phase, "db", add_through_engine);
  } else if (phase == "long report") {
    timed(state, phase, "db", long_form_report);
  } else if (phase == "export vcard") {
    timed(state, phase, "db", [] { interchange::run_export("vcard", "../all.vcf"); });
  } else if (phase == "export csv") {
    timed(state, phase, "db", [] { interchange::run_export("csv", "../all.csv"); });
  } else if (phase == "export ics") {
    timed(state, phase, "db", [] { interchange::run_export("ics", "../all.ics"); });
  } else if (phase == "import vcard") {
    timed(state, phase, "from-vcard", [] { interchange::run_import({"../all.vcf"}); });
  } else if (phase == "import csv") {
    timed(state, phase, "from-csv", [] { interchange::run_import({"../all.csv"}); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // On /dev/shm when there is one: the engine's flush at every eleventh
  // change syncs the files, and a shared disk's sync times would swamp the
  // work measured. TMPDIR chooses another place.
  fs::path base = std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm")
                      ? fs::path("/dev/shm")
                      : fs::temp_directory_path();
  std::string directory = (base / "cordexa-bench-XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) return 1;
  root = directory;
  make_people();
  screen::init_console();
  platform::use_scripted_keyboard();
  const char* phases[] = {"add_contact", "long report",  "export vcard", "export csv",
                          "export ics",  "import vcard", "import csv"};
  for (const char* phase : phases) {
    std::string name = phase;
    benchmark::RegisterBenchmark(name.c_str(), [name](benchmark::State& s) { run_phase(s, name); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-14s %10s\n", "phase", "ms");
  for (const char* phase : phases) std::printf("%-14s %10.1f\n", phase, seconds[phase] * 1000);
  auto ratio = [](const char* a, const char* b) {
    return seconds[b] > 0 ? seconds[a] / seconds[b] : 0.0;
  };
  std::printf("export vcard / long report:  %.2f (target 3.0 or below)\n",
              ratio("export vcard", "long report"));
  std::printf("import vcard / add_contact:  %.2f (target 1.2 or below)\n",
              ratio("import vcard", "add_contact"));
  std::printf("import csv / add_contact:    %.2f\n", ratio("import csv", "add_contact"));
  std::error_code ignored;
  fs::current_path("/", ignored);
  fs::remove_all(directory, ignored);
  return 0;
}
