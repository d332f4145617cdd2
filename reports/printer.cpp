#include "reports/printer.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "reports/cups_library.h"

namespace reports {
namespace {

constexpr const char* JOB_TITLE = "Cordexa report";
// The make and model the spooler gives a queue without a driver.
constexpr std::string_view RAW_MODEL = "Local Raw Printer";

// The library's functions, once it has been loaded.
const CupsLibrary* cups = nullptr;

struct DestDeleter {
  void operator()(cups_dest_t* dest) const { cups->free_dests(1, dest); }
};
using DestPointer = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
  void operator()(cups_dinfo_t* info) const { cups->free_dest_info(info); }
};
using InfoPointer = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

// The report on its way: at most one at a time.
struct PrinterJob {
  DestPointer dest;
  InfoPointer info;
  bool raw = false;
  int id = 0;           // 0 until the first block created it
  bool failed = false;  // a block was refused: the job is cancelled
};
PrinterJob job;

std::string last_cups_error(const char* fallback) {
  const char* text = cups->last_error_string();
  return text != nullptr && *text != '\0' ? text : fallback;
}

// The default destination; nullptr with the reason in `reason`.
DestPointer default_destination(std::string& reason) {
  const CupsLibrary* library = cups_library(reason);
  if (library == nullptr) return nullptr;
  cups = library;
  DestPointer dest(cups->get_named_dest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
  if (!dest) reason = last_cups_error("no default printer");
  return dest;
}

std::string dest_option(const cups_dest_t* dest, const char* name) {
  const char* value = cups->get_option(name, dest->num_options, dest->options);
  return value != nullptr ? value : "";
}

// The first reason among the spooler's printer-state-reasons (a list of
// keywords, "none" when there are none) that keeps the printer from
// printing, in plain words; "" when there is none. Only "-error" reasons
// stop it: "-warning" and "-report" ones leave it printing.
std::string error_reason(std::string_view reasons) {
  constexpr std::string_view ERROR_SUFFIX = "-error";
  static const std::pair<std::string_view, std::string_view> PLAIN_WORDS[] = {
      {"media-empty", "out of paper"},
      {"media-needed", "out of paper"},
      {"media-jam", "paper jam"},
      {"offline", "the printer is offline"},
      {"shutdown", "the printer is offline"},
      {"door-open", "a cover is open"},
      {"cover-open", "a cover is open"},
      {"toner-empty", "out of toner"},
      {"marker-supply-empty", "out of ink"},
  };
  while (!reasons.empty()) {
    size_t comma = reasons.find(',');
    std::string_view reason = reasons.substr(0, comma);
    reasons = comma == std::string_view::npos ? std::string_view() : reasons.substr(comma + 1);
    if (reason.size() <= ERROR_SUFFIX.size() ||
        reason.substr(reason.size() - ERROR_SUFFIX.size()) != ERROR_SUFFIX) {
      continue;
    }
    reason.remove_suffix(ERROR_SUFFIX.size());
    for (const auto& [keyword, words] : PLAIN_WORDS) {
      if (reason == keyword) return std::string(words);
    }
    return std::string(reason);
  }
  return "";
}

bool is_raw_queue(const cups_dest_t* dest) {
  return dest_option(dest, "printer-make-and-model") == RAW_MODEL;
}

// Creates the job and starts its one document.
bool start_job(std::string& error) {
  job.info = InfoPointer(cups->copy_dest_info(CUPS_HTTP_DEFAULT, job.dest.get()));
  if (!job.info) {
    error = last_cups_error("the printer cannot be reached");
    return false;
  }
  if (cups->create_dest_job(CUPS_HTTP_DEFAULT, job.dest.get(), job.info.get(), &job.id, JOB_TITLE,
                            0, nullptr) > IPP_STATUS_OK_EVENTS_COMPLETE ||
      job.id <= 0) {
    job.id = 0;
    error = last_cups_error("the printer refused the job");
    return false;
  }
  std::string format = job.raw ? CUPS_FORMAT_RAW : std::string(TEXT_FORMAT);
  if (cups->start_dest_document(CUPS_HTTP_DEFAULT, job.dest.get(), job.info.get(), job.id,
                                JOB_TITLE, format.c_str(), 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
    error = last_cups_error("the printer refused the report");
    cups->cancel_dest_job(CUPS_HTTP_DEFAULT, job.dest.get(), job.id);
    return false;
  }
  return true;
}

}  // namespace

PrinterStatus query_printer() {
  PrinterStatus status;
  DestPointer dest = default_destination(status.reason);
  if (!dest) return status;
  status.destination = dest->name;
  status.raw = is_raw_queue(dest.get());
  // printer-state: 3 idle, 4 processing, 5 stopped.
  // The PC's printer was ready only when selected, not busy and with no
  // time-out, I/O error or paper out: the spooler's error reasons stand for
  // those (paper out is media-empty-error).
  std::string state = dest_option(dest.get(), "printer-state");
  bool accepting = dest_option(dest.get(), "printer-is-accepting-jobs") != "false";
  std::string error = error_reason(dest_option(dest.get(), "printer-state-reasons"));
  if (!accepting) {
    status.reason = "not accepting jobs";
  } else if (state != "3" && state != "4") {
    status.reason = "the printer is stopped";
  } else if (!error.empty()) {
    status.reason = error;
  } else {
    status.ready = true;
  }
  return status;
}

bool open_printer_job(bool& raw, std::string& error) {
  job = PrinterJob{};
  job.dest = default_destination(error);
  if (!job.dest) return false;
  job.raw = is_raw_queue(job.dest.get());
  raw = job.raw;
  return true;
}

bool write_printer_job(std::string_view data, std::string& error) {
  if (job.failed) return false;
  if (job.id == 0 && !start_job(error)) {
    job.failed = true;
    return false;
  }
  if (cups->write_request_data(CUPS_HTTP_DEFAULT, data.data(), data.size()) !=
      HTTP_STATUS_CONTINUE) {
    error = last_cups_error("the report could not be sent to the printer");
    cups->finish_dest_document(CUPS_HTTP_DEFAULT, job.dest.get(), job.info.get());
    cups->cancel_dest_job(CUPS_HTTP_DEFAULT, job.dest.get(), job.id);
    job.failed = true;
    return false;
  }
  return true;
}

bool finish_printer_job(std::string& error) {
  bool finished = !job.failed;
  if (job.id != 0 && !job.failed &&
      cups->finish_dest_document(CUPS_HTTP_DEFAULT, job.dest.get(), job.info.get()) >
          IPP_STATUS_OK_EVENTS_COMPLETE) {
    error = last_cups_error("the report could not be sent to the printer");
    finished = false;
  }
  job = PrinterJob{};
  return finished;
}

void reset_printer_server() {
  // Until the library is loaded there is nothing to forget: it reads
  // CUPS_SERVER when it first connects.
  if (!cups_library_loaded()) return;
  std::string ignored;
  cups_library(ignored)->set_server(nullptr);
}

}  // namespace reports
