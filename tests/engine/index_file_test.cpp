// Index files: page layout byte for byte, ordering, search, walking, split,
// borrow, merge, freeing and reopening.
#include "engine/index_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"
#include "tests/support/file_faults.h"

namespace {

using engine::IndexFile;
using engine::KeyString;
using engine_test::check_index_file;
using engine_test::EngineTest;
using engine_test::Entry;
using engine_test::read_page;

// Padding to two digits makes the text order of the keys equal to their numeric order for 0 to 99.
// From 100 on the result has three characters, and "100" would sort before "11".
std::string two_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

class IndexFileTest : public EngineTest {
 protected:
  // The status is the global engine_ok, so it is read straight after the insertion, before another
  // engine call can replace it. The key is a local variable because insert_entry may shorten it in
  // place.
  bool insert(const std::string& text, int32_t record) {
    KeyString key = engine::make_key(text);
    engine::insert_entry(index, record, key);
    return engine::engine_ok;
  }
  // With duplicates allowed, `record` chooses among equal keys. In a unique index its value going
  // in is ignored and the record removed comes back in it, which is why it is a reference.
  bool remove(const std::string& text, int32_t& record) {
    KeyString key = engine::make_key(text);
    engine::remove_entry(index, record, key);
    return engine::engine_ok;
  }
  // Removes the entry ("nn", nn) that the numbered insertions made.
  bool remove_number(int n) {
    int32_t record = n;
    return remove(two_digits(n), record);
  }
  // Every entry by next_entry from a cleared position.
  std::vector<Entry> walk_forward() {
    // The reset makes the walk independent of earlier seeks and matches. The loop ends at the
    // first call that leaves engine_ok false, so that flag is false when the helper returns, and
    // the position has run off the end.
    std::vector<Entry> entries;
    engine::reset_position(index);
    int32_t record = 0;
    KeyString key;
    for (;;) {
      engine::next_entry(index, record, key);
      if (!engine::engine_ok) break;
      entries.push_back({std::string(engine::key_view(key)), record});
    }
    return entries;
  }
  std::vector<Entry> walk_backward() {
    std::vector<Entry> entries;
    engine::reset_position(index);
    int32_t record = 0;
    KeyString key;
    for (;;) {
      engine::previous_entry(index, record, key);
      if (!engine::engine_ok) break;
      // Putting each entry at the front turns the descending walk round, so the result is
      // ascending and can be compared directly with that of walk_forward.
      entries.insert(entries.begin(), {std::string(engine::key_view(key)), record});
    }
    return entries;
  }
  // Key length and duplicates rule are passed again at each open. A failed ASSERT_TRUE leaves only
  // this helper, not the calling test; it also requires the helper to return void.
  void reopen(int k, bool duplicates) {
    engine::close_index_file(index);
    engine::open_index_file(index, "T.IX", static_cast<uint8_t>(k), duplicates);
    ASSERT_TRUE(engine::engine_ok);
  }

  // The helpers above all work on this one index. Googletest builds a new fixture object for each
  // test, so neither position nor root carries over from one test to the next.
  IndexFile index;
};

// --- Layout ----------------------------------------------------------------

class IndexLayoutTest : public IndexFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(IndexLayoutTest, HeaderAndPagesArePackedForTheKeyLength) {
  const int k = GetParam();
  const size_t P = engine::page_size(k);
  // One count byte, four bytes of leftmost child and 50 entries of k + 9 bytes make up a page. For
  // k = 8 that is 50 * 17 + 5 = 855.
  EXPECT_EQ(P, static_cast<size_t>(50 * (k + 9) + 5));
  engine::create_index_file(index, "T.IX", static_cast<uint8_t>(k), true);
  ASSERT_TRUE(engine::engine_ok);
  // The header fills a whole page. In a new file the first-free link is -1, hence the four FF
  // bytes, and everything but the stored page size is zero, including the root. The comparison
  // comes before any close, so creating the file must already write it.
  std::string header(P, '\0');
  header.replace(0, 4, "\xFF\xFF\xFF\xFF");
  engine::store_le16(reinterpret_cast<uint8_t*>(header.data()) + engine::RECORD_SIZE_OFFSET,
                     static_cast<uint16_t>(P));
  EXPECT_EQ(test_support::read_file("T.IX"), header);

  const std::string longest(static_cast<size_t>(k), 'Z');
  // The record number has four different bytes, so a wrong byte order would show. The three keys
  // go in out of order: the page must hold the empty key first, then "MILLER", then the long one,
  // whose "cut" falls beyond the key length.
  ASSERT_TRUE(insert("MILLER", 0x01020304));
  ASSERT_TRUE(insert(longest + "cut", 9));
  ASSERT_TRUE(insert("", 2));
  engine::close_index_file(index);

