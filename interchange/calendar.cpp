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
  icaltimetype t = icaltime_null_date();
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  return t;
}

}  // namespace

// One VEVENT built once and reused for every reminder: each contact only
// sets the values that are its own, so that an export of many contacts
// does not build and free a tree of components for each.
struct ReminderEvent {
  icalcomponent* event = nullptr;
  icalproperty* uid_line = nullptr;
  icalproperty* start = nullptr;
  icalproperty* end = nullptr;
  icalproperty* summary = nullptr;
  icalproperty* details = nullptr;  // DESCRIPTION: in the event only when it has a value
  icalproperty* transp = nullptr;
  icalcomponent* alarm = nullptr;
  icalproperty* alarm_text = nullptr;
  bool has_description = true;

  explicit ReminderEvent(std::time_t now) {
    icaltimetype stamp = icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());
    icaltimetype day = icaltime_null_date();
    event = icalcomponent_new_vevent();
    uid_line = add(event, icalproperty_new_uid(""));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
    start = add(event, icalproperty_new_dtstart(day));
    end = add(event, icalproperty_new_dtend(day));
    summary = add(event, icalproperty_new_summary(""));
    details = add(event, icalproperty_new_description(""));
    transp = add(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
    alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    alarm_text = add(alarm, icalproperty_new_description(""));
    icaltriggertype trigger{};
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_from_int(ALARM_SECONDS);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(event, alarm);
  }
  ~ReminderEvent() {
    if (!has_description) icalproperty_free(details);
    icalcomponent_free(event);
  }
  ReminderEvent(const ReminderEvent&) = delete;
  ReminderEvent& operator=(const ReminderEvent&) = delete;

  static icalproperty* add(icalcomponent* component, icalproperty* property) {
    icalcomponent_add_property(component, property);
    return property;
  }

  // The event's text for one contact.
  char* text_for(const contacts::FormFields& f, const std::string& contact_uid,
                 const CalendarDate& date) {
    std::string name = display_name(f);
    std::string id = contact_uid.substr(contact_uid.rfind(':') + 1) + "-next-date";
    icalproperty_set_uid(uid_line, id.c_str());
    icaltimetype first = date_of(date);
    icaltimetype next = first;
    icaltime_adjust(&next, 1, 0, 0, 0);
    icalproperty_set_dtstart(start, first);
    icalproperty_set_dtend(end, next);
    icalproperty_set_summary(summary, name.c_str());
    std::string text = description(f);
    if (!text.empty()) icalproperty_set_description(details, text.c_str());
    if (text.empty() == has_description) {
      if (has_description) {
        icalcomponent_remove_property(event, details);
      } else {
        // Back in its place after SUMMARY: what follows it comes after.
        icalcomponent_remove_property(event, transp);
        icalcomponent_remove_component(event, alarm);
        icalcomponent_add_property(event, details);
        icalcomponent_add_property(event, transp);
        icalcomponent_add_component(event, alarm);
      }
      has_description = !text.empty();
    }
    icalproperty_set_description(alarm_text, name.c_str());
    return icalcomponent_as_ical_string_r(event);
  }
};

CalendarStream::CalendarStream() = default;
CalendarStream::~CalendarStream() = default;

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

void append_calendar_head(std::string& out, CalendarStream& stream) {
  // The calendar's own lines come from libical with no event in it; the
  // events are written one by one after them (ReminderEvent), so that
  // libical never builds one tree of every event.
  icalcomponent* calendar = icalcomponent_new_vcalendar();
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_prodid("-//Cordexa//interchange 3.20//EN"));
  icalcomponent_add_property(calendar, icalproperty_new_calscale("GREGORIAN"));
  char* envelope = icalcomponent_as_ical_string_r(calendar);
  std::string_view head = envelope != nullptr ? envelope : "";
  if (head.ends_with(CALENDAR_END)) head.remove_suffix(CALENDAR_END.size());
  out += head;
  std::free(envelope);
  icalcomponent_free(calendar);
  stream.stamp = std::time(nullptr);
}

void append_reminder(std::string& out, CalendarStream& stream, const contacts::FormFields& fields,
                     const std::string& uid) {
  CalendarDate date;
  if (!real_date(fields.next_date, date)) {
    if (fields.next_date.find_first_not_of(" /") != std::string::npos) ++stream.skipped;
    return;
  }
  if (!stream.event) stream.event = std::make_unique<ReminderEvent>(stream.stamp);
  char* text = stream.event->text_for(fields, uid, date);
  if (text != nullptr) out += text;
  std::free(text);
}

void append_calendar_tail(std::string& out) {
  out += CALENDAR_END;
}

}  // namespace interchange
