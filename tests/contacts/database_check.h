// A check that the open database agrees with itself: every record of the
// data file that is in use has exactly its seven keys (build_keys, each cut
// to its index's key length) in the seven indexes, and the indexes hold
// nothing else. For the tests of every screen that changes the database.
#pragma once

#include <string>
#include <vector>

namespace contacts_test {

// "" when the data file and the seven indexes agree; otherwise one line per
// disagreement ("IX3: missing (880301, 2)", "IX1: extra (Baker, 5)").
// Leaves every index without a current position.
// REQUIRES: the database is open (contacts::open_database).
std::string database_disagreements();

// The bytes of CORDEXA.DAT and IX1..IX7 in the current directory, in that
// order; put_database_files writes them back.
std::vector<std::string> database_files();
void put_database_files(const std::vector<std::string>& files);

}  // namespace contacts_test