  std::string bytes = test_support::read_file("T.IX");
  ASSERT_EQ(bytes.size(), 2 * P);
  header[8] = 1;  // root_page
  EXPECT_EQ(bytes.substr(0, P), header);
  std::string page(P, '\0');
  page[0] = 3;
  // Entries count from 1 here. With k = 8, entry 2 starts at 5 + 17 = 22, its key length is at 30
  // and its key at 31. The child field at 26 stays zero because the page is a leaf.
  auto put_entry = [&](int i, int32_t record, const std::string& key) {
    size_t at = 5 + static_cast<size_t>(k + 9) * static_cast<size_t>(i - 1);
    engine::store_le32(reinterpret_cast<uint8_t*>(page.data()) + at, record);
    page[at + 8] = static_cast<char>(key.size());
    page.replace(at + 9, key.size(), key);
  };
  put_entry(1, 2, "");
  put_entry(2, 0x01020304, "MILLER");
  put_entry(3, 9, longest);
  EXPECT_EQ(bytes.substr(P, P), page) << "page 1, key length " << k;
}

// Expected pages written by hand from the layout: count (1 byte), leftmost
// child (4), then entries of record (4), right child (4), key length (1)
// and k key bytes, all little-endian, every byte not in use zero.
struct HandEntry {
  int32_t record;
  // The page with the keys greater than this entry and less than the next one; 0 in a leaf. Keys
  // below the first entry are reached through the leftmost child of the page.
  int32_t child;
  std::string key;
};

void put_le32(std::string& bytes, size_t at, int32_t value) {
  engine::store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// Starting from zero bytes makes the comparison strict: remains of moved or removed entries in
// unused slots would fail it. At most 50 entries fit; with k = 8 the fiftieth ends at byte 5 + 17
// * 50 = 855, exactly the page size.
std::string hand_page(int k, int32_t leftmost, const std::vector<HandEntry>& entries) {
  std::string page(static_cast<size_t>(50 * (k + 9) + 5), '\0');
  page[0] = static_cast<char>(entries.size());
  put_le32(page, 1, leftmost);
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = 5 + static_cast<size_t>(k + 9) * i;
    put_le32(page, at, entries[i].record);
    put_le32(page, at + 4, entries[i].child);
    page[at + 8] = static_cast<char>(entries[i].key.size());
    page.replace(at + 9, entries[i].key.size(), entries[i].key);
  }
  return page;
}

// A freed page keeps nothing but the link to the next free page, in its first four bytes, where a
// page in use has its count and part of its leftmost child. A link of -1 ends the chain.
std::string hand_free_page(int k, int32_t link) {
  std::string page(static_cast<size_t>(50 * (k + 9) + 5), '\0');
  put_le32(page, 0, link);
  return page;
}

// The first free page, the number of free pages and the root lie at offsets 0, 4 and 8, and the
// 16-bit page size at RECORD_SIZE_OFFSET. All other header bytes must be zero.
std::string hand_header(int k, int32_t first_free, int32_t free_count, int32_t root) {
  std::string header(static_cast<size_t>(50 * (k + 9) + 5), '\0');
  put_le32(header, 0, first_free);
  put_le32(header, 4, free_count);
  put_le32(header, 8, root);
  engine::store_le16(reinterpret_cast<uint8_t*>(header.data()) + engine::RECORD_SIZE_OFFSET,
                     static_cast<uint16_t>(header.size()));
  return header;
}

// Entry n of the layout tests: a key of 2 to k characters, longer and
// shorter ones mixed, so that shifted slots hold shorter keys where longer
// ones were.
HandEntry numbered_entry(int k, int n) {
  // The two leading digits fix the order, so the letters change only the length. With k = 8, entry
  // 3 has 15 % 7 = 1 letter and is "03d", entry 4 has 20 % 7 = 6 and is "04eeeeee", and entry 7
  // has none. The remainder needs k greater than 1.
  std::string key = two_digits(n) + std::string(static_cast<size_t>(n * 5 % (k - 1)), 'a' + n % 26);
  return HandEntry{0x01020300 + n, 0, key};
}

// The numbered entries of the ranges [from, to], in order.
std::vector<HandEntry> numbered_entries(int k, std::vector<std::pair<int, int>> ranges) {
  // Both ends of a range are included, and the ranges are joined in the order given. They must
  // therefore ascend when the list describes a page.
  std::vector<HandEntry> list;
  for (auto [from, to] : ranges)
    for (int n = from; n <= to; ++n) list.push_back(numbered_entry(k, n));
  return list;
}

TEST_P(IndexLayoutTest, SplitAndMergedPagesByteForByte) {
  const int k = GetParam();
  const size_t P = static_cast<size_t>(50 * (k + 9) + 5);
  auto entry = [&](int n) { return numbered_entry(k, n); };
  auto entries = [&](std::initializer_list<std::pair<int, int>> ranges) {
    return numbered_entries(k, ranges);
  };
  engine::create_index_file(index, "T.IX", static_cast<uint8_t>(k), true);
  for (int n = 1; n <= 51; ++n) ASSERT_TRUE(insert(entry(n).key, entry(n).record));
  // The test reads the file while the index is still open, so the cached pages and the new root
  // number have to be flushed first.
  engine::flush_index_file(index);

  // The 51st entry split page 1: entries 1-25 stay, 27-51 go to the new page
  // 2, and 26 goes up into the new root, page 3.
  std::string bytes = test_support::read_file("T.IX");
  ASSERT_EQ(bytes.size(), 4 * P);
  EXPECT_EQ(bytes.substr(0, P), hand_header(k, -1, 0, 3));
  EXPECT_EQ(bytes.substr(P, P), hand_page(k, 0, entries({{1, 25}}))) << "left leaf";
  EXPECT_EQ(bytes.substr(2 * P, P), hand_page(k, 0, entries({{27, 51}}))) << "right leaf";
  // The root has one entry and two children: page 1 as its leftmost child and page 2 as the right
  // child of entry 26.
  HandEntry median = entry(26);
  median.child = 2;
  EXPECT_EQ(bytes.substr(3 * P, P), hand_page(k, 1, {median})) << "root";

  // Removing entry 3 leaves page 1 with 24: it merges with page 2 and takes
  // the root's entry, the root empties, and pages 2 then 3 are freed.
  int32_t record = entry(3).record;
  // Page 1 falls to 24 entries and page 2 has 25, none to spare above the minimum. Together with
  // entry 26 from the root they make 24 + 1 + 25 = 50, exactly one full page.
  ASSERT_TRUE(remove(entry(3).key, record));
  engine::close_index_file(index);
  bytes = test_support::read_file("T.IX");
  ASSERT_EQ(bytes.size(), 4 * P);
  // Freeing puts a page at the head of the chain: page 2 goes in first with link -1, then page 3
  // with link 2. The header thus names page 3, counts two free pages and has page 1 as root. The
  // file keeps its four pages.
  EXPECT_EQ(bytes.substr(0, P), hand_header(k, 3, 2, 1));
  EXPECT_EQ(bytes.substr(P, P), hand_page(k, 0, entries({{1, 2}, {4, 51}}))) << "merged leaf";
  EXPECT_EQ(bytes.substr(2 * P, P), hand_free_page(k, -1));
  EXPECT_EQ(bytes.substr(3 * P, P), hand_free_page(k, 2));
}

// A short leaf refilled from its neighbour, byte for byte: the two leaves
// share out their entries and the root's, or merge into the left one.
TEST_P(IndexLayoutTest, BorrowedAndMergedLeavesByteForByte) {
  const int k = GetParam();
  const size_t P = static_cast<size_t>(50 * (k + 9) + 5);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> inserted;  // ascending runs, in this order
    int removed;
    std::vector<std::pair<int, int>> left, right;  // the leaves afterwards
    int separator;                                 // the root's entry; 0: merged
  };
  // When borrowing, half of the neighbour's surplus leaves it, counting the entry that goes up. A
  // neighbour of 49 gives (49 - 25 + 1) / 2 = 12, so it keeps 37, and the short leaf grows from 24
  // to 24 + 1 + 11 = 36. The order of the insertions matters as well: the first run makes the
  // split, and later entries only fill one of the two leaves.
  const Case cases[] = {
      // Leaves 1-25 and 27-75 under 26: the short left leaf takes the root's
      // entry and 11 of its right neighbour's, whose 12th goes up.
      {"borrow from the right", {{1, 75}}, 3, {{1, 2}, {4, 37}}, {{39, 75}}, 38},
      // Leaves 1-24 30-54 and 56-80 under 55: the short right leaf takes the
      // root's entry and 11 of its left neighbour's, whose 12th from the end
      // goes up.
      {"borrow from the left",
       {{30, 80}, {1, 24}},
       70,
       {{1, 24}, {30, 42}},
       {{44, 69}, {71, 80}},
       43},
      // Leaves 1-25 and 27-51 under 26: the short right leaf, the root's
      // entry and the left leaf make one leaf.
      {"merge into the left", {{1, 51}}, 40, {{1, 39}, {41, 51}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round creates T.IX anew under the same name, after the previous round has closed it.
    // The exact size check below therefore also shows that nothing of the earlier file is left.
    engine::create_index_file(index, "T.IX", static_cast<uint8_t>(k), true);
    for (auto [from, to] : c.inserted)
      for (int n = from; n <= to; ++n)
        ASSERT_TRUE(insert(numbered_entry(k, n).key, numbered_entry(k, n).record));
    int32_t record = numbered_entry(k, c.removed).record;
    ASSERT_TRUE(remove(numbered_entry(k, c.removed).key, record));
    engine::close_index_file(index);
    std::string bytes = test_support::read_file("T.IX");
    ASSERT_EQ(bytes.size(), 4 * P);
    EXPECT_EQ(bytes.substr(P, P), hand_page(k, 0, numbered_entries(k, c.left))) << "left leaf";
    // Entry numbers start at 1, so 0 is free to mark a merge.
    if (c.separator == 0) {
      // The right leaf is freed, then the emptied root.
      EXPECT_EQ(bytes.substr(0, P), hand_header(k, 3, 2, 1));
      EXPECT_EQ(bytes.substr(2 * P, P), hand_free_page(k, -1));
      EXPECT_EQ(bytes.substr(3 * P, P), hand_free_page(k, 2));
    } else {
      // Borrowing moves entries between existing pages only: the free chain stays empty and page 3
      // stays the root, with a new separator over the same two children.
      EXPECT_EQ(bytes.substr(0, P), hand_header(k, -1, 0, 3));
      EXPECT_EQ(bytes.substr(2 * P, P), hand_page(k, 0, numbered_entries(k, c.right)))
          << "right leaf";
      HandEntry separator = numbered_entry(k, c.separator);
      separator.child = 2;
      EXPECT_EQ(bytes.substr(3 * P, P), hand_page(k, 1, {separator})) << "root";
    }
  }
}

// A length below 6 would cut "MILLER" and no longer match the page built by hand. At the upper
// end, 39 is refused as too long by one of the fatal cases below.
INSTANTIATE_TEST_SUITE_P(KeyLengths, IndexLayoutTest, ::testing::Values(8, 10, 30, 38));

TEST_F(IndexFileTest, ProgramPageSizes) {
  const std::pair<int, size_t> sizes[] = {{38, 2355}, {30, 1955}, {10, 955}, {8, 855}};
  for (auto [k, size] : sizes) EXPECT_EQ(engine::page_size(k), size) << k;
}

// --- Ordering and search -----------------------------------------------------

TEST_F(IndexFileTest, NewIndexIsEmptyAndTheFirstEntryMakesPageOneTheRoot) {
  engine::create_index_file(index, "T.IX", 8, true);
  int32_t record = 42;
  KeyString key = engine::make_key("KEEP");
  // On an empty index both directions must fail and leave the caller's variables alone, so record
  // and key are set to recognizable values beforehand.
  engine::next_entry(index, record, key);
  EXPECT_FALSE(engine::engine_ok);
  engine::previous_entry(index, record, key);
  EXPECT_FALSE(engine::engine_ok);
  EXPECT_EQ(record, 42);
  EXPECT_EQ(engine::key_view(key), "KEEP");
  ASSERT_TRUE(insert("ONE", 1));
  // Page 0 is the header, so the first page allocated is number 1, and a root of 0 can stand for
  // an empty tree.
  EXPECT_EQ(index.root, 1);
  // The header on disk learns the root only at close.
  EXPECT_EQ(test_support::read_file("T.IX")[8], 0);
  engine::close_index_file(index);
  EXPECT_EQ(test_support::read_file("T.IX")[8], 1);
}

TEST_F(IndexFileTest, DuplicateKeysWalkInRecordOrder) {
  engine::create_index_file(index, "T.IX", 30, true);
  // The records go in as 7, 3, 5 and must come out as 3, 5, 7: among equal keys the record number
  // decides the order. Only the same key with the same record is refused.
  for (int32_t record : {7, 3, 5}) ASSERT_TRUE(insert("SMITH", record));
  EXPECT_FALSE(insert("SMITH", 5));
  std::vector<Entry> expected = {{"SMITH", 3}, {"SMITH", 5}, {"SMITH", 7}};
  EXPECT_EQ(walk_forward(), expected);
  EXPECT_EQ(walk_backward(), expected);
  int32_t record = 5;
  ASSERT_TRUE(remove("SMITH", record));
  EXPECT_EQ(record, 5);
  // No entry pairs "SMITH" with 4, so the removal fails although the key exists, and `record`
  // keeps its value.
  record = 4;
  EXPECT_FALSE(remove("SMITH", record));
  EXPECT_EQ(record, 4);
}

TEST_F(IndexFileTest, UniqueIndexRejectsAnEqualKeyAndRemovesByKeyAlone) {
  engine::create_index_file(index, "T.IX", 10, false);
  ASSERT_TRUE(insert("JONES", 4));
  // A different record number does not help here: in a unique index the key alone decides.
  EXPECT_FALSE(insert("JONES", 9));
  int32_t record = 0;
  KeyString key = engine::make_key("JONES");
  engine::match_entry(index, record, key);
  EXPECT_TRUE(engine::engine_ok);
  EXPECT_EQ(record, 4);
  // The wrong number shows that removal from a unique index does not compare it; the stored record
  // 4 replaces it.
  record = 1234;
  ASSERT_TRUE(remove("JONES", record));
  EXPECT_EQ(record, 4);
  EXPECT_TRUE(walk_forward().empty());
}

TEST_F(IndexFileTest, SeekFindsTheFirstKeyNotLessAndPutsItInTheVariable) {
  engine::create_index_file(index, "T.IX", 30, true);
  ASSERT_TRUE(insert("SMALL", 1));
  ASSERT_TRUE(insert("SMITH", 8));
  ASSERT_TRUE(insert("SMITH", 2));
  ASSERT_TRUE(insert("SNOW", 3));
  struct Case {
    const char* sought;
    bool found;
    const char* key;
    int32_t record;
  };
  // "SMALLER" sorts after "SMALL", its own prefix, and before "SMITH", so the seek finds "SMITH",
  // with record 2 rather than the 8 inserted earlier. "SNOWY" sorts after the last key; a seek
  // that finds nothing leaves key and record as they were.
  const Case cases[] = {
      {"SMI", true, "SMITH", 2},     {"SMITH", true, "SMITH", 2}, {"A", true, "SMALL", 1},
      {"SMALLER", true, "SMITH", 2}, {"SNOW", true, "SNOW", 3},   {"ZZZ", false, "ZZZ", -1},
      {"SNOWY", false, "SNOWY", -1},
  };
  for (const Case& c : cases) {
    int32_t record = -1;
    KeyString key = engine::make_key(c.sought);
    engine::seek_entry(index, record, key);
    EXPECT_EQ(engine::engine_ok, c.found) << c.sought;
    EXPECT_EQ(engine::key_view(key), c.key) << c.sought;
    EXPECT_EQ(record, c.record) << c.sought;
  }
  // After a seek the walk goes on from the entry found.
  int32_t record = 0;
  KeyString key = engine::make_key("SMITH");
  // The seek stands on ("SMITH", 2). The next entry is ("SMITH", 8); the first step back returns
  // to record 2 and the second reaches "SMALL".
  engine::seek_entry(index, record, key);
  engine::next_entry(index, record, key);
  EXPECT_EQ(record, 8);
  engine::previous_entry(index, record, key);
  engine::previous_entry(index, record, key);
  EXPECT_EQ(engine::key_view(key), "SMALL");
}

TEST_F(IndexFileTest, MatchPositionsBeforeTheFirstGreaterEntryWhenNotFound) {
  engine::create_index_file(index, "T.IX", 8, false);
  // These are 60 entries, more than one page holds, so the positions are tested in a tree with a
  // root and leaves. The remainder mixes 101 to 119 in among 01 to 19, and the number after the
  // "x" keeps the keys distinct, as this index requires: 1 gives "01x1" and 101 gives "01x101".
  for (int n = 1; n <= 120; n += 2)
    ASSERT_TRUE(insert(two_digits(n % 100) + "x" + std::to_string(n), n));
  struct Case {
    std::string sought;
    bool found;
    std::string next;  // key of the next entry afterwards
  };
  std::vector<Entry> all = walk_forward();
  // all[10] is "11x11" and all[11] is "11x111". As "!" sorts below the digits, "11x11!" still
  // falls between the two. The empty key sorts before the first entry, and "~" after the last key
  // leaves nothing to follow, so next_entry must fail.
  const Case cases[] = {
      {all[10].first, true, all[11].first},
      {all[10].first + "!", false, all[11].first},
      {"", false, all[0].first},
      {all[59].first + "~", false, ""},
  };
  for (const Case& c : cases) {
    int32_t record = 0;
    KeyString key = engine::make_key(c.sought);
    engine::match_entry(index, record, key);
    EXPECT_EQ(engine::engine_ok, c.found) << c.sought;
    engine::next_entry(index, record, key);
    EXPECT_EQ(engine::engine_ok, !c.next.empty()) << c.sought;
    if (!c.next.empty()) {
      EXPECT_EQ(engine::key_view(key), c.next) << c.sought;
    }
  }
}

TEST_F(IndexFileTest, KeysAreCutToTheKeyLengthInTheCallersVariable) {
  engine::create_index_file(index, "T.IX", 8, true);
  // Ten characters are cut to the eight of this index, and the shortened key is written back. The
  // longer "ABCDEFGHXYZ" is found later only because it is cut to the same eight before the
  // comparison; uncut it would sort after the stored key.
  KeyString key = engine::make_key("ABCDEFGHIJ");
  engine::insert_entry(index, 1, key);
  ASSERT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::key_view(key), "ABCDEFGH");
  key = engine::make_key("ABCDEFGHXYZ");
  int32_t record = 0;
  engine::seek_entry(index, record, key);
  EXPECT_TRUE(engine::engine_ok);
  EXPECT_EQ(engine::key_view(key), "ABCDEFGH");
  EXPECT_EQ(record, 1);
  EXPECT_EQ(walk_forward(), (std::vector<Entry>{{"ABCDEFGH", 1}}));
}

TEST_F(IndexFileTest, WalksWrapAroundAfterRunningOffAnEnd) {
  engine::create_index_file(index, "T.IX", 8, true);
  // The remainder repeats keys: 1, 98 and 195 all become "01". The entries still differ by record,
  // so comparing both walks also checks the order among equal keys.
  for (int n = 1; n <= 200; ++n) ASSERT_TRUE(insert(two_digits(n % 97), n));
  std::vector<Entry> forward = walk_forward();
  ASSERT_EQ(forward.size(), 200u);
  EXPECT_EQ(walk_backward(), forward);
  // walk_forward ended with engine_ok false: the next call starts again.
  int32_t record = 0;
  KeyString key;
  engine::next_entry(index, record, key);
  EXPECT_EQ((Entry{std::string(engine::key_view(key)), record}), forward.front());
  engine::reset_position(index);
  engine::previous_entry(index, record, key);
  EXPECT_EQ((Entry{std::string(engine::key_view(key)), record}), forward.back());
  // The position is on the last entry, so this step runs off the end and fails. The step back
  // after it must give the last entry again, not the one before it.
  engine::next_entry(index, record, key);
  EXPECT_FALSE(engine::engine_ok);
  engine::previous_entry(index, record, key);
  EXPECT_EQ((Entry{std::string(engine::key_view(key)), record}), forward.back());
}

// --- Split, borrow, merge ----------------------------------------------------

TEST_F(IndexFileTest, TheFiftyFirstInsertionSplitsTheRoot) {
  engine::create_index_file(index, "T.IX", 8, true);
  // Fifty entries fill page 1 without a split. The next one makes 51, which divide into 25, the
  // median "26" that goes up, and 25.
  for (int n = 1; n <= 50; ++n) ASSERT_TRUE(insert(two_digits(n), n));
  EXPECT_EQ(index.root, 1);
  ASSERT_TRUE(insert(two_digits(51), 51));
  engine::close_index_file(index);
  engine_test::TreeReport report = check_index_file("T.IX", 8, true);
  ASSERT_TRUE(report.sound) << report.problem;
  EXPECT_EQ(report.height, 2);
  engine_test::PageView root = read_page("T.IX", 8, report.root);
  ASSERT_EQ(root.entries.size(), 1u);
  EXPECT_EQ(root.entries[0].first, "26");
  for (int32_t child : root.children) {
    EXPECT_EQ(read_page("T.IX", 8, child).entries.size(), 25u);
  }
}

// The test first inserts 10 to 60, which splits around "35" into two leaves of 25. The extra keys
// then enlarge one neighbour, and the removal brings the other leaf down to 24.
struct ReshapeCase {
  const char* what;
  std::vector<int> extra;  // inserted after 1..51
  int removed;
  std::vector<size_t> counts;  // of the root's children afterwards
  std::string separator;       // the root's entry afterwards ("" when merged)
};

class IndexReshapeTest : public IndexFileTest, public ::testing::WithParamInterface<ReshapeCase> {};

// Googletest finds this function by the type of its argument and uses it to show the parameter;
// without it the report would print the raw bytes of the struct.
void PrintTo(const ReshapeCase& c, std::ostream* out) {
  *out << c.what;
}

TEST_P(IndexReshapeTest, ShortPageIsRefilledFromItsNeighbour) {
  const ReshapeCase& c = GetParam();
  engine::create_index_file(index, "T.IX", 8, true);
  // Keys "10".."60" give room below and above for the extra entries.
  for (int n = 10; n <= 60; ++n) ASSERT_TRUE(insert(two_digits(n), n));
  for (int n : c.extra) ASSERT_TRUE(insert(two_digits(n), n));
  ASSERT_TRUE(remove_number(c.removed));
  engine::close_index_file(index);
  engine_test::TreeReport report = check_index_file("T.IX", 8, true);
  ASSERT_TRUE(report.sound) << report.problem;
  engine_test::PageView root = read_page("T.IX", 8, report.root);
  // After a merge the root is itself the only leaf, with 24 + 1 + 25 = 50 entries, so there are no
  // children to count.
  if (c.separator.empty()) {
    EXPECT_EQ(report.height, 1);
    EXPECT_EQ(root.entries.size(), 50u);
    EXPECT_EQ(report.free_count, 2);  // the neighbour and the old root
  } else {
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.entries[0].first, c.separator);
    std::vector<size_t> counts;
    for (int32_t child : root.children)
      counts.push_back(read_page("T.IX", 8, child).entries.size());
    EXPECT_EQ(counts, c.counts);
  }
}

