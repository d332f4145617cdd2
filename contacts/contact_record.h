// The contact record, its two copies in memory and its seven keys.
//
// Every contact is one fixed-length ContactRecord of 569 bytes in
// CORDEXA.DAT. A text field of maximum length n takes n + 1 bytes: one
// length byte (0..n), then n character bytes of which only the first
// `length` are significant. Characters are CP437 bytes, stored as typed:
// nothing is upper-cased or padded. There is no padding between fields.
//
//   OFFSET  SIZE    MEANING
//   0       4       status_word: 32-bit signed, 0 while the record is in use
//   4       1+4     title
//   9       1+17    first_name
//   27      1+1     middle_initial
//   29      1+20    last_name
//   50      1+30    activity
//   81      1+20    position
//   102     1+25    address1
//   128     1+25    address2
//   154     1+25    city
//   180     1+2     state
//   183     1+10    zip_code
//   194     1+4     country
//   199     1+3     phone1_area       telephone numbers are stored as their
//   203     1+3     phone1_exchange   three parts, without the punctuation
//   207     1+4     phone1_number     the form draws around them
//   212     1+3     phone2_area
//   216     1+3     phone2_exchange
//   220     1+4     phone2_number
//   225     1+8     last_date         MM/DD/YY; "  /  /  " when empty;
//   234     1+8     next_date         "  /  /" (6 characters) when cleared
//   243     1+8     key1
//   252     1+8     key2
//   261     4*77    notes: four lines of 1+76
//   569             end
//
// The 26 text fields are numbered 1..26 in this order (Field), which is
// also the edit order of the record form (form_field).
//
// The seven keys (build_keys), in index-file order:
//   1 CORDEXA.IX1  last_name + first_name + middle_initial, cut to 38
//   2 CORDEXA.IX2  activity
//   3 CORDEXA.IX3  date_key(last_date)
//   4 CORDEXA.IX4  date_key(next_date)
//   5 CORDEXA.IX5  key1
//   6 CORDEXA.IX6  key2
//   7 CORDEXA.IX7  zip_code
// Keys keep their case; the engine compares them byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index_file.h"

