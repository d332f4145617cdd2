// Contacts for the utilities tests, stored and removed through the
// database as the program does it.
#pragma once

#include <string>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"

namespace utilities_test {

// A contact whose texts carry its tag, so that keys differ per contact.
inline contacts::FormFields tagged_contact(int tag) {
  contacts::FormFields f;
  std::string t = std::to_string(tag);
  f.first_name = "First" + t;
  f.middle_initial = "Q";
  f.last_name = "Last" + t;
  f.activity = "Activity" + t;
  f.zip_code = "Z" + t;
  f.last_date = "01/02/" + std::string(t.size() < 2 ? "0" : "") + t.substr(0, 2);
  f.next_date = std::string(contacts::CLEARED_DATE);
  f.key1 = "K1-" + t;
  f.key2 = "K2-" + t;
  return f;
}

inline int32_t store_contact(int tag) {
  contacts::form_fields = tagged_contact(tag);
  contacts::form_to_record();
  return contacts::main_database().add_contact(contacts::record_buffer);
}

// Removes record n, which holds the contact `tag`.
inline void remove_stored_contact(int32_t n, int tag) {
  contacts::form_fields = tagged_contact(tag);
  contacts::save_old_keys();
  contacts::main_database().remove_contact(n, contacts::old_keys);
}

}  // namespace utilities_test
