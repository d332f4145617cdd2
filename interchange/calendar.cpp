#include "interchange/calendar.h"

#include <dlfcn.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>

#include "contacts/date_window.h"
#include "interchange/contact_card.h"
#include "interchange/phone.h"
#include "interchange/text.h"

namespace interchange {

namespace {

// libical is loaded when a calendar is first written, not at the start
// of every interchange command: with the ICU it brings it is some 2.2 MB
// of resident memory, which the vCard and CSV commands never use.
constexpr const char* ICAL_FILE = "libical.so.3";

#define CALENDAR_FUNCTIONS(X)       \
  X(icalcomponent_add_property)     \
  X(icalcomponent_as_ical_string_r) \
  X(icalcomponent_free)             \
  X(icalcomponent_new_vcalendar)    \
  X(icaldurationtype_from_int)      \
  X(icalproperty_as_ical_string_r)  \
  X(icalproperty_free)              \
  X(icalproperty_new_action)        \
  X(icalproperty_new_calscale)      \
  X(icalproperty_new_description)   \
  X(icalproperty_new_dtstamp)       \
  X(icalproperty_new_prodid)        \
  X(icalproperty_new_summary)       \
  X(icalproperty_new_transp)        \
  X(icalproperty_new_trigger)       \
  X(icalproperty_new_version)       \
  X(icalproperty_set_description)   \
  X(icalproperty_set_summary)       \
  X(icaltime_adjust)                \
  X(icaltime_from_timet_with_zone)  \
  X(icaltime_null_date)             \
  X(icaltime_null_time)             \
  X(icaltimezone_get_utc_timezone)

struct IcalLibrary {
#define CALENDAR_SLOT(name) decltype(&::name) name = nullptr;
  CALENDAR_FUNCTIONS(CALENDAR_SLOT)
#undef CALENDAR_SLOT
  bool tried = false;
  bool loaded = false;
  std::string reason;  // why it could not be loaded
};
IcalLibrary ical_library;

void load_ical() {
  IcalLibrary& lib = ical_library;
  lib.tried = true;
  // The handle stays open: libical is never unloaded.
  void* handle = dlopen(ICAL_FILE, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    lib.reason = std::string(ICAL_FILE) + " cannot be loaded (" + dlerror() + ")";
    return;
  }
  lib.loaded = true;
#define CALENDAR_RESOLVE(name)                                          \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (lib.name == nullptr && lib.loaded) {                              \
    lib.loaded = false;                                                 \
    lib.reason = std::string(ICAL_FILE) + " has no " #name;             \
  }
  CALENDAR_FUNCTIONS(CALENDAR_RESOLVE)
#undef CALENDAR_RESOLVE
}

// The loaded library. REQUIRES: calendar_library_ready() was true.
const IcalLibrary& ical() {
  if (!ical_library.tried) load_ical();
  if (!ical_library.loaded) {
    std::fprintf(stderr, "%s\n", ical_library.reason.c_str());
    std::abort();
  }
  return ical_library;
}

// Days in `month` (1-12) of the Gregorian `year`: a start date is read
// without loading the library.
int days_in_month(int month, int year) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

constexpr int ALARM_SECONDS = 9 * 3600;
constexpr std::string_view CALENDAR_END = "END:VCALENDAR\r\n";

bool two_digits(std::string_view text, size_t at, int& value) {
  if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

std::string phone_line(const contacts::FormFields& f, int first) {
  PhoneParts parts{cp437_to_utf8(contacts::field_text(f, first)),
                   cp437_to_utf8(contacts::field_text(f, first + 1)),
                   cp437_to_utf8(contacts::field_text(f, first + 2))};
  return phone_text(parts);
}

std::string description(const contacts::FormFields& f) {
  std::string text;
  auto line = [&text](std::string_view label, const std::string& value) {
    if (value.empty()) return;
    if (!text.empty()) text += '\n';
    text += std::string(label) + value;
  };
  line("Phone: ", phone_line(f, PHONE1_AREA));
  line("Phone 2: ", phone_line(f, PHONE2_AREA));
  line("Activity: ", cp437_to_utf8(f.activity));
  line("Position: ", cp437_to_utf8(f.position));
  CalendarDate last;
  if (real_date(f.last_date, last)) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", last.month, last.day, last.year);
    line("Last contact: ", date);
  }
  return text;
}

icaltimetype date_of(const CalendarDate& d) {
  icaltimetype t = ical().icaltime_null_date();
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  return t;
}

}  // namespace

