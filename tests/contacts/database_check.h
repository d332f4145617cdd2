// A check that the open database agrees with itself: every record of the
// data file that is in use has exactly its seven keys (build_keys, each cut
// to its index's key length) in the seven indexes, and the indexes hold
// nothing else. For the tests of every screen that changes the database.
#pragma once

#include <string>

namespace contacts_test {

// "" when the data file and the seven indexes agree; otherwise one line per
// disagreement ("IX3: missing (880301, 2)", "IX1: extra (Baker, 5)").
// Leaves every index without a current position.
// REQUIRES: the database is open (contacts::open_database).
std::string database_disagreements();

}  // namespace contacts_test
