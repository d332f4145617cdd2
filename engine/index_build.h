// Building a new index bottom-up from its entries in ascending order: every
// page is written once, straight to the file (the page cache is not used),
// and the tree obeys every rule of index_file.h.
//
// Shape, for n entries: a level that receives m entries in order (the
// leaves get all n) makes L = ceil((m + 1) / 51) pages; the entry after each
// page but the last goes up to the level above as the separator between
// that page and the next, so the level above receives L - 1. A level of one
// page is the root (1 to 50 entries). Pages are filled with 50 entries
// except the last two of a level, which share what is left evenly: between
// 50 and 100 entries, so neither falls under 25.
//
// Page numbers are taken in the order the pages are begun (a leaf first,
// then, as the first separators go up, the first page of each level above),
// from the end of the fresh file. Afterwards the header holds the root, an
// empty free chain and the page size, and is written to record 0.
//
// One build at a time; the state is fixed (one page per level), so a build
// of any size allocates nothing.
#pragma once

#include <cstdint>

#include "engine/index_file.h"

namespace engine {

// Begins building `file`, which must hold no entry, from exactly `entries`
// entries. A file that is not fresh (pages already taken) gets the entries
// inserted one by one instead.
// REQUIRES: the file is open; no other build is running.
void begin_index_build(IndexFile& file, int64_t entries);
// The next entry. REQUIRES: strictly greater than the previous one in the
// file's order, and no more than announced.
void add_built_entry(int32_t record, const KeyString& key);
// Writes the last page of every level and the header; the file stays open.
// REQUIRES: every announced entry was added.
void end_index_build();

}  // namespace engine
