// Damaged index files end in a designed fatal error, never in a crash, a
// hang or undefined behaviour (these run under the sanitizers).
#include <cstring>
#include <functional>

#include "engine/index_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"

namespace {

using engine::IndexFile;
using engine::KeyString;
using engine_test::run_to_end;

constexpr int K = 8;
const size_t P = engine::page_size(K);

class DamagedIndexTest : public engine_test::EngineTest {
 public:
  // An index of `count` entries "00000001".., closed.
  void build(int count) {
    engine::create_index_file(index, "T.IX", K, true);
    for (int n = 1; n <= count; ++n) {
      KeyString key = engine::make_key(std::to_string(10000000 + n));
      engine::insert_entry(index, n, key);
    }
    engine::close_index_file(index);
    bytes = test_support::read_file("T.IX");
  }
  void save() { test_support::write_file("T.IX", bytes); }
  uint8_t* at(size_t offset) { return reinterpret_cast<uint8_t*>(bytes.data()) + offset; }
  int32_t root() { return engine::load_le32(at(8)); }
  int32_t child_of_root(int i) {
    return engine::load_le32(at(P * root() + (i == 0 ? 1 : 5 + (K + 9) * (i - 1) + 4)));
  }

  // Opens the damaged file and does everything an index can do.
  void use_it() {
    engine::open_index_file(index, "T.IX", K, true);
    int32_t record = 0;
    KeyString key;
    for (int i = 0; i < 5000 && engine::engine_ok; ++i) engine::next_entry(index, record, key);
    for (int i = 0; i < 5000 && engine::engine_ok; ++i) engine::previous_entry(index, record, key);
    key = engine::make_key("10000050");
    engine::seek_entry(index, record, key);
    for (int n = 1; n <= 3000; ++n) {
      key = engine::make_key(std::to_string(20000000 + n));
      engine::insert_entry(index, n, key);
    }
    for (int n = 1; n <= 3000; ++n) {
      key = engine::make_key(std::to_string(10000000 + n));
      record = n;
      engine::remove_entry(index, record, key);
    }
    engine::close_index_file(index);
  }

  IndexFile index;
  std::string bytes;
};

struct DamageCase {
  const char* what;
  int entries;
  std::function<void(DamagedIndexTest&)> damage;
  std::vector<uint16_t> errors;  // any of these
  // The record number the error names, where the case fixes it: a page
  // beyond the end of the file is named itself, not its parent.
  std::function<int32_t(DamagedIndexTest&)> record = nullptr;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.what;
}

class DamageTest : public DamagedIndexTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, EndsInADesignedFatalError) {
  const DamageCase& c = GetParam();
  build(c.entries);
  c.damage(*this);
  save();
  engine_test::Ending end = run_to_end([&] { use_it(); });
  ASSERT_TRUE(end.ended) << c.what << ": the damage went unnoticed";
  EXPECT_EQ(end.exit_code, platform::EXIT_ENGINE_ERROR);
  bool expected = false;
  for (uint16_t e : c.errors) expected |= e == end.error;
  EXPECT_TRUE(expected) << c.what << ": error " << end.error;
  if (c.record) {
    std::vector<std::string> lines = engine_test::error_file_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "Record: " + std::to_string(c.record(*this))) << c.what;
  }
}