// A neighbour with m entries gives up (m - 25 + 1) / 2 of them, rounded down, the last of which
// becomes the separator. With 26 or 27 that is just one: "36" goes up and the old "35" goes down.
// With 50 it is 13: "35" and 36 to 47 fill the left leaf to 24 + 1 + 12 = 37, and "48" goes up.
// With 25 there is nothing to spare and the pages merge.
const ReshapeCase reshape_cases[] = {
    // Root "35", left 10..34, right 36..60 (+ extras).
    {"borrow one from a right neighbour of 26", {61}, 10, {25, 25}, "36"},
    {"borrow from a right neighbour of 27", {61, 62}, 10, {25, 26}, "36"},
    {"borrow 13 from a full right neighbour",
     {61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73,
      74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85},
     10,
     {37, 37},
     "48"},
    {"borrow from a left neighbour of 26", {1}, 60, {25, 25}, "34"},
    {"borrow from a left neighbour of 27", {1, 2}, 60, {26, 25}, "34"},
    {"merge with a right neighbour of 25", {}, 10, {}, ""},
    {"merge with a left neighbour of 25", {}, 60, {}, ""},
};

// Test names may contain only letters, digits and underscores, so the index names the case; the
// description with its spaces is shown through PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, IndexReshapeTest, ::testing::ValuesIn(reshape_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(IndexFileTest, FreedPagesAreReusedAndTheLastRemovalFreesTheRoot) {
  engine::create_index_file(index, "T.IX", 8, true);
  for (int n = 10; n <= 60; ++n) ASSERT_TRUE(insert(two_digits(n), n));
  ASSERT_TRUE(remove_number(10));  // merge: a child and the old root are freed
  EXPECT_EQ(index.data.free_count, 2);
  int32_t slots = engine::file_length(index.data);
  // The merged page holds 11 to 60, which is full, so this insertion splits it and needs two
  // pages, a leaf and a root. Both must come from the free chain, which is why the file length
  // stays the same.
  ASSERT_TRUE(insert("61", 61));  // split again: both freed pages come back
  EXPECT_EQ(index.data.free_count, 0);
  EXPECT_EQ(engine::file_length(index.data), slots);
  for (int n = 11; n <= 61; ++n) ASSERT_TRUE(remove_number(n)) << n;
  EXPECT_EQ(index.root, 0);
  EXPECT_TRUE(walk_forward().empty());
  engine::close_index_file(index);
  engine_test::TreeReport report = check_index_file("T.IX", 8, true);
  ASSERT_TRUE(report.sound) << report.problem;
  EXPECT_EQ(report.root, 0);
  // With the tree empty, each page behind the header must be in the free chain; a smaller count
  // would mean that a page was lost.
  EXPECT_EQ(report.free_count, report.pages);
}

