#include "interchange/calendar.h"

#include <libical/ical.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "interchange/contact_card.h"
#include "interchange/phone.h"
#include "interchange/text.h"

namespace interchange {

namespace {

constexpr int ALARM_SECONDS = 9 * 3600;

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
  icaltimetype t = icaltime_null_date();
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  return t;
}

icalcomponent* reminder(const CalendarEntry& entry, const CalendarDate& date, icaltimetype stamp) {
  const contacts::FormFields& f = entry.fields;
  std::string name = display_name(f);
  std::string uid = entry.uid.substr(entry.uid.rfind(':') + 1) + "-next-date";
  icalcomponent* event = icalcomponent_new_vevent();
  icalcomponent_add_property(event, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
  icaltimetype start = date_of(date);
  icaltimetype end = start;
  icaltime_adjust(&end, 1, 0, 0, 0);
  icalcomponent_add_property(event, icalproperty_new_dtstart(start));
  icalcomponent_add_property(event, icalproperty_new_dtend(end));
  icalcomponent_add_property(event, icalproperty_new_summary(name.c_str()));
  std::string text = description(f);
  if (!text.empty()) icalcomponent_add_property(event, icalproperty_new_description(text.c_str()));
  icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
  icalcomponent* alarm = icalcomponent_new_valarm();
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  icalcomponent_add_property(alarm, icalproperty_new_description(name.c_str()));
  icaltriggertype trigger{};
  trigger.time = icaltime_null_time();
  trigger.duration = icaldurationtype_from_int(ALARM_SECONDS);
  icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
  icalcomponent_add_component(event, alarm);
  return event;
}

}  // namespace

bool real_date(std::string_view text, CalendarDate& date) {
  if (text.size() != 8 || text[2] != '/' || text[5] != '/') return false;
  int month, day, year;
  if (!two_digits(text, 0, month) || !two_digits(text, 3, day) || !two_digits(text, 6, year)) {
    return false;
  }
  year += year >= 69 ? 1900 : 2000;
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > icaltime_days_in_month(month, year)) return false;
  date = {year, month, day};
  return true;
}

std::string calendar_text(const std::vector<CalendarEntry>& entries, int& skipped) {
  skipped = 0;
  // The calendar's own lines come from libical with no event in it; each
  // event is written on its own and freed at once, so the text grows
  // once instead of libical building one tree of every event.
  icalcomponent* calendar = icalcomponent_new_vcalendar();
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_prodid("-//Cordexa//interchange 3.20//EN"));
  icalcomponent_add_property(calendar, icalproperty_new_calscale("GREGORIAN"));
  char* envelope = icalcomponent_as_ical_string_r(calendar);
  std::string head = envelope != nullptr ? envelope : "";
  std::free(envelope);
  icalcomponent_free(calendar);
  constexpr std::string_view END = "END:VCALENDAR\r\n";
  std::string tail(END);
  if (head.size() >= END.size() && head.compare(head.size() - END.size(), END.size(), END) == 0) {
    head.resize(head.size() - END.size());
  }
  std::string out = head;
  icaltimetype stamp = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
  for (const CalendarEntry& entry : entries) {
    CalendarDate date;
    if (!real_date(entry.fields.next_date, date)) {
      if (entry.fields.next_date.find_first_not_of(" /") != std::string::npos) ++skipped;
      continue;
    }
    icalcomponent* event = reminder(entry, date, stamp);
    char* text = icalcomponent_as_ical_string_r(event);
    if (text != nullptr) out += text;
    std::free(text);
    icalcomponent_free(event);
  }
  return out + tail;
}

}  // namespace interchange
