// Read-ahead: a walk over an index built bottom-up (its leaves lie in
// order) reads the leaves in blocks, and a page taken from a block is
// always the page on disk, whatever happened to it since the block was
// read: changed, written back, dropped from the cache, the file cut short
// or damaged. A fault here is silent (a walk that skips an entry or shows
// an old one), so every walk is compared with the entries it must see.
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "engine/index_build.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"
#include "tests/support/file_faults.h"

namespace {

using engine::IndexFile;
using engine::KeyString;
using engine_test::Entry;

constexpr int K = 8;
const char* const NAME = "BUILT.IX";

std::string key_of(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", n);
  return text;
}

class ReadAheadTest : public engine_test::EngineTest {
 protected:
  // NAME: the keys of 2, 4, .. 2 * count (record n for key 2n), built
  // bottom-up, closed, and opened again with a cache of `buffers`.
  void build(int count, int buffers) {
    engine::set_page_cache_size(buffers);
    engine::create_index_file(file, NAME, K, true);
    engine::begin_index_build(file, count);
    model.clear();
    for (int n = 1; n <= count; ++n) {
      engine::add_built_entry(n, engine::make_key(key_of(2 * n)));
      model.insert({key_of(2 * n), n});
    }
    engine::end_index_build();
    engine::close_index_file(file);
    engine::open_index_file(file, NAME, K, true);
    ASSERT_TRUE(engine::engine_ok);
  }

  // Every entry in order, from a cleared position.
  std::vector<Entry> walk(bool forward) {
    std::vector<Entry> seen;
    engine::reset_position(file);
    int32_t record = 0;
    KeyString key;
    for (;;) {
      if (forward) {
        engine::next_entry(file, record, key);
      } else {
        engine::previous_entry(file, record, key);
      }
      if (!engine::engine_ok) break;
      seen.emplace_back(std::string(engine::key_view(key)), record);
    }
    if (!forward) std::reverse(seen.begin(), seen.end());
    return seen;
  }

  std::vector<Entry> expected() const { return {model.begin(), model.end()}; }

  void insert(int key_number, int32_t record) {
    KeyString key = engine::make_key(key_of(key_number));
    engine::insert_entry(file, record, key);
    ASSERT_TRUE(engine::engine_ok);
    model.insert({key_of(key_number), record});
  }

  void remove(const Entry& entry) {
    KeyString key = engine::make_key(entry.first);
    int32_t record = entry.second;
    engine::remove_entry(file, record, key);
    ASSERT_TRUE(engine::engine_ok);
    model.erase(entry);
  }

  IndexFile file;
  std::set<Entry> model;
};

TEST_F(ReadAheadTest, AWalkReadsLeavesThatLieInOrderInBlocks) {
  build(20000, engine::PAGE_BUFFERS);  // 400 leaves, far more than the cache holds
  int32_t pages = engine::file_length(file.data) - 1;
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    file_faults::reset_file_operation_count();
    EXPECT_EQ(walk(forward), expected());
    EXPECT_LT(file_faults::file_operation_count(), pages / 20);
  }
  // Without read-ahead each leaf is a read of its own.
  engine::set_read_ahead_size(0);
  file_faults::reset_file_operation_count();
  EXPECT_EQ(walk(true), expected());
  EXPECT_GE(file_faults::file_operation_count(), pages * 9 / 10);
  engine::close_index_file(file);
}