TEST_F(IndexFileTest, ReopeningKeepsEntriesRootAndFreeChain) {
  engine::create_index_file(index, "T.IX", 10, true);
  // 7919 has no factor in common with 1000, so the 400 keys are all different and arrive in
  // scattered order: K919, K838, K757 and so on. Removing every third one afterwards leaves 266
  // entries.
  for (int n = 1; n <= 400; ++n) ASSERT_TRUE(insert("K" + std::to_string(n * 7919 % 1000), n));
  for (int n = 1; n <= 400; n += 3) {
    int32_t record = n;
    ASSERT_TRUE(remove("K" + std::to_string(n * 7919 % 1000), record));
  }
  std::vector<Entry> before = walk_forward();
  int32_t root = index.root;
  int32_t first_free = index.data.first_free;
  int32_t free_count = index.data.free_count;
  reopen(10, true);
  // Root, first free page and free count come back from the header alone, so this checks that the
  // close wrote them and the open read them.
  EXPECT_EQ(index.root, root);
  EXPECT_EQ(index.data.first_free, first_free);
  EXPECT_EQ(index.data.free_count, free_count);
  EXPECT_EQ(walk_forward(), before);
  engine::close_index_file(index);
  engine_test::TreeReport report = check_index_file("T.IX", 10, true);
  ASSERT_TRUE(report.sound) << report.problem;
  EXPECT_EQ(report.entries, before);
}

