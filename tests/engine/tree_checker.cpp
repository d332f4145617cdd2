/*
 * Rebuilds an index tree or a data file's free chain from the raw bytes of a file and reports the
 * first rule it finds broken. For an index, the header is read first, then the tree is walked
 * recursively in key order, then the free chain is followed. Both passes mark pages in one shared
 * set, so the final count can tell whether a page is missing from both. The data file check uses
 * no engine code: it decodes its numbers itself.
 */
#include "tests/engine/tree_checker.h"

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "tests/support/test_support.h"

namespace engine_test {
namespace {

// State of one check, handed down the whole recursion. `slots` counts the header page too, so
// valid page numbers are 1 to slots - 1. `used` is filled by the tree walk and then by the free
// chain, and `leaf_depth` stays -1 until the first leaf sets the depth the others must match.
struct Walk {
  const std::string* bytes = nullptr;
  int key_length = 0;
  bool allow_duplicates = false;
  int32_t slots = 0;
  std::set<int32_t> used;
  TreeReport* report = nullptr;
  int leaf_depth = -1;
};

std::string key_of(const engine::IndexEntry& entry) {
  return {reinterpret_cast<const char*>(entry.key), entry.length};
}

int compare(const Walk& walk, const Entry& a, const Entry& b) {
  return engine::compare_entries(a.first, a.second, b.first, b.second, walk.allow_duplicates);
}

// Keeps the first problem only, and returns false so that a caller can report and give up in one
// statement.
bool fail(Walk& walk, const std::string& problem) {
  if (walk.report->problem.empty()) walk.report->problem = problem;
  return false;
}

// Does no range check of its own: `p` must already be known to lie inside the file.
bool load(const Walk& walk, int32_t p, engine::IndexPage& page) {
  size_t size = engine::page_size(walk.key_length);
  const auto* disk = reinterpret_cast<const uint8_t*>(walk.bytes->data()) + size * p;
  return engine::unpack_page(disk, walk.key_length, walk.slots, page);
}

// Slots beyond count and key bytes beyond each key's length are written as
// zeros.
bool unused_bytes_zero(const Walk& walk, int32_t p, const engine::IndexPage& page) {
  size_t size = engine::page_size(walk.key_length);
  // An entry takes 9 bytes ahead of its key, and entry 1 starts at byte 5. With key length 38 an
  // entry is 47 bytes, so key 1 starts at byte 14 and key 2 at 61; a 5-byte key 1 leaves bytes 19
  // to 51 to be zero.
  size_t entry_size = static_cast<size_t>(walk.key_length) + 9;
  const char* disk = walk.bytes->data() + size * p;
  auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (disk[i] != 0) return false;
    return true;
  };
  for (int i = 1; i <= page.count; ++i) {
    size_t key_at = 5 + entry_size * static_cast<size_t>(i - 1) + 9;
    if (!zero(key_at + page.entry[i].length, key_at + static_cast<size_t>(walk.key_length))) {
      return false;
    }
  }
  return zero(5 + entry_size * static_cast<size_t>(page.count), size);
}

// Entries of the subtree strictly between `low` and `high` (null: open).
bool walk_page(Walk& walk, int32_t p, int depth, const Entry* low, const Entry* high) {
  std::string at = "page " + std::to_string(p) + ": ";
  if (p < 1 || p >= walk.slots) return fail(walk, at + "outside the file");
  // Marking the page before descending also stops a child link that leads back to an ancestor.
  if (!walk.used.insert(p).second) return fail(walk, at + "reached twice");
  if (depth > 64) return fail(walk, at + "too deep");
  engine::IndexPage page;
  if (!load(walk, p, page)) return fail(walk, at + "damaged");
  if (!unused_bytes_zero(walk, p, page)) return fail(walk, at + "bytes not in use are not zero");
  int low_fill = depth == 1 ? 1 : engine::MIN_PAGE_ENTRIES;
  if (page.count < low_fill || page.count > engine::PAGE_ENTRIES) {
    return fail(walk, at + "count " + std::to_string(page.count));
  }
  // Page 0 is the header and can't be a child, so 0 in the leftmost link marks a leaf.
  bool leaf = page.entry[0].child == 0;
  if (leaf) {
    if (walk.leaf_depth < 0) walk.leaf_depth = depth;
    if (walk.leaf_depth != depth) return fail(walk, at + "leaf at another depth");
  }
  const Entry* previous = low;
  // Subtrees get pointers into this array as their bounds, so it has to outlive the recursive
  // calls below. Index 0 is unused, as entries count from 1.
  Entry entries[engine::PAGE_ENTRIES + 1];
  for (int i = 1; i <= page.count; ++i) {
    entries[i] = {key_of(page.entry[i]), page.entry[i].record};
    // The subtree left of entry i is walked before entry i is stored, which keeps the report in
    // tree order. Between entries b and d, that subtree gets b as `low` and d as `high`.
    if (!leaf && !walk_page(walk, page.entry[i - 1].child, depth + 1, previous, &entries[i])) {
      return false;
    }
    // For the first entry `previous` is still `low`, so this also checks the page against its left
    // bound. Equal entries count as out of order.
    if (previous != nullptr && compare(walk, *previous, entries[i]) >= 0) {
      return fail(walk, at + "out of order at entry " + std::to_string(i));
    }
    walk.report->entries.push_back(entries[i]);
    previous = &entries[i];
  }
  if (high != nullptr && previous != nullptr && compare(walk, *previous, *high) >= 0) {
    return fail(walk, at + "entry beyond its parent's");
  }
  if (!leaf && !walk_page(walk, page.entry[page.count].child, depth + 1, previous, high)) {
    return false;
  }
  return true;
}

}  // namespace

