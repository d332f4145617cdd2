// Long random sequences of index operations on several files at once (key
// lengths 8, 10, 30 and 38 sharing the page cache, with and without
// duplicates), compared step by step with an ordered set, and the whole
// structure checked from the file's bytes after every close.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checker.h"

namespace {

using engine::IndexFile;
using engine::KeyString;
using engine_test::Entry;

// Ordered as the engine orders entries: std::string compares bytes as
// unsigned values and puts a prefix first; equal keys by record number.
using Model = std::set<Entry>;

struct Weights {
  int insert, remove, seek, match, next, previous, reset, reopen;
};

struct ModelIndex {
  std::string name;
  int key_length = 8;
  bool allow_duplicates = true;
  // Keys "%08d" of 1..numeric_keys instead of short letter keys (0: letters).
  int numeric_keys = 0;
  IndexFile file;
  Model model;
  std::optional<Entry> position;
};

bool long_tests() {
  const char* value = std::getenv("CORDEXA_LONG_TESTS");
  return value != nullptr && std::string(value) == "1";
}

class IndexModelTest : public engine_test::EngineTest {
 protected:
  void add_file(const std::string& name, int k, bool duplicates) {
    files.push_back(std::make_unique<ModelIndex>());
    ModelIndex& m = *files.back();
    m.name = name;
    m.key_length = k;
    m.allow_duplicates = duplicates;
    engine::create_index_file(m.file, name, static_cast<uint8_t>(k), duplicates);
    ASSERT_TRUE(engine::engine_ok);
  }

  std::string random_key(const ModelIndex& m) {
    if (m.numeric_keys > 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%08d",
                    std::uniform_int_distribution<int>(1, m.numeric_keys)(random));
      return text;
    }
    int k = m.key_length;
    static const char alphabet[] = {'A', 'B', 'C', 'D', '\xE9'};
    int length = std::uniform_int_distribution<int>(0, std::min(k + 2, 9))(random);
    std::string key;
    for (int i = 0; i < length; ++i) key += alphabet[random() % sizeof alphabet];
    return key;
  }

  std::string cut(const ModelIndex& m, const std::string& key) {
    return key.substr(0, static_cast<size_t>(m.key_length));
  }

  // First model entry whose key is not less than `key`.
  Model::iterator first_not_less(ModelIndex& m, const std::string& key) {
    return m.model.lower_bound({key, INT32_MIN});
  }

  void expect_result(const ModelIndex& m, const std::optional<Entry>& expected, int32_t record,
                     const KeyString& key, const char* what) {
    ASSERT_EQ(engine::engine_ok, expected.has_value())
        << what << " on " << m.name << " op " << step;
    if (expected) {
      ASSERT_EQ(record, expected->second) << what << " on " << m.name << " op " << step;
      ASSERT_EQ(std::string(engine::key_view(key)), expected->first) << what << " op " << step;
    }
  }

  void check_structure(ModelIndex& m) {
    engine_test::TreeReport report =
        engine_test::check_index_file(m.name, m.key_length, m.allow_duplicates);
    ASSERT_TRUE(report.sound) << m.name << ": " << report.problem << " at op " << step;
    ASSERT_EQ(report.entries, std::vector<Entry>(m.model.begin(), m.model.end())) << m.name;
    heights.insert(report.height);
  }

  void reopen(ModelIndex& m) {
    engine::close_index_file(m.file);
    check_structure(m);
    engine::open_index_file(m.file, m.name, static_cast<uint8_t>(m.key_length), m.allow_duplicates);
    ASSERT_TRUE(engine::engine_ok);
    m.position.reset();
  }

  void do_insert(ModelIndex& m, const std::string& text, int32_t record) {
    KeyString key = engine::make_key(text);
    engine::insert_entry(m.file, record, key);
    Entry entry{cut(m, text), record};
    bool fresh = m.allow_duplicates ? m.model.count(entry) == 0
                                    : first_not_less(m, entry.first) == m.model.end() ||
                                          first_not_less(m, entry.first)->first != entry.first;
    ASSERT_EQ(engine::engine_ok, fresh) << "insert on " << m.name << " op " << step;
    ASSERT_EQ(std::string(engine::key_view(key)), entry.first);
    if (fresh) m.model.insert(entry);
    m.position.reset();
  }