TEST_F(IndexFileTest, FlushWritesPagesAndHeaderAndKeepsWorking) {
  engine::create_index_file(index, "T.IX", 8, true);
  for (int n = 1; n <= 300; ++n) ASSERT_TRUE(insert(std::to_string(n), n));
  engine::flush_index_file(index);
  // The checker reads the file from disk while the index is still open, so it sees only what the
  // flush has written.
  engine_test::TreeReport report = check_index_file("T.IX", 8, true);
  ASSERT_TRUE(report.sound) << report.problem;
  EXPECT_EQ(report.entries.size(), 300u);
  // Clean pages stay cached: walking costs no reads.
  file_faults::reset_file_operation_count();
  int32_t record = 0;
  KeyString key;
  engine::next_entry(index, record, key);
  EXPECT_EQ(file_faults::file_operation_count(), 0);
  // The flush left the pages unmodified in the cache. This insertion has to mark its page as
  // changed again, or the close would not write it and entry 301 would be missing.
  ASSERT_TRUE(insert("X", 301));
  engine::close_index_file(index);
  EXPECT_EQ(check_index_file("T.IX", 8, true).entries.size(), 301u);
}

// --- Fatal errors of index files -------------------------------------------

// Every failure of an index file through the platform layer, and the key
// length checks: the error number, the file and page in ENGINE.ERR, exit
// code 0. `page` is set by the action before the failing step.
struct IndexFatalCase {
  const char* what;
  // The action does its own setup and then causes the failure. It leaves `page` at 0 when the
  // error concerns the header or the file as a whole, and sets it to -1 when the page cannot be
  // told in advance.
  std::function<void(IndexFile&, int32_t& page)> action;
  uint16_t error;
};

