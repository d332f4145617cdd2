// B-tree index files: keys mapped to record numbers of a data file, found
// exactly or by nearest key, and walked in order both ways.
//
// An index file is a record file (data_file.h) whose records are the tree's
// pages (layout in page_cache.h): record 0 the header with root_page, records
// 1 and up pages, page number 0 meaning "no page". Every page holds complete
// entries; pages hold 25 to 50 entries, the root 1 to 50; a full page splits
// into two of 25 and passes its median up; a page that falls to 24 borrows
// from a neighbour or merges with it. All open index files share the page
// cache of page_cache.h.
//
// Order (compare_entries): keys byte by byte as unsigned values over the
// shorter length, a key that is the beginning of another being the smaller;
// equal keys by record number when duplicates are allowed, else equal.
//
// Keys are cut to the file's key length k before use, in the caller's
// variable. Apart from that cutting, record numbers and keys are left
// unchanged when an operation reports engine_ok false.
//
// Trees may grow as high as 32-bit page numbers allow: the position path
// holds MAX_TREE_HEIGHT levels, more than a tree of 2^31 pages can reach
// (a tree of height h needs at least 2 * 26^(h-2) leaves). A path deeper
// than that can only come from a damaged file (a cycle) and is error 1007.
//
// flush_index_file writes dirty pages back and keeps the file's clean pages
// cached (the cached copy equals the disk); close_index_file drops them.
//
// The duplicates flag is not stored in the file: open a file with the flag
// it was created with. A handle must stay where it is while open (cached
// pages point to it).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/data_file.h"
#include "engine/page_cache.h"

namespace engine {

constexpr int MAX_TREE_HEIGHT = 10;

// A key variable: up to 38 characters, length-prefixed.
struct KeyString {
  uint8_t length = 0;
  uint8_t text[MAX_KEY_LENGTH] = {};
};

// A key from text, cut to 38 characters.
KeyString make_key(std::string_view text);
inline std::string_view key_view(const KeyString& key) {
  return {reinterpret_cast<const char*>(key.text), key.length};
}

struct PathLevel {
  int32_t page = 0;
  int32_t index = 0;
};

struct IndexFile {
  DataFile data;  // the page file
  bool allow_duplicates = false;
  uint8_t key_length = 0;
  int32_t root = 0;   // the live root page; into the header at write-back
  int32_t depth = 0;  // valid path levels; 0 = no current position
  // Level 0 is the root. At the deepest level the current entry is entry
  // `index` of that page (index >= 1); above it, the path goes on through
  // the child of entry `index` (0: the leftmost child).
  PathLevel path[MAX_TREE_HEIGHT];
};

// < 0, 0, > 0 as (key1, record1) is smaller than, equal to or greater than
// (key2, record2).
int compare_entries(std::string_view key1, int32_t record1, std::string_view key2, int32_t record2,
                    bool allow_duplicates);

// A new empty index (an existing file is truncated); engine_ok true. Fatal
// for a refused create (the system's code) and for k > 38 (1002).
void create_index_file(IndexFile& file, std::string_view name, uint8_t key_length,
                       bool allow_duplicates);
// Opens an existing index; engine_ok false when the system refused. Fatal
// 1002 for k > 38, 100 for a file shorter than one page, 1004 when the
// header's page size does not match k.
void open_index_file(IndexFile& file, std::string_view name, uint8_t key_length,
                     bool allow_duplicates);
// Pages and header written, file closed; a handle not open is left alone.
void close_index_file(IndexFile& file);
// Pages and header written, file committed; clean pages stay cached.
void flush_index_file(IndexFile& file);
// The data file's header, then each index file's dirty pages and header,
// written as flush_files writes them; nothing is committed (the caller
// commits what must be on disk).
void write_back_files(DataFile& data, IndexFile* const* indexes, int count);
// flush_data_file of `data` and flush_index_file of `count` index files,
// the commits of all made side by side once every header and page is
// written (commit_data_files). Their order does not matter: a power loss
// before the last commit returns leaves the "in use" mark, and the next
// start builds the indexes again from the data file.
// REQUIRES: count + 1 <= platform::MAX_SYNC_BATCH.
void flush_files(DataFile& data, IndexFile* const* indexes, int count);

// Adds (record, key); engine_ok false when an equal entry exists. Clears
// the position.
void insert_entry(IndexFile& file, int32_t record, KeyString& key);
// Removes the entry equal to (record, key) and sets `record` to the removed
// entry's (in a unique index any record number finds the key); engine_ok
// false when there is none. Clears the position.
void remove_entry(IndexFile& file, int32_t& record, KeyString& key);
// The entry with exactly that key (never found with duplicates allowed);
// the position is left on it, or before the first greater entry.
void match_entry(IndexFile& file, int32_t& record, KeyString& key);
// The first entry whose key is not less than `key`: its record and key;
// engine_ok false when every key is smaller.
void seek_entry(IndexFile& file, int32_t& record, KeyString& key);
// The entry after the position (the first with no position); engine_ok
// false at the end, which clears the position.
void next_entry(IndexFile& file, int32_t& record, KeyString& key);
// The entry before the position (the last with no position); engine_ok
// false at the start, which clears the position.
void previous_entry(IndexFile& file, int32_t& record, KeyString& key);
// No current position.
void reset_position(IndexFile& file);

}  // namespace engine