const DamageCase damage_cases[] = {
    {"truncated to half a page", 10, [](DamagedIndexTest& t) { t.bytes.resize(P / 2); }, {100}},
    {"truncated inside the tree",
     3000,
     [](DamagedIndexTest& t) { t.bytes.resize(t.bytes.size() / 2); },
     {100, 1007}},
    {"root beyond the file",
     10,
     [](DamagedIndexTest& t) { engine::store_le32(t.at(8), 500); },
     {100},
     [](DamagedIndexTest&) { return 500; }},
    {"negative root", 10, [](DamagedIndexTest& t) { engine::store_le32(t.at(8), -3); }, {1007}},
    {"page count above 50",
     3000,
     [](DamagedIndexTest& t) { *t.at(P * t.child_of_root(1)) = 51; },
     {1007}},
    {"negative page count", 10, [](DamagedIndexTest& t) { *t.at(P * t.root()) = 0xF0; }, {1007}},
    {"key longer than the key length",
     10,
     [](DamagedIndexTest& t) { *t.at(P * t.root() + 5 + 8) = 200; },
     {1007}},
    {"child pointer beyond the file",
     3000,
     [](DamagedIndexTest& t) {
       engine::store_le32(t.at(P * t.root() + 1), static_cast<int32_t>(t.bytes.size() / P) + 5);
     },
     {100},
     [](DamagedIndexTest& t) { return static_cast<int32_t>(t.bytes.size() / P) + 5; }},
    {"leaf and inner children mixed",
     3000,
     [](DamagedIndexTest& t) { engine::store_le32(t.at(P * t.root() + 5 + 4), 0); },
     {1007}},
    {"cycle in the tree: a child points to the root",
     3000,
     [](DamagedIndexTest& t) {
       int32_t inner = t.child_of_root(0);
       engine::store_le32(t.at(P * inner + 1), t.root());
     },
     {1007}},
    {"cycle in the tree: the root is its own child",
     3000,
     [](DamagedIndexTest& t) { engine::store_le32(t.at(P * t.root() + 1), t.root()); },
     {1007}},
    // These guard the page-count bound of the page read: nothing else keeps
    // a count of 51 to 127 from unpacking entries past the page's last slot
    // (a leaf whose bytes behind its 50 slots read as zeros, record 0 with
    // no child and no key, passes every other check).
    {"page count 51 in a leaf", 10, [](DamagedIndexTest& t) { *t.at(P * t.root()) = 51; }, {1007}},
    {"page count 127 in a leaf",
     10,
     [](DamagedIndexTest& t) { *t.at(P * t.root()) = 127; },
     {1007}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamageTest, ::testing::ValuesIn(damage_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// What went wrong: a cycle in an index file's free chain made the engine
// hand out pages that were still in the tree; contacts silently dropped out
// of the order before a later error 1007. A page is now taken from the
// chain only when it looks free; otherwise the chain is dropped, new pages
// go at the end, and the indexes are marked for a rebuild.
struct ChainCase {
  const char* what;
  std::function<void(DamagedIndexTest&)> damage;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.what;
}

class DamagedChainTest : public DamagedIndexTest,
                         public ::testing::WithParamInterface<ChainCase> {};

TEST_P(DamagedChainTest, NeverHandsOutALivePage) {
  const ChainCase& c = GetParam();
  build(60);
  c.damage(*this);
  save();
  engine::index_rebuild_needed = false;
  ASSERT_FALSE(run_to_end([&] { use_it(); }).ended) << c.what;
  EXPECT_TRUE(engine::index_rebuild_needed) << c.what;
  engine::index_rebuild_needed = false;
  // Every entry use_it left, once, in order; the tree sound apart from the
  // pages the dropped chain held.
  engine_test::TreeReport report = engine_test::check_index_file("T.IX", K, true);
  ASSERT_EQ(report.entries.size(), 3000u) << c.what << ": " << report.problem;
  for (int n = 1; n <= 3000; ++n) {
    ASSERT_EQ(report.entries[n - 1], engine_test::Entry(std::to_string(20000000 + n), n)) << c.what;
  }
}

// Two pages appended to the file, each linked to the other, heading a
// chain of `count` pages.
void free_cycle(DamagedIndexTest& t, int32_t count) {
  int32_t a = static_cast<int32_t>(t.bytes.size() / P);
  t.bytes.append(2 * P, '\0');
  engine::store_le32(t.at(P * a), a + 1);
  engine::store_le32(t.at(P * (a + 1)), a);
  engine::store_le32(t.at(0), a);
  engine::store_le32(t.at(4), count);
}

// The header's chain: its head and count.
void free_chain(DamagedIndexTest& t, int32_t head, int32_t count) {
  engine::store_le32(t.at(0), head);
  engine::store_le32(t.at(4), count);
}

// A zeroed page appended to the file whose link names itself, heading a
// chain of `count` pages.
void free_self_link(DamagedIndexTest& t, int32_t count) {
  int32_t a = static_cast<int32_t>(t.bytes.size() / P);
  t.bytes.append(P, '\0');
  engine::store_le32(t.at(P * a), a);
  free_chain(t, a, count);
}

const ChainCase chain_cases[] = {
    {"free chain link outside the file", [](DamagedIndexTest& t) { free_chain(t, 999, 1); }},
    {"cycle in the free chain", [](DamagedIndexTest& t) { free_cycle(t, 2); }},
    {"cycle in the free chain with a count far beyond it",
     [](DamagedIndexTest& t) { free_cycle(t, 1000); }},
    {"free chain into a page in use", [](DamagedIndexTest& t) { free_chain(t, t.root(), 1); }},
    {"a free page holding entries",
     [](DamagedIndexTest& t) {
       int32_t a = static_cast<int32_t>(t.bytes.size() / P);
       t.bytes.append(P, '\x11');
       engine::store_le32(t.at(P * a), -1);
       free_chain(t, a, 1);
     }},
    {"a free page that links to itself", [](DamagedIndexTest& t) { free_self_link(t, 3); }},
};

INSTANTIATE_TEST_SUITE_P(Chains, DamagedChainTest, ::testing::ValuesIn(chain_cases),
                         [](const auto& p) { return "chain" + std::to_string(p.index); });

// What went wrong unseen: a free page whose link names itself looks free
// in every other way (zeros behind the link, a count above one), so without
// the check of its link the page would be handed out, the chain left
// heading at it, and the same page handed out again by the next take (the
// page cache catches that only while it still holds the page; the engine's
// own take must not depend on it).
TEST_F(DamagedIndexTest, AFreePageThatLinksToItselfIsNeverHandedOutTwice) {
  build(60);
  const int32_t pages = static_cast<int32_t>(bytes.size() / P);
  free_self_link(*this, 3);
  save();
  engine::index_rebuild_needed = false;
  engine::open_index_file(index, "T.IX", K, true);
  int32_t first = engine::allocate_record(index.data);
  int32_t second = engine::allocate_record(index.data);
  EXPECT_NE(first, second);
  EXPECT_NE(first, pages) << "the self-linked page was taken as free";
  EXPECT_NE(second, pages) << "the self-linked page was taken as free";
  EXPECT_EQ(index.data.first_free, -1);
  EXPECT_TRUE(engine::index_rebuild_needed);
  engine::index_rebuild_needed = false;
  engine::close_index_file(index);
}

TEST_F(DamagedIndexTest, SoundFileUsedTheSameWayEndsNormally) {
  build(3000);
  EXPECT_FALSE(run_to_end([&] { use_it(); }).ended);
}

}  // namespace