void PrintTo(const IndexFatalCase& c, std::ostream* out) {
  *out << c.what;
}

class IndexFatalTest : public IndexFileTest,
                       public ::testing::WithParamInterface<IndexFatalCase> {};

// T.IX with `entries` rising keys of length 8, closed and opened again, so
// that no page is cached.
void make_index(IndexFile& file, int entries) {
  // Adding 10000000 gives keys of eight digits each, so text order is numeric order and no key is
  // cut. With `entries` 0 the file has a header but no root yet.
  engine::create_index_file(file, "T.IX", 8, true);
  for (int n = 1; n <= entries; ++n) {
    KeyString key = engine::make_key(std::to_string(10000000 + n));
    engine::insert_entry(file, n, key);
  }
  engine::close_index_file(file);
  engine::open_index_file(file, "T.IX", 8, true);
}

TEST_P(IndexFatalTest, EndsWithTheErrorAndThePage) {
  const IndexFatalCase& c = GetParam();
  int32_t page = 0;
  // A fatal error leaves the action through the throwing exit seam. An action that returns
  // normally gives `ended` false, and the test stops there instead of reading an ENGINE.ERR that
  // need not exist.
  engine_test::Ending end = engine_test::run_to_end([&] { c.action(index, page); });
  ASSERT_TRUE(end.ended) << c.what;
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  EXPECT_EQ(end.error, c.error);
  std::vector<std::string> lines = engine_test::error_file_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Error " + std::to_string(c.error) + std::string(program::ERROR_DETAIL));
  EXPECT_EQ(lines[4], "File: T.IX");
  if (page >= 0) {
    EXPECT_EQ(lines[5], "Record: " + std::to_string(page));
  } else {
    // The search from position 0 only tests whether the text begins with "Record: ", whose eight
    // characters are then skipped. The number must be at least 1, since 0 would name the header.
    ASSERT_EQ(lines[5].rfind("Record: ", 0), 0u) << lines[5];
    EXPECT_GE(std::stol(lines[5].substr(8)), 1) << "a page number";
  }
}

