// The record display: File / Display and File / Search. The user chooses
// one of eight orders; the contacts are then shown one at a time on the
// record form, F5 and F6 step backward and forward, F3 edits the contact on
// screen, and the edit is stored ("Ok to Update") or the contact deleted
// ("Ok to Delete"). Every change goes through remove_contact and
// add_contact, so the seven indexes follow the data file.
//
//   ORDER  WALKS                     SEARCHES BY
//   1      the data file by number   - (as input)
//   2      name_index                code
//   3      activity_index            code
//   4      zip_index                 code
//   5      last_date_index           date (YYMMDD key)
//   6      next_date_index           date
// The date orders walk and search their index in the window's order
// (date_window.h): undated, then 1969-1999, then 2000-2068.
//   7      key1_index                code
//   8      key2_index                code
//
// Steps: in the input order a step past either end shows "End of File!" or
// "Top of File!" and wraps; free records are passed over. In an index order
// a step past either end fails silently and the next step starts from the
// other end, so F6 on the last contact shows the first. After an update or
// a deletion every index position is cleared: the next forward step in an
// index order starts at the first contact again.
//
// Banners on the main frame's top edge (row 6, style 0), at column
// 40 - (length div 2):
//   "< DISPLAY AS INPUT >" ... "< DISPLAY BY NEXT DATE >", and for orders
//   7 and 8 "< DISPLAY BY " + caption + " >" (cut to 40), the caption being
//   the key label moved left and in capitals; "< SEARCH ... >" alike.
//
// The windows shown on the way (the wraps, no match, no contact, the index
// error) are in record_messages.h.
//
// Invariants:
//   1. A display never ends the program because the database holds no
//      contact: with no record in use (a new file, or one whose records are
//      all free, or after the last contact was deleted) a message says so
//      and the display returns to the pull-down.
//   2. An index that finds no entry, or whose entries lead only to free
//      records, while contacts exist, is an index error: index_error_stop,
//      which ends the program (the database files are closed on the way).
#pragma once

#include <cstdint>
#include <string>

#include "engine/index_file.h"

namespace contacts {

// 1 as input, 2 by name, 3 activity, 4 zip code, 5 last date, 6 next date,
// 7 key 1, 8 key 2; 0 at start-up and after a cancelled choice. The next
// display offers it.
extern int16_t display_order;
// Set by the dispatcher (false Display, true Search); cleared when a search
// finds nothing.
extern bool search_mode;
// The search code or date key; then the key of each index entry reached.
extern engine::KeyString search_key;
// Record number of the contact on screen.
extern int32_t shown_record;

constexpr int16_t ORDER_AS_INPUT = 1;
// The orders after As Input walk the index orders of database.h: display
// order n is index order n - INDEX_ORDER_OFFSET.
constexpr int16_t INDEX_ORDER_OFFSET = ORDER_AS_INPUT;
constexpr int16_t ORDER_COUNT = 8;

enum class Direction : uint8_t { previous, next };
extern Direction last_direction;

// What a pass of browse_step asks for.
enum class StepRequest : uint8_t {
  none,      // show the same record number again (after an edit)
  previous,  // F5, or nothing shown while last_direction is previous
  next,      // F6, a confirmed deletion, or nothing shown going forward
  end,       // F10 or Esc: the display ends
};

// File / Display and File / Search: the order list, for Search the search
// prompt, then the passes until F10 or Esc. Returns to the pull-down with
// the pull-down's key bar and help context.
// REQUIRES: the database is open; search_mode set by the caller.
void display_records();

// One pass: shows the contact shown_record (when it is in use and, after a
// step in an index order, that step found an entry) and acts on the keys
// F1, F3, F5, F6, F10 and Esc.
struct BrowsePass {
  bool shown;    // a contact was shown
  bool deleted;  // and then deleted after "Ok to Delete"
  StepRequest request;
};
BrowsePass browse_step();

// The yes/no questions after an edit; Enter answers N. confirm_update
// stores the edited form_fields in place under shown_record
// (update_contact: the entries of old_keys out, the new ones in);
// confirm_delete removes the contact. Both return true for Y.
bool confirm_update();
bool confirm_delete();

// Inside the open search window: "Input Search Date : " and a date field;
// search_key := the date's YYMMDD key, or after Esc that of the window's
// first day ("690101").
void search_date_prompt();

// The banner texts of an order (1-8), and their drawing at row 6.
std::string display_banner_text(int order);
std::string search_banner_text(int order);
void display_banner(int order);
void search_banner(int order);

// True when some record of the data file is in use. Reads from record 1 up
// to the first one in use.
bool any_contact_in_use();

}  // namespace contacts
