// Contacts that a lossless export and import must carry unchanged: every
// field at full width with all 256 CP437 codes spread over them, blanks
// at both ends, both empty-date forms, phones that are no North American
// number, characters vCard and CSV escape, empty names, a date of no text.
#pragma once

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "tests/contacts/sample_contact.h"

namespace interchange_test {

inline contacts::FormFields full_width_contact(int first_code) {
  contacts::FormFields f;
  int code = first_code;
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    std::string& text = contacts::field_text(f, n);
    for (int i = 0; i < contacts::FIELD_WIDTHS[n - 1]; ++i) {
      text += static_cast<char>(code++ % 256);
    }
  }
  return f;
}

inline std::vector<contacts::FormFields> tricky_contacts() {
  std::vector<contacts::FormFields> list;
  list.push_back(contacts_test::sample_contact());
  list.push_back(full_width_contact(0));
  list.push_back(full_width_contact(128));
  contacts::FormFields blanks = contacts_test::sample_contact();
  blanks.first_name = "  Ann ";
  blanks.last_name = " Baker  ";
  blanks.city = " ";
  blanks.key1 = "  x  ";
  blanks.notes = {"", "   ", "", ""};
  blanks.last_date = "  /  /  ";
  blanks.next_date = std::string(contacts::CLEARED_DATE);
  list.push_back(blanks);
  contacts::FormFields empty;
  empty.last_date = std::string(contacts::CLEARED_DATE);
  empty.next_date = std::string(contacts::CLEARED_DATE);
  list.push_back(empty);
  contacts::FormFields odd;
  odd.first_name = "Cher";
  odd.phone1_area = "12";
  odd.phone1_number = "x";
  odd.phone2_area = "012";
  odd.phone2_exchange = "555";
  odd.phone2_number = "0100";
  odd.activity = "a;b,c\\d:e\"f\\n";
  odd.address2 = "only the second line";
  odd.notes = {"", "", "third line only", ""};
  odd.middle_initial = ".";
  odd.last_date = "13/45/99";
  odd.next_date = "02/29/25";
  list.push_back(odd);
  contacts::FormFields nul = contacts_test::sample_contact();
  nul.key2 = std::string("a\0b", 3);
  nul.title = "Dr";
  nul.middle_initial = "";
  nul.notes = {"", "", "", "last line only"};
  nul.next_date = "";  // no date text at all: only a damaged file holds one
  list.push_back(nul);
  return list;
}

}  // namespace interchange_test
