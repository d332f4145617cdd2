// The Next Date reminders as iCalendar (RFC 5545), built with libical.
//
// One all-day VEVENT per contact whose next_date is a real date from the
// start of the span on (today, unless asked for another day or for all),
// with a display alarm at 9:00 that day: a calendar gets the reminders
// still to come, not decades of past ones. An all-day event rather than a VTODO:
// every calendar shows events on their day (Google Calendar and Outlook
// ignore VTODOs on import, calcurse keeps a to-do but drops its DUE date),
// and the alarm gives the reminder where the calendar has alarms.
//
//   UID          the contact's UUID (contact_card.h) and "-next-date"
//   DTSTAMP      the time of the export (UTC)
//   DTSTART      the date (VALUE=DATE); DTEND the day after
//   SUMMARY      the contact's name as vCard FN gives it
//   DESCRIPTION  "Phone: ...", "Phone 2: ...", "Activity: ...",
//                "Position: ...", "Last contact: MM/DD/YYYY" (each line
//                only when it has a value)
//   TRANSP       TRANSPARENT: a reminder, not busy time
//   VALARM       ACTION DISPLAY, TRIGGER 9 hours after the start of the day
//
// A real date is MM/DD/YY with a month 1-12 and a day within that month;
// two-digit years are read in the program's window (date_window.h: 69-99
// are 1969-1999, 00-68 2000-2068).
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"

namespace interchange {

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// True with `date` set when `text` is a real date (above).
bool real_date(std::string_view text, CalendarDate& date);

// A start date as a user gives it: MM/DD/YY (the years as above),
// MM/DD/YYYY or YYYY-MM-DD; false when it is none of them or no real day.
bool read_start_date(std::string_view text, CalendarDate& date);

// Which Next Dates get a reminder: those from `from` on (year 0: from the
// day of the export, in local time), or all of them.
struct ReminderSpan {
  bool all = false;
  CalendarDate from;
};

// The calendar is written as a stream: its head, one reminder per contact
// appended as the contacts come, its tail. Nothing of a contact is kept
// after its reminder is appended.
struct ReminderEvent;

struct CalendarStream {
  CalendarStream();
  ~CalendarStream();
  ReminderSpan span;      // set before the head
  int skipped = 0;        // contacts whose next date is not a real date (empty ones not counted)
  int earlier = 0;        // contacts whose next date is before the span's start
  std::time_t stamp = 0;  // the export's DTSTAMP, taken once at the head
  std::unique_ptr<ReminderEvent> event;  // reused for every reminder
};

// True when libical, loaded on first use, is there; else false with
// `reason` set. The calendar's functions below REQUIRE it.
bool calendar_library_ready(std::string& reason);

// Appends the calendar's opening lines (VERSION, PRODID, CALSCALE) and
// takes the time stamp (and today's date for a span from today).
void append_calendar_head(std::string& out, CalendarStream& stream);
// Appends the contact's reminder when its next date is a real date within
// the stream's span; `uid` is the contact's "urn:uuid:...".
void append_reminder(std::string& out, CalendarStream& stream, const contacts::FormFields& fields,
                     const std::string& uid);
// Appends "END:VCALENDAR".
void append_calendar_tail(std::string& out);

}  // namespace interchange
