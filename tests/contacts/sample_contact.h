// A contact with every field filled, for the record and database tests.
#pragma once

#include <string>

#include "contacts/contact_record.h"

namespace contacts_test {

// Builds one fixed set of form fields and returns it by value, so each caller can change its own
// copy without affecting other tests.
inline contacts::FormFields sample_contact() {
  contacts::FormFields f;
  f.title = "Mrs.";
  f.first_name = "Ann";
  f.middle_initial = "M";
  f.last_name = "Baker";
  f.activity = "Golf";
  f.position = "Treasurer";
  f.address1 = "12 Elm Street";
  f.address2 = "Suite 4";
  f.city = "Springfield";
  f.state = "IL";
  f.zip_code = "62704-1234";
  f.country = "USA";
  f.phone1_area = "217";
  f.phone1_exchange = "555";
  f.phone1_number = "0142";
  f.phone2_area = "312";
  f.phone2_exchange = "556";
  f.phone2_number = "9876";
  f.last_date = "05/12/88";
  f.next_date = "  /  /  ";
  f.key1 = "Alpha";
  f.key2 = "beta";
  // The notes include an empty line between filled ones, a byte above 0x7F and a line of 76
  // characters.
  f.notes = {"note one", "", "caf\x82", std::string(76, 'z')};
  return f;
}

}  // namespace contacts_test
