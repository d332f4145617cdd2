// Damaged index files end in a designed fatal error, never in a crash, a
// hang or undefined behaviour (these run under the sanitizers).
#include <cstring>
#include <functional>

#include "engine/index_file.h"
#include "tests/engine/engine_fixture.h"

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
  EXPECT_EQ(end.exit_code, 0);
  bool expected = false;
  for (uint16_t e : c.errors) expected |= e == end.error;
  EXPECT_TRUE(expected) << c.what << ": error " << end.error;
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
     {100}},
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
     {1007}},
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
    {"free chain link outside the file",
     60,
     [](DamagedIndexTest& t) {
       engine::store_le32(t.at(0), 999);
       engine::store_le32(t.at(4), 1);
     },
     {1008}},
    {"cycle in the free chain",
     60,
     [](DamagedIndexTest& t) {
       // Two pages appended to the file, each linked to the other.
       int32_t a = static_cast<int32_t>(t.bytes.size() / P);
       t.bytes.append(2 * P, '\0');
       engine::store_le32(t.at(P * a), a + 1);
       engine::store_le32(t.at(P * (a + 1)), a);
       engine::store_le32(t.at(0), a);
       engine::store_le32(t.at(4), 2);
     },
     {1008}},
    {"cycle in the free chain with a count far beyond it",
     60,
     [](DamagedIndexTest& t) {
       int32_t a = static_cast<int32_t>(t.bytes.size() / P);
       t.bytes.append(2 * P, '\0');
       engine::store_le32(t.at(P * a), a + 1);
       engine::store_le32(t.at(P * (a + 1)), a);
       engine::store_le32(t.at(0), a);
       engine::store_le32(t.at(4), 1000);
     },
     {1007, 1008}},
    {"free chain into a page in use",
     60,
     [](DamagedIndexTest& t) {
       engine::store_le32(t.at(0), t.root());
       engine::store_le32(t.at(4), 1);
     },
     {1007, 1008}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamageTest, ::testing::ValuesIn(damage_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(DamagedIndexTest, SoundFileUsedTheSameWayEndsNormally) {
  build(3000);
  EXPECT_FALSE(run_to_end([&] { use_it(); }).ended);
}

}  // namespace
