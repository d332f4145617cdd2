// Shared by the benchmarks: contacts of random words, built the same way
// in every benchmark so that their figures compare (make_contacts of one
// count gives the same contacts in every program), and SQLite's result
// check.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "contacts/contact_record.h"

namespace bench {

// Builds reproducible test contacts by passing one generator by reference through every helper, so
// each word, date and number takes the next draws from the same sequence. make_contacts seeds that
// generator and fills a vector from one of two contact builders; the shared-key builder starts
// from a plain random contact and overwrites its key fields. Adding, removing or reordering a draw
// therefore changes what follows it in the sequence. The SQLite check stands apart and ends the
// process on an error.
inline std::string random_word(std::mt19937& rng, int min_length, int max_length) {
  std::uniform_int_distribution<int> length(min_length, max_length);
  std::uniform_int_distribution<int> letter(0, 25);
  std::string word(1, static_cast<char>('A' + letter(rng)));
  // The capital already counts towards the length: a drawn length of 1 skips the loop, and 4 adds
  // three small letters.
  for (int n = length(rng); static_cast<int>(word.size()) < n;) {
    word += static_cast<char>('a' + letter(rng));
  }
  return word;
}

inline std::string random_date(std::mt19937& rng) {
  // Days stop at 28 so that every month can take them; one date in ten is left blank, in the same
  // eight-character layout.
  std::uniform_int_distribution<int> month(1, 12), day(1, 28), year(0, 99), empty(0, 9);
  if (empty(rng) == 0) return "  /  /  ";
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", month(rng), day(rng), year(rng));
  return date;
}

inline contacts::FormFields random_contact(std::mt19937& rng) {
  contacts::FormFields f;
  f.title = "Mr.";
  f.first_name = random_word(rng, 3, 10);
  f.middle_initial = random_word(rng, 1, 1);
  f.last_name = random_word(rng, 4, 14);
  f.activity = random_word(rng, 4, 20);
  f.position = random_word(rng, 4, 12);
  f.address1 = "12 " + random_word(rng, 4, 12) + " Street";
  f.city = random_word(rng, 4, 14);
  f.state = "IL";
  // The offset keeps the digit count fixed without padding: 10000 + 0..89999 gives 10000 to 99999.
  f.zip_code = std::to_string(10000 + rng() % 90000);
  f.country = "USA";
  f.phone1_area = std::to_string(200 + rng() % 800);
  f.phone1_exchange = std::to_string(200 + rng() % 800);
  f.phone1_number = std::to_string(1000 + rng() % 9000);
  f.last_date = random_date(rng);
  f.next_date = random_date(rng);
  f.key1 = random_word(rng, 2, 8);
  f.key2 = random_word(rng, 2, 8);
  f.notes[0] = random_word(rng, 10, 60);
  return f;
}

// A contact whose keys many others share: one of 20 last names, 12
// activities, 50 zip codes, 8 dates and 4 values of each key field.
inline contacts::FormFields shared_key_contact(std::mt19937& rng) {
  static const char* const LAST[20] = {"Smith",  "Jones",  "Brown", "Miller", "Davis",
                                       "Garcia", "Wilson", "Moore", "Taylor", "White",
                                       "Harris", "Martin", "Clark", "Lewis",  "Walker",
                                       "Hall",   "Allen",  "Young", "King",   "Wright"};
  static const char* const DATES[8] = {"01/15/99", "  /  /  ", "06/30/98", "12/31/99",
                                       "03/01/00", "  /  /  ", "07/04/97", "11/11/01"};
  contacts::FormFields f = random_contact(rng);
  // These draws come on top of those random_contact made, so from the second contact on, a shared
  // set differs from the plain set of the same seed in its other fields too.
  f.last_name = LAST[rng() % 20];
  f.activity = "Activity " + std::to_string(rng() % 12);
  f.zip_code = std::to_string(60600 + rng() % 50);
  f.last_date = DATES[rng() % 8];
  f.next_date = DATES[rng() % 8];
  f.key1 = "K" + std::to_string(rng() % 4);
  f.key2 = "Q" + std::to_string(rng() % 4);
  return f;
}

// With `shared`, contacts of shared_key_contact.
inline std::vector<contacts::FormFields> make_contacts(int count, unsigned seed = 20240611,
                                                       bool shared = false) {
  // Seeded afresh on each call and drawn contact by contact, so a smaller count gives the first
  // contacts of a larger one.
  std::mt19937 rng(seed);
  std::vector<contacts::FormFields> all;
  all.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    all.push_back(shared ? shared_key_contact(rng) : random_contact(rng));
  }
  return all;
}

inline void check(int rc, sqlite3* db, const char* what) {
  // DONE and ROW are how sqlite3_step reports success, so its result can be passed here as well.
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "SQLite %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

}  // namespace bench