const IndexFatalCase index_fatal_cases[] = {
    {"create refused: access denied",
     [](IndexFile& f, int32_t&) {
       // The first argument counts file operations from here on, and 1 makes the very next one
       // fail. The fault is therefore set only after all preparation that must succeed.
       file_faults::inject_file_fault(1, EACCES);
       engine::create_index_file(f, "T.IX", 8, true);
     },
     platform::DOS_ACCESS_DENIED},
    {"create refused: no handle left",
     [](IndexFile& f, int32_t&) {
       file_faults::inject_file_fault(1, EMFILE);
       engine::create_index_file(f, "T.IX", 8, true);
     },
     platform::DOS_TOO_MANY_OPEN_FILES},
    {"open with key length 39",
     [](IndexFile& f, int32_t&) {
       make_index(f, 10);
       engine::close_index_file(f);
       // Unlike a missing file, which only sets engine_ok to false, a key length above the limit
       // is fatal at open.
       engine::open_index_file(f, "T.IX", 39, true);
     },
     engine::ERROR_KEY_TOO_LONG},
    {"page read fails",
     [](IndexFile& f, int32_t& page) {
       make_index(f, 3000);
       // The index was just reopened and has no cached pages, so the first page read on the way
       // down is the root. Its number is noted before the fault is set.
       page = f.root;
       file_faults::inject_file_fault(1, EIO);
       int32_t record = 0;
       KeyString key;
       engine::next_entry(f, record, key);
     },
     engine::ERROR_READ},
    {"short page read",
     [](IndexFile& f, int32_t& page) {
       make_index(f, 3000);
       page = f.root;
       // This transfer reports no system error but moves too few bytes, which must count as a read
       // error too. The insertion fails on its way down, at the root, before any page is changed.
       file_faults::inject_file_fault(1, 0, file_faults::FaultKind::short_);
       KeyString key = engine::make_key("10000500");
       engine::insert_entry(f, 1, key);
     },
     engine::ERROR_READ},
    {"page write at flush: disk full",
     [](IndexFile& f, int32_t& page) {
       make_index(f, 0);
       KeyString key = engine::make_key("A");
       engine::insert_entry(f, 1, key);
       page = f.root;
       // The only changed page is the new root, still in the cache. The error must name it and not
       // page 0, which shows that pages are written before the header.
       file_faults::inject_file_fault(1, ENOSPC);
       engine::flush_index_file(f);
     },
     engine::ERROR_WRITE},
    {"page write at close: read-only medium",
     [](IndexFile& f, int32_t& page) {
       make_index(f, 0);
       KeyString key = engine::make_key("A");
       engine::insert_entry(f, 1, key);
       page = f.root;
       file_faults::inject_file_fault(1, EROFS);
       engine::close_index_file(f);
     },
     engine::ERROR_WRITE},
    {"short page write",
     [](IndexFile& f, int32_t& page) {
       make_index(f, 0);
       KeyString key = engine::make_key("A");
       engine::insert_entry(f, 1, key);
       page = f.root;
       // A write that stores only part of the page without a system error must end just like a
       // full disk.
       file_faults::inject_file_fault(1, 0, file_faults::FaultKind::short_);
       engine::close_index_file(f);
     },
     engine::ERROR_WRITE},
    {"dirty page written back to make room: disk full",
     [](IndexFile& f, int32_t& page) {
       // A pass of removals leaves the cache's leaves dirty; the walk then
       // needs room (in a cache of the design's 26 buffers), and its first
       // transfer writes one of them back.
       engine::set_page_cache_size(engine::PAGE_BUFFERS);
       make_index(f, 2000);
       for (int n = 1; n <= 2000; n += 25) {
         KeyString key = engine::make_key(std::to_string(10000000 + n));
         int32_t record = n;
         engine::remove_entry(f, record, key);
       }
       page = -1;  // not known beforehand: any page
       file_faults::inject_file_fault(1, ENOSPC);
       int32_t record = 0;
       KeyString key;
       // The loop is expected to end through the exception. Without a write-back the walk would
       // run to its end and return, and the test would report that the program did not end.
       do {
         engine::next_entry(f, record, key);
       } while (engine::engine_ok);
     },
     engine::ERROR_WRITE},
    {"header write at flush: read-only medium",
     [](IndexFile& f, int32_t&) {
       make_index(f, 100);
       // Nothing has changed since the reopening, so no page needs writing and the header is the
       // first transfer of the flush. That is why the expected record number stays 0.
       file_faults::inject_file_fault(1, EROFS);
       engine::flush_index_file(f);
     },
     engine::ERROR_WRITE},
    {"commit fails",
     [](IndexFile& f, int32_t&) {
       make_index(f, 100);
       // The count of 2 lets the header write succeed and fails the commit after it, which reports
       // a DOS error code instead of ERROR_WRITE.
       file_faults::inject_file_fault(2, EIO);
       engine::flush_index_file(f);
     },
     platform::DOS_GENERAL_FAILURE},
    {"close fails",
     [](IndexFile& f, int32_t&) {
       make_index(f, 100);
       // Here too the first operation passes and the second fails, this time during the close.
       file_faults::inject_file_fault(2, EIO);
       engine::close_index_file(f);
     },
     platform::DOS_GENERAL_FAILURE},
};

INSTANTIATE_TEST_SUITE_P(Cases, IndexFatalTest, ::testing::ValuesIn(index_fatal_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(IndexFileTest, RefusedOpenIsReportedNotFatal) {
  // The scratch directory of the test is empty, so the name cannot exist. The caller has to check
  // engine_ok itself after an open; engine_error then holds the reason, and no error file is
  // written.
  engine::open_index_file(index, "MISSING.IX", 8, true);
  EXPECT_FALSE(engine::engine_ok);
  EXPECT_EQ(engine::engine_error, platform::DOS_FILE_NOT_FOUND);
  EXPECT_FALSE(test_support::file_exists("ENGINE.ERR"));
}

}  // namespace
