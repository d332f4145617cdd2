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
// The 26 text fields are numbered 1..26 in this order, which is also the
// edit order of the record form (form_field).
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

// Offset of each text field's length byte, and its maximum length, by field
// number - 1.
constexpr std::array<int, FIELD_COUNT> FIELD_OFFSETS = {4,   9,   27,  29,  50,  81,  102, 128, 154,
                                                        180, 183, 194, 199, 203, 207, 212, 216, 220,
                                                        225, 234, 243, 252, 261, 338, 415, 492};
constexpr std::array<int, FIELD_COUNT> FIELD_WIDTHS = {
    4, 17, 1, 20, 30, 20, 25, 25, 25, 2, 10, 4, 3, 3, 4, 3, 3, 4, 8, 8, 8, 8, 76, 76, 76, 76};

static_assert(sizeof(ContactRecord) == CONTACT_RECORD_SIZE);
static_assert(offsetof(ContactRecord, title) == 4);
static_assert(offsetof(ContactRecord, first_name) == 9);
static_assert(offsetof(ContactRecord, middle_initial) == 27);
static_assert(offsetof(ContactRecord, last_name) == 29);
static_assert(offsetof(ContactRecord, activity) == 50);
static_assert(offsetof(ContactRecord, position) == 81);
static_assert(offsetof(ContactRecord, address1) == 102);
static_assert(offsetof(ContactRecord, address2) == 128);
static_assert(offsetof(ContactRecord, city) == 154);
static_assert(offsetof(ContactRecord, state) == 180);
static_assert(offsetof(ContactRecord, zip_code) == 183);
static_assert(offsetof(ContactRecord, country) == 194);
static_assert(offsetof(ContactRecord, phone1_area) == 199);
static_assert(offsetof(ContactRecord, phone1_exchange) == 203);
static_assert(offsetof(ContactRecord, phone1_number) == 207);
static_assert(offsetof(ContactRecord, phone2_area) == 212);
static_assert(offsetof(ContactRecord, phone2_exchange) == 216);
static_assert(offsetof(ContactRecord, phone2_number) == 220);
static_assert(offsetof(ContactRecord, last_date) == 225);
static_assert(offsetof(ContactRecord, next_date) == 234);
static_assert(offsetof(ContactRecord, key1) == 243);
static_assert(offsetof(ContactRecord, key2) == 252);
static_assert(offsetof(ContactRecord, notes) == 261);
static_assert(FIELD_OFFSETS[FIELD_COUNT - 1] + 1 + NOTE_WIDTH == CONTACT_RECORD_SIZE);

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
std::string date_key(std::string_view date);

// The seven keys of a contact.
ContactKeys build_keys(const FormFields& fields);
ContactKeys build_keys(const ContactRecord& record);

// old_keys := build_keys(form_fields).
void save_old_keys();

}  // namespace contacts
