#include "contacts/contact_record.h"

#include <algorithm>
#include <cstring>

namespace contacts {

ContactRecord record_buffer = {};
FormFields form_fields;
ContactKeys old_keys;

namespace {

// The named fields 1..22; 23..26 are the note lines.
constexpr std::string FormFields::*NAMED_FIELDS[] = {
    &FormFields::title,       &FormFields::first_name,      &FormFields::middle_initial,
    &FormFields::last_name,   &FormFields::activity,        &FormFields::position,
    &FormFields::address1,    &FormFields::address2,        &FormFields::city,
    &FormFields::state,       &FormFields::zip_code,        &FormFields::country,
    &FormFields::phone1_area, &FormFields::phone1_exchange, &FormFields::phone1_number,
    &FormFields::phone2_area, &FormFields::phone2_exchange, &FormFields::phone2_number,
    &FormFields::last_date,   &FormFields::next_date,       &FormFields::key1,
    &FormFields::key2};
constexpr int NAMED_FIELD_COUNT = sizeof(NAMED_FIELDS) / sizeof(NAMED_FIELDS[0]);
static_assert(NAMED_FIELD_COUNT + NOTE_LINES == FIELD_COUNT);

// The pair of characters at 1-based position `first` of `text`, as far as
// the text reaches.
std::string_view pair_at(std::string_view text, size_t first) {
  if (text.size() < first) return {};
  return text.substr(first - 1, 2);
}

// Field n of `fields`, const or not.
template <typename Fields>
auto& field_of(Fields& fields, int n) {
  if (n <= NAMED_FIELD_COUNT) return fields.*NAMED_FIELDS[n - 1];
  return fields.notes[n - NAMED_FIELD_COUNT - 1];
}

}  // namespace

std::string& field_text(FormFields& fields, int n) {
  return field_of(fields, n);
}

const std::string& field_text(const FormFields& fields, int n) {
  return field_of(fields, n);
}

void clear_form() {
  for (int n = 1; n <= FIELD_COUNT; ++n) field_text(form_fields, n).clear();
  form_fields.last_date = CLEARED_DATE;
  form_fields.next_date = CLEARED_DATE;
}

void fields_to_record(const FormFields& fields, ContactRecord& record) {
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  std::memset(bytes, 0, CONTACT_RECORD_SIZE);  // status_word 0, unused bytes 0
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    const std::string& text = field_text(fields, n);
    size_t length = std::min<size_t>(text.size(), FIELD_WIDTHS[n - 1]);
    uint8_t* field = bytes + FIELD_OFFSETS[n - 1];
    field[0] = static_cast<uint8_t>(length);
    std::memcpy(field + 1, text.data(), length);
  }
}

FormFields record_to_fields(const ContactRecord& record) {
  FormFields fields;
  for (int n = 1; n <= FIELD_COUNT; ++n) field_text(fields, n) = stored_text(record, n);
  return fields;
}

void form_to_record() {
  fields_to_record(form_fields, record_buffer);
}

void record_to_form() {
  form_fields = record_to_fields(record_buffer);
}

std::string date_key(std::string_view date) {
  std::string key;
  key += pair_at(date, 7);
  key += pair_at(date, 1);
  key += pair_at(date, 4);
  return key;
}

namespace {

// The pieces each of the seven keys is made of, in order, from the stored
// texts `text(n)` of a contact: the name's three fields, a date's three
// pairs of characters, or one field.
using KeyPieces = std::array<std::array<std::string_view, 3>, KEY_COUNT>;

template <typename Text>
KeyPieces key_pieces(Text text) {
  std::string_view last = text(LAST_DATE);
  std::string_view next = text(NEXT_DATE);
  return {{{text(LAST_NAME), text(FIRST_NAME), text(MIDDLE_INITIAL)},
           {text(ACTIVITY)},
           {pair_at(last, 7), pair_at(last, 1), pair_at(last, 4)},
           {pair_at(next, 7), pair_at(next, 1), pair_at(next, 4)},
           {text(KEY1)},
           {text(KEY2)},
           {text(ZIP_CODE)}}};
}

// Every key is cut to NAME_KEY_LENGTH, which only the name can reach.
static_assert(NAME_KEY_LENGTH == engine::MAX_KEY_LENGTH);

KeyPieces key_pieces_of(const ContactRecord& record) {
  return key_pieces([&record](int n) { return stored_text(record, n); });
}

void join_pieces(const std::array<std::string_view, 3>& pieces, engine::KeyString& key) {
  size_t length = 0;
  for (std::string_view piece : pieces) {
    size_t take = std::min(piece.size(), size_t{NAME_KEY_LENGTH} - length);
    if (take == 0) continue;  // an empty piece may have no data at all
    std::memcpy(key.text + length, piece.data(), take);
    length += take;
  }
  key.length = static_cast<uint8_t>(length);
}

ContactKeys keys_of(const KeyPieces& pieces) {
  ContactKeys keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    engine::KeyString key;
    join_pieces(pieces[i], key);
    keys[i] = engine::key_view(key);
  }
  return keys;
}

}  // namespace

ContactKeys build_keys(const FormFields& fields) {
  // Each text as it would be stored, so that keys taken from the form match
  // the keys add_contact inserted for the same contents.
  return keys_of(key_pieces([&fields](int n) {
    return std::string_view(field_text(fields, n)).substr(0, FIELD_WIDTHS[n - 1]);
  }));
}

ContactKeys build_keys(const ContactRecord& record) {
  return keys_of(key_pieces_of(record));
}

void build_engine_keys(const ContactRecord& record, EngineKeys& keys) {
  KeyPieces pieces = key_pieces_of(record);
  for (size_t i = 0; i < keys.size(); ++i) join_pieces(pieces[i], keys[i]);
}

void build_name_key(const ContactRecord& record, engine::KeyString& key) {
  join_pieces(key_pieces_of(record)[0], key);
}

void save_old_keys() {
  old_keys = build_keys(form_fields);
}

}  // namespace contacts