// A reminder's VEVENT, written line by line: libical writes the texts that
// are the contact's own (escaped and folded) for each reminder, and the
// lines that are the same in every one (DTSTAMP, TRANSP and the alarm's
// ACTION and TRIGGER) once; the UID and the dates, plain by their form,
// are written directly. An export of many contacts thus builds no tree of
// components for each.
struct ReminderEvent {
  icalproperty* summary = nullptr;
  icalproperty* details = nullptr;  // DESCRIPTION, written only when it has a value
  icalproperty* alarm_text = nullptr;
  std::string stamp_line;   // DTSTAMP
  std::string transp_line;  // TRANSP, then the alarm's start and ACTION
  std::string trigger_line;

  explicit ReminderEvent(std::time_t now)
      : summary(ical().icalproperty_new_summary("")),
        details(ical().icalproperty_new_description("")),
        alarm_text(ical().icalproperty_new_description("")) {
    icaltimetype stamp =
        ical().icaltime_from_timet_with_zone(now, 0, ical().icaltimezone_get_utc_timezone());
    icaltriggertype trigger{};
    trigger.time = ical().icaltime_null_time();
    trigger.duration = ical().icaldurationtype_from_int(ALARM_SECONDS);
    stamp_line = line_of(ical().icalproperty_new_dtstamp(stamp));
    transp_line = line_of(ical().icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT)) +
                  "BEGIN:VALARM\r\n" + line_of(ical().icalproperty_new_action(ICAL_ACTION_DISPLAY));
    trigger_line = line_of(ical().icalproperty_new_trigger(trigger));
  }
  ~ReminderEvent() {
    for (icalproperty* p : {summary, details, alarm_text}) {
      ical().icalproperty_free(p);
    }
  }
  ReminderEvent(const ReminderEvent&) = delete;
  ReminderEvent& operator=(const ReminderEvent&) = delete;

  // The property's line, the property freed.
  static std::string line_of(icalproperty* property) {
    std::string line;
    append(line, property);
    ical().icalproperty_free(property);
    return line;
  }
  static void append(std::string& out, icalproperty* property) {
    char* text = ical().icalproperty_as_ical_string_r(property);
    if (text != nullptr) out += text;
    std::free(text);
  }

  // A DATE value's line: it has no character to escape and is never long
  // enough to fold.
  static void append_date(std::string& out, const char* name, icaltimetype day) {
    char line[48];
    int n = std::snprintf(line, sizeof line, "%s;VALUE=DATE:%04d%02d%02d\r\n", name, day.year,
                          day.month, day.day);
    out.append(line, static_cast<size_t>(n));
  }

  // Appends the event of one contact (its UID is hex digits and "-").
  void append_for(std::string& out, const contacts::FormFields& f, const std::string& contact_uid,
                  const CalendarDate& date) {
    std::string name = display_name(f);
    icaltimetype first = date_of(date);
    icaltimetype next = first;
    ical().icaltime_adjust(&next, 1, 0, 0, 0);
    ical().icalproperty_set_summary(summary, name.c_str());
    ical().icalproperty_set_description(alarm_text, name.c_str());
    std::string text = description(f);
    out += "BEGIN:VEVENT\r\nUID:";
    out.append(contact_uid, contact_uid.rfind(':') + 1);
    out += "-next-date\r\n";
    out += stamp_line;
    append_date(out, "DTSTART", first);
    append_date(out, "DTEND", next);
    append(out, summary);
    if (!text.empty()) {
      ical().icalproperty_set_description(details, text.c_str());
      append(out, details);
    }
    out += transp_line;
    append(out, alarm_text);
    out += trigger_line;
    out += "END:VALARM\r\nEND:VEVENT\r\n";
  }
};

