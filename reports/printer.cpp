#include "reports/printer.h"

#include <cups/cups.h>

#include <memory>
#include <string>

namespace reports {
namespace {

constexpr const char* JOB_TITLE = "Cordexa report";
// The make and model the spooler gives a queue without a driver.
constexpr std::string_view RAW_MODEL = "Local Raw Printer";

struct DestDeleter {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPointer = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using InfoPointer = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

DestPointer default_destination() {
  return DestPointer(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
}

std::string dest_option(const cups_dest_t* dest, const char* name) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value != nullptr ? value : "";
}

bool is_raw_queue(const cups_dest_t* dest) {
  return dest_option(dest, "printer-make-and-model") == RAW_MODEL;
}

std::string last_cups_error(const char* fallback) {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : fallback;
}

}  // namespace

PrinterStatus query_printer() {
  PrinterStatus status;
  DestPointer dest = default_destination();
  if (!dest) {
    status.reason = "no default printer";
    return status;
  }
  status.destination = dest->name;
  status.raw = is_raw_queue(dest.get());
  // printer-state: 3 idle, 4 processing, 5 stopped.
  std::string state = dest_option(dest.get(), "printer-state");
  bool accepting = dest_option(dest.get(), "printer-is-accepting-jobs") != "false";
  if (!accepting) {
    status.reason = "the printer does not accept jobs";
  } else if (state != "3" && state != "4") {
    status.reason = "the printer is stopped";
  } else {
    status.ready = true;
  }
  return status;
}

bool submit_printer_job(std::string_view data, std::string& error) {
  DestPointer dest = default_destination();
  if (!dest) {
    error = "no default printer";
    return false;
  }
  InfoPointer info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
  if (!info) {
    error = last_cups_error("the printer cannot be reached");
    return false;
  }
  int job_id = 0;
  if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest.get(), info.get(), &job_id, JOB_TITLE, 0, nullptr) >
          IPP_STATUS_OK_EVENTS_COMPLETE ||
      job_id <= 0) {
    error = last_cups_error("the printer refused the job");
    return false;
  }
  const char* format = is_raw_queue(dest.get()) ? CUPS_FORMAT_RAW : CUPS_FORMAT_TEXT;
  if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest.get(), info.get(), job_id, JOB_TITLE, format, 0,
                            nullptr, 1) != HTTP_STATUS_CONTINUE) {
    error = last_cups_error("the printer refused the report");
    cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest.get(), job_id);
    return false;
  }
  bool written = data.empty() || cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data(),
                                                      data.size()) == HTTP_STATUS_CONTINUE;
  ipp_status_t finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest.get(), info.get());
  if (!written || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
    error = last_cups_error("the report could not be sent to the printer");
    return false;
  }
  return true;
}

void reset_printer_server() {
  cupsSetServer(nullptr);
}

}  // namespace reports