  void do_remove(ModelIndex& m) {
    // Mostly an entry that exists: the first at or after a random key.
    std::string text = random_key(m);
    int32_t record = std::uniform_int_distribution<int32_t>(1, 60)(random);
    auto it = first_not_less(m, cut(m, text));
    if (it != m.model.end() && random() % 4 != 0) {
      text = it->first;
      if (m.allow_duplicates) record = it->second;
    }
    Model::iterator target =
        m.allow_duplicates ? m.model.find({cut(m, text), record}) : first_not_less(m, cut(m, text));
    if (!m.allow_duplicates && target != m.model.end() && target->first != cut(m, text)) {
      target = m.model.end();
    }
    KeyString key = engine::make_key(text);
    int32_t given = record;
    engine::remove_entry(m.file, given, key);
    ASSERT_EQ(engine::engine_ok, target != m.model.end())
        << "remove on " << m.name << " op " << step;
    if (target != m.model.end()) {
      ASSERT_EQ(given, target->second) << "remove op " << step;
      m.model.erase(target);
    } else {
      ASSERT_EQ(given, record);
    }
    m.position.reset();
  }

  void do_seek(ModelIndex& m) {
    std::string text = random_key(m);
    auto it = first_not_less(m, cut(m, text));
    std::optional<Entry> expected;
    if (it != m.model.end()) expected = *it;
    int32_t record = -7;
    KeyString key = engine::make_key(text);
    engine::seek_entry(m.file, record, key);
    if (!expected) {
      ASSERT_FALSE(engine::engine_ok) << "seek op " << step;
      ASSERT_EQ(record, -7);
      ASSERT_EQ(std::string(engine::key_view(key)), cut(m, text));
    } else {
      expect_result(m, expected, record, key, "seek");
    }
    m.position = expected;
  }

  void do_match(ModelIndex& m) {
    std::string text = cut(m, random_key(m));
    if (!m.model.empty() && random() % 2 == 0)
      text = first_not_less(m, text) != m.model.end() ? first_not_less(m, text)->first : text;
    int32_t record = -7;
    KeyString key = engine::make_key(text);
    engine::match_entry(m.file, record, key);
    auto it = m.model.lower_bound({text, m.allow_duplicates ? 0 : INT32_MIN});
    bool found = !m.allow_duplicates && it != m.model.end() && it->first == text;
    ASSERT_EQ(engine::engine_ok, found) << "match op " << step;
    if (found) {
      ASSERT_EQ(record, it->second);
      m.position = *it;
    } else {
      ASSERT_EQ(record, -7);
      m.position.reset();
      if (it != m.model.begin()) m.position = *std::prev(it);
    }
  }

  void do_step(ModelIndex& m, bool forward) {
    std::optional<Entry> expected;
    if (forward) {
      auto it = m.position ? m.model.upper_bound(*m.position) : m.model.begin();
      if (it != m.model.end()) expected = *it;
    } else {
      auto it = m.position ? m.model.lower_bound(*m.position) : m.model.end();
      if (it != m.model.begin()) expected = *std::prev(it);
    }
    int32_t record = -7;
    KeyString key = engine::make_key("unchanged");
    if (forward) {
      engine::next_entry(m.file, record, key);
    } else {
      engine::previous_entry(m.file, record, key);
    }
    if (!expected) {
      ASSERT_FALSE(engine::engine_ok) << (forward ? "next" : "previous") << " op " << step;
      ASSERT_EQ(record, -7);
      ASSERT_EQ(engine::key_view(key), "unchanged");
    } else {
      expect_result(m, expected, record, key, forward ? "next" : "previous");
    }
    m.position = expected;
  }