bool calendar_library_ready(std::string& reason) {
  if (!ical_library.tried) load_ical();
  if (!ical_library.loaded) reason = ical_library.reason;
  return ical_library.loaded;
}

CalendarStream::CalendarStream() = default;
CalendarStream::~CalendarStream() = default;

bool real_date(std::string_view text, CalendarDate& date) {
  if (text.size() != 8 || text[2] != '/' || text[5] != '/') return false;
  int month, day, year;
  if (!two_digits(text, 0, month) || !two_digits(text, 3, day) || !two_digits(text, 6, year)) {
    return false;
  }
  year = contacts::window_year(year);
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > days_in_month(month, year)) return false;
  date = {year, month, day};
  return true;
}

bool read_start_date(std::string_view text, CalendarDate& date) {
  if (text.size() == 8) return real_date(text, date);
  int a, b, c, d, e;
  CalendarDate read;
  if (text.size() == 10 && text[2] == '/' && text[5] == '/' && two_digits(text, 0, a) &&
      two_digits(text, 3, b) && two_digits(text, 6, c) && two_digits(text, 8, d)) {
    read = {c * 100 + d, a, b};
  } else if (text.size() == 10 && text[4] == '-' && text[7] == '-' && two_digits(text, 0, a) &&
             two_digits(text, 2, b) && two_digits(text, 5, c) && two_digits(text, 8, e)) {
    read = {a * 100 + b, c, e};
  } else {
    return false;
  }
  if (read.month < 1 || read.month > 12 || read.day < 1 ||
      read.day > days_in_month(read.month, read.year)) {
    return false;
  }
  date = read;
  return true;
}

void append_calendar_head(std::string& out, CalendarStream& stream) {
  // The calendar's own lines come from libical with no event in it; the
  // events follow, each written as it comes (ReminderEvent).
  icalcomponent* calendar = ical().icalcomponent_new_vcalendar();
  ical().icalcomponent_add_property(calendar, ical().icalproperty_new_version("2.0"));
  ical().icalcomponent_add_property(
      calendar, ical().icalproperty_new_prodid("-//Cordexa//interchange 3.20//EN"));
  ical().icalcomponent_add_property(calendar, ical().icalproperty_new_calscale("GREGORIAN"));
  char* envelope = ical().icalcomponent_as_ical_string_r(calendar);
  std::string_view head = envelope != nullptr ? envelope : "";
  if (head.ends_with(CALENDAR_END)) head.remove_suffix(CALENDAR_END.size());
  out += head;
  std::free(envelope);
  ical().icalcomponent_free(calendar);
  stream.stamp = std::time(nullptr);
  if (!stream.span.all && stream.span.from.year == 0) {
    std::tm local{};
    localtime_r(&stream.stamp, &local);
    stream.span.from = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
}

void append_reminder(std::string& out, CalendarStream& stream, const contacts::FormFields& fields,
                     const std::string& uid) {
  CalendarDate date;
  if (!real_date(fields.next_date, date)) {
    if (fields.next_date.find_first_not_of(" /") != std::string::npos) ++stream.skipped;
    return;
  }
  const CalendarDate& from = stream.span.from;
  if (!stream.span.all &&
      std::tie(date.year, date.month, date.day) < std::tie(from.year, from.month, from.day)) {
    ++stream.earlier;
    return;
  }
  if (!stream.event) stream.event = std::make_unique<ReminderEvent>(stream.stamp);
  stream.event->append_for(out, fields, uid, date);
}

void append_calendar_tail(std::string& out) {
  out += CALENDAR_END;
}

}  // namespace interchange