namespace contacts {

constexpr int CONTACT_RECORD_SIZE = 569;
constexpr int FIELD_COUNT = 26;
constexpr int NOTE_LINES = 4;
constexpr int NOTE_WIDTH = 76;
constexpr int KEY_COUNT = 7;
constexpr int NAME_KEY_LENGTH = 38;

// The text an empty date field holds after clear_form: two blanks, a slash,
// two blanks and a slash.
constexpr std::string_view CLEARED_DATE = "  /  /";

// A length-prefixed text of at most N characters, as stored.
template <int N>
struct StoredText {
  uint8_t length;
  char chars[N];
};

struct ContactRecord {
  uint8_t status_word[4];  // little-endian; 0 while in use
  StoredText<4> title;
  StoredText<17> first_name;
  StoredText<1> middle_initial;
  StoredText<20> last_name;
  StoredText<30> activity;
  StoredText<20> position;
  StoredText<25> address1;
  StoredText<25> address2;
  StoredText<25> city;
  StoredText<2> state;
  StoredText<10> zip_code;
  StoredText<4> country;
  StoredText<3> phone1_area;
  StoredText<3> phone1_exchange;
  StoredText<4> phone1_number;
  StoredText<3> phone2_area;
  StoredText<3> phone2_exchange;
  StoredText<4> phone2_number;
  StoredText<8> last_date;
  StoredText<8> next_date;
  StoredText<8> key1;
  StoredText<8> key2;
  StoredText<NOTE_WIDTH> notes[NOTE_LINES];
};

// Field numbers, 1..26 in layout order (field_text, FIELD_OFFSETS,
// form_field).
enum Field : int {
  TITLE = 1,
  FIRST_NAME,
  MIDDLE_INITIAL,
  LAST_NAME,
  ACTIVITY,
  POSITION,
  ADDRESS1,
  ADDRESS2,
  CITY,
  STATE,
  ZIP_CODE,
  COUNTRY,
  PHONE1_AREA,
  PHONE1_EXCHANGE,
  PHONE1_NUMBER,
  PHONE2_AREA,
  PHONE2_EXCHANGE,
  PHONE2_NUMBER,
  LAST_DATE,
  NEXT_DATE,
  KEY1,
  KEY2,
  NOTE1,
  NOTE2,
  NOTE3,
  NOTE4
};
static_assert(NOTE4 == FIELD_COUNT && NOTE4 - NOTE1 + 1 == NOTE_LINES);

// Offset of each text field's length byte, and its maximum length, by field
// number - 1, both taken from ContactRecord.
constexpr std::array<int, FIELD_COUNT> FIELD_OFFSETS = {offsetof(ContactRecord, title),
                                                        offsetof(ContactRecord, first_name),
                                                        offsetof(ContactRecord, middle_initial),
                                                        offsetof(ContactRecord, last_name),
                                                        offsetof(ContactRecord, activity),
                                                        offsetof(ContactRecord, position),
                                                        offsetof(ContactRecord, address1),
                                                        offsetof(ContactRecord, address2),
                                                        offsetof(ContactRecord, city),
                                                        offsetof(ContactRecord, state),
                                                        offsetof(ContactRecord, zip_code),
                                                        offsetof(ContactRecord, country),
                                                        offsetof(ContactRecord, phone1_area),
                                                        offsetof(ContactRecord, phone1_exchange),
                                                        offsetof(ContactRecord, phone1_number),
                                                        offsetof(ContactRecord, phone2_area),
                                                        offsetof(ContactRecord, phone2_exchange),
                                                        offsetof(ContactRecord, phone2_number),
                                                        offsetof(ContactRecord, last_date),
                                                        offsetof(ContactRecord, next_date),
                                                        offsetof(ContactRecord, key1),
                                                        offsetof(ContactRecord, key2),
                                                        offsetof(ContactRecord, notes[0]),
                                                        offsetof(ContactRecord, notes[1]),
                                                        offsetof(ContactRecord, notes[2]),
                                                        offsetof(ContactRecord, notes[3])};
constexpr std::array<int, FIELD_COUNT> FIELD_WIDTHS = {sizeof ContactRecord::title.chars,
                                                       sizeof ContactRecord::first_name.chars,
                                                       sizeof ContactRecord::middle_initial.chars,
                                                       sizeof ContactRecord::last_name.chars,
                                                       sizeof ContactRecord::activity.chars,
                                                       sizeof ContactRecord::position.chars,
                                                       sizeof ContactRecord::address1.chars,
                                                       sizeof ContactRecord::address2.chars,
                                                       sizeof ContactRecord::city.chars,
                                                       sizeof ContactRecord::state.chars,
                                                       sizeof ContactRecord::zip_code.chars,
                                                       sizeof ContactRecord::country.chars,
                                                       sizeof ContactRecord::phone1_area.chars,
                                                       sizeof ContactRecord::phone1_exchange.chars,
                                                       sizeof ContactRecord::phone1_number.chars,
                                                       sizeof ContactRecord::phone2_area.chars,
                                                       sizeof ContactRecord::phone2_exchange.chars,
                                                       sizeof ContactRecord::phone2_number.chars,
                                                       sizeof ContactRecord::last_date.chars,
                                                       sizeof ContactRecord::next_date.chars,
                                                       sizeof ContactRecord::key1.chars,
                                                       sizeof ContactRecord::key2.chars,
                                                       sizeof ContactRecord::notes[0].chars,
                                                       sizeof ContactRecord::notes[1].chars,
                                                       sizeof ContactRecord::notes[2].chars,
                                                       sizeof ContactRecord::notes[3].chars};

// All bytes, no padding: each field starts where the one before it ends,
// and the notes end the record.
constexpr bool fields_follow_one_another() {
  int offset = offsetof(ContactRecord, title);
  for (int i = 0; i < FIELD_COUNT; ++i) {
    if (FIELD_OFFSETS[i] != offset) return false;
    offset += 1 + FIELD_WIDTHS[i];
  }
  return offset == CONTACT_RECORD_SIZE;
}
static_assert(alignof(ContactRecord) == 1);
static_assert(sizeof(ContactRecord) == CONTACT_RECORD_SIZE);
static_assert(offsetof(ContactRecord, title) == sizeof ContactRecord::status_word);
static_assert(fields_follow_one_another());

// The stored text of field `n` of `record`, in place. A length byte above
// the field's maximum (a damaged record) is bounded.
// REQUIRES: 1 <= n <= FIELD_COUNT.
inline std::string_view stored_text(const ContactRecord& record, int n) {
  const char* field = reinterpret_cast<const char*>(&record) + FIELD_OFFSETS[n - 1];
  size_t length = static_cast<uint8_t>(field[0]);
  auto width = static_cast<size_t>(FIELD_WIDTHS[n - 1]);
  return {field + 1, length < width ? length : width};
}

// The fields of one contact as the record form shows and edits them, each
// at most its field's maximum length (longer texts are cut when stored).
struct FormFields {
  std::string title;
  std::string first_name;
  std::string middle_initial;
  std::string last_name;
  std::string activity;
  std::string position;
  std::string address1;
  std::string address2;
  std::string city;
  std::string state;
  std::string zip_code;
  std::string country;
  std::string phone1_area;
  std::string phone1_exchange;
  std::string phone1_number;
  std::string phone2_area;
  std::string phone2_exchange;
  std::string phone2_number;
  std::string last_date;
  std::string next_date;
  std::string key1;
  std::string key2;
  std::array<std::string, NOTE_LINES> notes;
};

// Seven keys in index-file order (IX1..IX7), each at most 38 characters.
using ContactKeys = std::array<std::string, KEY_COUNT>;

// The record every read, add and key computation goes through.
extern ContactRecord record_buffer;
// The contact the record form shows and edits.
extern FormFields form_fields;
// The keys of the contact on screen, taken by save_old_keys; remove_contact
// finds the index entries with them.
extern ContactKeys old_keys;

// The text of field `n` (1..26, the order of the layout above).
// REQUIRES: 1 <= n <= FIELD_COUNT.
std::string& field_text(FormFields& fields, int n);
const std::string& field_text(const FormFields& fields, int n);

// A stored text as a string (the length byte is bounded by N), and the
// assignment that cuts a longer text to N characters.
template <int N>
std::string text_of(const StoredText<N>& text) {
  return std::string(text.chars, text.length <= N ? text.length : N);
}
template <int N>
void set_text(StoredText<N>& text, std::string_view value) {
  size_t length = value.size() < N ? value.size() : N;
  text.length = static_cast<uint8_t>(length);
  value.copy(text.chars, length);
}

// Empties every text of `form_fields` except the two dates, which become
// CLEARED_DATE.
void clear_form();

// record_buffer := form_fields, status_word 0. The bytes behind each text's
// length are zeros.
void form_to_record();
// form_fields := record_buffer.
void record_to_form();

// Conversions between the two forms of a contact.
void fields_to_record(const FormFields& fields, ContactRecord& record);
FormFields record_to_fields(const ContactRecord& record);

// Characters 7-8, 1-2 and 4-5 of `date`, each pair only as far as the date
// reaches: MM/DD/YY gives YYMMDD, "  /  /  " six blanks, CLEARED_DATE four.
// The orders and ranges read these keys' years in the window of
// date_window.h (1969-2068); the index files hold them as they are.
std::string date_key(std::string_view date);

// The seven keys of a contact.
ContactKeys build_keys(const FormFields& fields);
ContactKeys build_keys(const ContactRecord& record);
// The keys of build_keys(record) as the engine takes them (make_key of
// each), made without allocating: the form for every record of a file.
using EngineKeys = std::array<engine::KeyString, KEY_COUNT>;
void build_engine_keys(const ContactRecord& record, EngineKeys& keys);
// The first of them alone, the name key of CORDEXA.IX1.
void build_name_key(const ContactRecord& record, engine::KeyString& key);

// old_keys := build_keys(form_fields).
void save_old_keys();

}  // namespace contacts