  void run(long operations, const Weights& w) {
    int total = w.insert + w.remove + w.seek + w.match + w.next + w.previous + w.reset + w.reopen;
    for (long i = 0; i < operations && !HasFatalFailure(); ++i, ++step) {
      // The first file gets half of the operations, so that it grows tall.
      size_t which = random() % (2 * files.size());
      ModelIndex& m = *files[which < files.size() ? 0 : which - files.size()];
      int pick = static_cast<int>(random() % static_cast<unsigned>(total));
      if ((pick -= w.insert) < 0) {
        do_insert(m, random_key(m), std::uniform_int_distribution<int32_t>(1, 60)(random));
      } else if ((pick -= w.remove) < 0) {
        do_remove(m);
      } else if ((pick -= w.seek) < 0) {
        do_seek(m);
      } else if ((pick -= w.match) < 0) {
        do_match(m);
      } else if ((pick -= w.next) < 0) {
        do_step(m, true);
      } else if ((pick -= w.previous) < 0) {
        do_step(m, false);
      } else if ((pick -= w.reset) < 0) {
        engine::reset_position(m.file);
        m.position.reset();
      } else {
        reopen(m);
      }
    }
  }

  void close_and_check_all() {
    for (auto& m : files) {
      engine::close_index_file(m->file);
      check_structure(*m);
    }
  }

  std::mt19937 random;
  std::vector<std::unique_ptr<ModelIndex>> files;
  std::set<int> heights;
  long step = 0;
};

class IndexModelSeedTest : public IndexModelTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(IndexModelSeedTest, RandomOperationsOnFourFilesAgreeWithTheModel) {
  random.seed(GetParam());
  add_file("D8.IX", 8, true);
  add_file("D38.IX", 38, true);
  add_file("U10.IX", 10, false);
  add_file("U30.IX", 30, false);
  // Each seed runs 100,000 operations (400,000 with CORDEXA_LONG_TESTS=1).
  long operations = long_tests() ? 400000 : 100000;
  // Grow, then shrink: every file passes through several heights.
  run(operations * 3 / 5, {50, 12, 10, 5, 12, 8, 2, 1});
  run(operations * 2 / 5, {12, 50, 10, 5, 12, 8, 2, 1});
  close_and_check_all();
  EXPECT_EQ(step, operations);
  for (int h : {1, 2, 3}) EXPECT_TRUE(heights.count(h)) << "height " << h << " never seen";
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexModelSeedTest, ::testing::Values(1u, 2u, 3u, 4u));

// The cache's size is a memory budget only: the same operations with a
// cache of the design's 26 buffers, a much larger one and a tiny one leave
// every index file the same, byte for byte, at every flush and close
// (evicted dirty pages are written at different times, or not at all
// before the flush, in each). So does read-ahead (the last run is without).
TEST_F(IndexModelTest, EveryFlushAndCloseLeavesTheSameBytesWhateverTheCacheSize) {
  std::vector<size_t> first_run;  // a hash of each file at each flush and close
  struct Cache {
    int buffers;
    size_t read_ahead;
  };
  for (Cache cache : {Cache{engine::PAGE_BUFFERS, 65536}, Cache{engine::CACHE_BUFFERS, 65536},
                      Cache{5, 65536}, Cache{engine::PAGE_BUFFERS, 0}}) {
    int buffers = cache.buffers;
    SCOPED_TRACE("cache of " + std::to_string(buffers) + " buffers, read-ahead " +
                 std::to_string(cache.read_ahead));
    engine::set_page_cache_size(buffers);
    engine::set_read_ahead_size(cache.read_ahead);
    std::string folder = "cache" + std::to_string(buffers) + "-" + std::to_string(cache.read_ahead);
    std::filesystem::create_directory(folder);
    files.clear();
    random.seed(7);
    step = 0;
    add_file(folder + "/D8.IX", 8, true);
    add_file(folder + "/D38.IX", 38, true);
    add_file(folder + "/U10.IX", 10, false);
    std::vector<size_t> hashes;
    auto snapshot = [&](const ModelIndex& m) {
      size_t hash = std::hash<std::string>{}(test_support::read_file(m.name));
      size_t at = hashes.size();
      hashes.push_back(hash);
      if (!first_run.empty()) {
        ASSERT_EQ(hash, first_run[at])
            << m.name << " differs at snapshot " << at << ", op " << step;
      }
    };
    for (int segment = 0; segment < 120 && !HasFatalFailure(); ++segment) {
      // Grow for most of the run, then shrink (merges free pages, the root
      // loses levels).
      Weights weights =
          segment < 80 ? Weights{50, 12, 5, 2, 8, 6, 1, 0} : Weights{10, 50, 5, 2, 8, 6, 1, 0};
      run(std::uniform_int_distribution<long>(20, 600)(random), weights);
      ModelIndex& m = *files[random() % files.size()];
      if (random() % 4 == 0) {
        engine::close_index_file(m.file);
        snapshot(m);
        reopen(m);  // the structure checked, the file opened again
      } else {
        for (auto& each : files) {
          engine::flush_index_file(each->file);
          snapshot(*each);
        }
      }
    }
    close_and_check_all();
    for (auto& each : files) snapshot(*each);
    if (first_run.empty()) first_run = hashes;
    EXPECT_EQ(hashes.size(), first_run.size());
  }
  for (int h : {2, 3}) EXPECT_TRUE(heights.count(h)) << "height " << h << " never seen";
}