TreeReport check_index_file(const std::string& path, int key_length, bool allow_duplicates) {
  TreeReport report;
  std::string bytes = test_support::read_file(path);
  size_t size = engine::page_size(key_length);
  if (bytes.size() < size) {
    report.problem = "shorter than one page";
    return report;
  }
  const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
  report.first_free = engine::load_le32(header);
  report.free_count = engine::load_le32(header + 4);
  report.root = engine::load_le32(header + 8);
  if (static_cast<size_t>(engine::load_le16(header + engine::RECORD_SIZE_OFFSET)) != size) {
    report.problem = "header page size";
    return report;
  }
  Walk walk;
  walk.bytes = &bytes;
  walk.key_length = key_length;
  walk.allow_duplicates = allow_duplicates;
  walk.slots = static_cast<int32_t>(bytes.size() / size);
  walk.report = &report;
  report.pages = walk.slots - 1;
  if (report.root != 0 && !walk_page(walk, report.root, 1, nullptr, nullptr)) return report;
  report.height = report.root == 0 ? 0 : walk.leaf_depth;
  int32_t link = report.first_free;
  // The chain ends at -1, whereas an empty tree is shown by root 0.
  while (link != -1) {
    if (link < 1 || link >= walk.slots) {
      report.problem = "free link outside the file";
      return report;
    }
    // The set already holds the tree's pages, so this catches a page both in the tree and free,
    // and a chain that loops, which would otherwise never end.
    if (!walk.used.insert(link).second) {
      report.problem = "free page " + std::to_string(link) + " also in use or twice";
      return report;
    }
    report.free_pages.push_back(link);
    const char* page = bytes.data() + size * link;
    for (size_t i = 4; i < size; ++i) {
      if (page[i] != 0) {
        report.problem = "free page " + std::to_string(link) + " not zero after its link";
        return report;
      }
    }
    link = engine::load_le32(header + size * link);
  }
  if (static_cast<int32_t>(report.free_pages.size()) != report.free_count) {
    report.problem = "free chain length differs from its count";
    return report;
  }
  // Each number in the set is distinct and in range, so equal counts mean every page was reached.
  // With 9 pages, 6 in the tree and 2 free, one is leaked.
  if (static_cast<int32_t>(walk.used.size()) != report.pages) {
    report.problem = "pages leaked: " + std::to_string(report.pages - walk.used.size());
    return report;
  }
  report.sound = true;
  return report;
}

PageView read_page(const std::string& path, int key_length, int32_t p) {
  std::string bytes = test_support::read_file(path);
  size_t size = engine::page_size(key_length);
  PageView view;
  // An unreadable page gives an empty view; a page that unpacks has one more child than entries.
  if (bytes.size() < size * (p + 1)) return view;
  engine::IndexPage page;
  const auto* disk = reinterpret_cast<const uint8_t*>(bytes.data()) + size * p;
  if (!engine::unpack_page(disk, key_length, static_cast<int32_t>(bytes.size() / size), page)) {
    return view;
  }
  view.children.push_back(page.entry[0].child);
  for (int i = 1; i <= page.count; ++i) {
    view.entries.push_back({key_of(page.entry[i]), page.entry[i].record});
    view.children.push_back(page.entry[i].child);
  }
  return view;
}

}  // namespace engine_test

namespace engine_test {

std::string data_file_problems(const std::string& path) {
  constexpr size_t SIZE = 569;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < SIZE || bytes.size() % SIZE != 0) return "not whole records";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto le32 = [&](size_t at) {
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
    // overflow an int. Four 0xFF bytes give -1, the end of the chain.
    return static_cast<int32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                static_cast<uint32_t>(data[at + 3]) << 24);
  };
  if ((data[12] | data[13] << 8) != SIZE) return "record size in the header";
  for (size_t i = 14; i < SIZE; ++i) {
    if (data[i] != 0) return "record 0 not clear at byte " + std::to_string(i);
  }
  const int32_t records = static_cast<int32_t>(bytes.size() / SIZE);
  std::vector<bool> on_chain(static_cast<size_t>(records), false);
  int32_t count = 0;
  // A record's first four bytes are its link. The range check must come before the next link is
  // read, or that read could leave the buffer.
  for (int32_t n = le32(0); n != -1; n = le32(static_cast<size_t>(n) * SIZE)) {
    if (n < 1 || n >= records) return "free chain link " + std::to_string(n) + " outside the file";
    if (on_chain[static_cast<size_t>(n)])
      return "free chain passes " + std::to_string(n) + " twice";
    if (le32(static_cast<size_t>(n) * SIZE) == 0) return "record in use on the free chain";
    on_chain[static_cast<size_t>(n)] = true;
    ++count;
  }
  if (count != le32(4)) {
    return "free_count " + std::to_string(le32(4)) + ", chain " + std::to_string(count);
  }
  // The other direction: the chain held only free records, and now each free record must be on it.
  for (int32_t n = 1; n < records; ++n) {
    bool free = le32(static_cast<size_t>(n) * SIZE) != 0;
    if (free && !on_chain[static_cast<size_t>(n)]) {
      return "free record " + std::to_string(n) + " on no chain";
    }
  }
  return "";
}

}  // namespace engine_test
