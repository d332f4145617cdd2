// No engine operation allocates memory: the page cache and the work buffer
// are fixed. Every allocation of this test binary is counted while an
// operation runs (opening and creating files are not counted: they look up
// the name on disk).
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/data_file.h"
#include "engine/index_file.h"
#include "tests/engine/engine_fixture.h"

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The replaced new above takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using engine::KeyString;

class AllocationTest : public engine_test::EngineTest {};

std::string number_key(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", n);
  return text;
}

TEST_F(AllocationTest, OperationsAllocateNoMemory) {
  engine::DataFile data;
  engine::IndexFile names;
  engine::IndexFile codes;
  engine::create_data_file(data, "T.DAT", 569);
  engine::create_index_file(names, "N.IX", 38, true);
  engine::create_index_file(codes, "C.IX", 8, false);
  // Keys made before counting; the operations below only use them.
  std::vector<KeyString> keys;
  for (int n = 0; n < 6000; ++n) keys.push_back(engine::make_key(number_key(n * 7919 % 6000)));
  uint8_t record[569] = {};

  counting = true;
  for (int n = 0; n < 6000; ++n) {
    int32_t number = engine::add_record(data, record);
    engine::insert_entry(names, number, keys[n]);
    engine::insert_entry(codes, number, keys[n]);
  }
  int32_t found = 0;
  KeyString key;
  for (int n = 0; n < 6000; n += 3) {
    key = keys[n];
    engine::seek_entry(names, found, key);
    engine::next_entry(names, found, key);
    engine::previous_entry(names, found, key);
    key = keys[n];
    engine::match_entry(codes, found, key);
  }
  engine::reset_position(codes);
  while ((engine::next_entry(codes, found, key), engine::engine_ok)) {
  }
  engine::flush_index_file(names);
  for (int n = 0; n < 6000; n += 2) {
    int32_t number = n + 1;
    key = keys[n];
    engine::remove_entry(names, number, key);
    key = keys[n];
    engine::remove_entry(codes, number, key);
    engine::read_record(data, number, record);
    engine::delete_record(data, number);
  }
  engine::flush_data_file(data);
  engine::close_index_file(names);
  engine::close_index_file(codes);
  engine::close_data_file(data);
  counting = false;
  EXPECT_EQ(allocations, 0);
}

}  // namespace