// What went wrong would be silent: a page changed while a block holding
// its old bytes is kept, or one that was dirty in the cache when the block
// was read, written back and dropped from the cache later and then found
// in the block, gives a walk that misses entries or shows removed ones.
// Tiny caches drop every page soon after its use.
TEST_F(ReadAheadTest, WalksBetweenChangesSeeTheChanges) {
  for (int buffers : {3, 5, engine::PAGE_BUFFERS}) {
    SCOPED_TRACE("cache of " + std::to_string(buffers) + " buffers");
    build(5000, buffers);
    std::mt19937 random(buffers);
    int32_t next_record = 6000;
    for (int round = 0; round < 40 && !HasFatalFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // A few changes anywhere in the tree: new odd keys between the even
      // ones, and removals.
      int changes = std::uniform_int_distribution<int>(1, 6)(random);
      for (int i = 0; i < changes; ++i) {
        insert(2 * std::uniform_int_distribution<int>(1, 5000)(random) + 1, next_record++);
        auto victim = model.begin();
        std::advance(victim, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
        remove(*victim);
      }
      if (round % 3 == 0) engine::flush_index_file(file);
      if (round % 7 == 6) {
        engine::close_index_file(file);
        engine::open_index_file(file, NAME, K, true);
      }
      ASSERT_EQ(walk(round % 2 == 0), expected());
      // Part of a walk, then changes right behind and ahead of the
      // position, then on to the end from a seek.
      int32_t record = 0;
      KeyString key = engine::make_key(key_of(std::uniform_int_distribution<int>(1, 9000)(random)));
      engine::seek_entry(file, record, key);
      for (int i = 0; i < 300 && engine::engine_ok; ++i) engine::next_entry(file, record, key);
      if (!engine::engine_ok) continue;
      int at = std::stoi(std::string(engine::key_view(key)));
      insert(at | 1, next_record++);
      insert((at + 400) | 1, next_record++);
      engine::flush_index_file(file);
      ASSERT_EQ(walk(true), expected());
    }
    engine::close_index_file(file);
    engine_test::TreeReport report = engine_test::check_index_file(NAME, K, true);
    ASSERT_TRUE(report.sound) << report.problem;
    EXPECT_EQ(report.entries, expected());
  }
}

// A file cut short or damaged ends a walk in the error a read of one page
// gives, naming the same page, whether read-ahead took the pages before it
// in blocks or not.
struct DamageCase {
  const char* what;
  // Applied to the file's bytes before it is opened, or (cut_after_open)
  // the file is cut to this share of its pages and a third of the next
  // once it is open, so that the handle counts more pages than the file
  // holds.
  std::function<void(std::string& bytes)> damage;
  double cut_after_open = 0;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.what;
}

class ReadAheadDamageTest : public ReadAheadTest, public ::testing::WithParamInterface<DamageCase> {
 protected:
  // How a forward and a backward walk over the damaged file ended: the
  // error and the record ENGINE.ERR names.
  std::pair<uint16_t, std::string> ending(const std::string& bytes) {
    test_support::write_file(NAME, bytes);
    engine_test::Ending end = engine_test::run_to_end([&] {
      engine::open_index_file(file, NAME, K, true);
      if (GetParam().cut_after_open > 0) {
        auto pages = static_cast<uintmax_t>(engine::file_length(file.data));
        auto kept = static_cast<uintmax_t>(static_cast<double>(pages) * GetParam().cut_after_open);
        std::filesystem::resize_file(NAME, kept * engine::page_size(K) + engine::page_size(K) / 3);
      }
      walk(true);
      walk(false);
      engine::close_index_file(file);
    });
    EXPECT_TRUE(end.ended) << "the damage went unnoticed";
    std::vector<std::string> lines = engine_test::error_file_lines();
    return {end.error, lines.size() == 6 ? lines[5] : "no record"};
  }
};

TEST_P(ReadAheadDamageTest, EndsInTheErrorOfAReadOfOnePage) {
  build(5000, engine::PAGE_BUFFERS);
  engine::close_index_file(file);
  std::string bytes = test_support::read_file(NAME);
  GetParam().damage(bytes);
  auto with = ending(bytes);
  engine::engine_init();
  engine::set_page_cache_size(engine::PAGE_BUFFERS);
  engine::set_read_ahead_size(0);
  auto without = ending(bytes);
  EXPECT_EQ(with, without);
  EXPECT_NE(with.first, 0);
}

const size_t P = engine::page_size(K);

const DamageCase damage_cases[] = {
    {"cut inside the leaves", [](std::string& bytes) { bytes.resize(P * 60 + P / 2); }},
    {"cut after it was opened", [](std::string&) {}, 0.6},
    {"a leaf with a count above 50", [](std::string& bytes) { bytes[P * 40] = 51; }},
    {"a leaf with a key longer than the key length",
     [](std::string& bytes) { bytes[P * 70 + 5 + 8] = 9; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadDamageTest, ::testing::ValuesIn(damage_cases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// A block read that fails part way through a walk ends it in the read
// error: the failure is not passed over by reading the page alone again.
TEST_F(ReadAheadTest, AFailingBlockReadIsTheReadError) {
  build(5000, engine::PAGE_BUFFERS);
  engine_test::Ending end = engine_test::run_to_end([&] {
    int32_t record = 0;
    KeyString key;
    // Five hundred entries in, the walk is inside a block; the next read
    // is the block after it.
    for (int i = 0; i < 500; ++i) engine::next_entry(file, record, key);
    file_faults::inject_file_fault(1, EIO);
    for (int i = 0; i < 5000 && engine::engine_ok; ++i) engine::next_entry(file, record, key);
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.error, engine::ERROR_READ);
}

}  // namespace