// A tree of four levels and more, built in the least favourable order
// (ascending: every split leaves a half-full page behind), walked and
// searched, then taken apart in random order down to nothing.
TEST_F(IndexModelTest, DeepTreeGrowsAndShrinksThroughEveryHeight) {
  random.seed(99);
  add_file("DEEP.IX", 8, true);
  ModelIndex& m = *files[0];
  const int count = long_tests() ? 1000000 : 50000;
  for (int n = 1; n <= count && !HasFatalFailure(); ++n, ++step) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", n);
    do_insert(m, text, n);
    if (n % 5000 == 0) {
      do_seek(m);
      do_step(m, true);
      do_step(m, false);
    }
  }
  reopen(m);
  EXPECT_GE(*heights.rbegin(), 4);
  // Random operations all over the four-level tree, beside two small files
  // (a unique and a duplicate index of other key lengths) that share the
  // cache with it.
  m.numeric_keys = count + count / 5;
  add_file("U10.IX", 10, false);
  add_file("D30.IX", 30, true);
  heights.clear();
  run(long_tests() ? 200000 : 30000, {500, 500, 100, 50, 150, 150, 20, 1});
  reopen(m);
  EXPECT_GE(*heights.rbegin(), 4) << "the random operations ran on a lower tree";
  for (size_t i = 1; i < files.size(); ++i) {
    engine::close_index_file(files[i]->file);
    check_structure(*files[i]);
  }
  // A full walk both ways.
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) do_step(m, true);
  m.position.reset();
  engine::reset_position(m.file);
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) do_step(m, false);
  // Remove everything in random order, checking the structure on the way.
  std::vector<Entry> all(m.model.begin(), m.model.end());
  std::shuffle(all.begin(), all.end(), random);
  for (size_t i = 0; i < all.size() && !HasFatalFailure(); ++i, ++step) {
    KeyString key = engine::make_key(all[i].first);
    int32_t record = all[i].second;
    engine::remove_entry(m.file, record, key);
    ASSERT_TRUE(engine::engine_ok) << i;
    m.model.erase(all[i]);
    size_t left = all.size() - i - 1;
    if (left % (all.size() / 8) == 0 || left < 60 || left == 1300 || left == 2600) reopen(m);
    if (i % 997 == 0) do_seek(m);
  }
  engine::close_index_file(m.file);
  check_structure(m);
  for (int h : {0, 1, 2, 3, 4}) EXPECT_TRUE(heights.count(h)) << "height " << h << " never seen";
}

}  // namespace
