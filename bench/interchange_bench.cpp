// Cases of bench/run (one per process, bench_case.h): export of the
// database in DIR to FILE, and import of FILE into DIR (an empty directory:
// bench/run makes it fresh). bench/run sets an export beside the long-form
// report (the other walk that writes every contact out as text) and an
// import beside add_contact of the same contacts into an empty directory
// (the work an import cannot avoid). The floors: an export reads one record
// a contact and writes its bytes once; an import reads its bytes once and
// writes a record and seven index pages a contact.
//
// Usage: interchange_bench export vcard|csv|ics DIR FILE
//        interchange_bench import DIR FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_case.h"
#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "interchange/commands.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

long contacts_in_data_file() {
  return static_cast<long>(fs::file_size(contacts::DATA_FILE_NAME) /
                           contacts::CONTACT_RECORD_SIZE) -
         1;
}

// Runs the command with its messages (the import's count of contacts)
// kept off the table; a failure says so.
int quietly(int (*command)(const std::string&, const std::string&), const std::string& a,
            const std::string& b) {
  int saved = ::dup(STDERR_FILENO);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
  int status = command(a, b);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  if (status != 0) std::fprintf(stderr, "interchange_bench: the command ended with %d\n", status);
  return status;
}

int import_one(const std::string& file, const std::string&) {
  return interchange::run_import({file});
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "";
  bool is_export = which == "export" && argc == 5;
  if (!is_export && !(which == "import" && argc == 4)) {
    std::fprintf(stderr,
                 "usage: interchange_bench export vcard|csv|ics DIR FILE\n"
                 "       interchange_bench import DIR FILE\n");
    return 2;
  }
  // An import's line is named after its file's extension (all.vcard: import-vcard).
  std::string format = is_export ? argv[2] : fs::path(argv[3]).extension().string();
  if (!format.empty() && format[0] == '.') format.erase(0, 1);
  fs::path file = fs::absolute(argv[argc - 1]);
  fs::create_directories(argv[argc - 2]);
  fs::current_path(argv[argc - 2]);
  bench::Costs costs = bench::measure_costs();
  bench::commits_on = false;
  Clock::time_point start = Clock::now();
  int status = is_export ? quietly(interchange::run_export, format, file.string())
                         : quietly(import_one, file.string(), "");
  double seconds = bench::since(start);
  if (status != 0) return 1;
  double bytes = static_cast<double>(fs::file_size(file));
  long count = contacts_in_data_file();
  double floor =
      is_export ? count * costs.record_read + bytes * costs.write_per_byte
                : bytes * costs.read_per_byte + count * (costs.record_write + 7 * costs.page_write);
  bench::report((which + "-" + format).c_str(), seconds, 1, floor);
  return 0;
}
