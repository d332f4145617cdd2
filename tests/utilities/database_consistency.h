// A check of the open database: every record in use of contact_file has
// exactly its seven keys in IX1..IX7 (cut to each index's key length), and
// no index holds any other entry.
#pragma once

#include <string>

namespace utilities_test {

// "" when the database is consistent; otherwise the first difference found,
// in words.
std::string database_difference();

}  // namespace utilities_test
