// The shared page cache: lookup, least-recently-used replacement,
// write-back, and page packing with its soundness checks.
#include "engine/page_cache.h"

#include <cstring>

#include "engine/index_file.h"

namespace engine {
namespace {

struct State {
  PageBuffer buffers[PAGE_BUFFERS];
  uint8_t lru[PAGE_BUFFERS];  // buffer numbers, least recently used first
  uint8_t disk_image[MAX_PAGE_SIZE];
  int last = 0;  // the buffer get_page returned last: walks ask for it again
};
State state;

void touch(int b) {
  state.last = b;
  if (state.lru[PAGE_BUFFERS - 1] == b) return;
  int at = 0;
  while (state.lru[at] != b) ++at;
  for (; at < PAGE_BUFFERS - 1; ++at) state.lru[at] = state.lru[at + 1];
  state.lru[PAGE_BUFFERS - 1] = static_cast<uint8_t>(b);
}

void write_page(PageBuffer& buffer) {
  IndexFile& owner = *buffer.owner;
  pack_page(buffer.page, owner.key_length, state.disk_image);
  buffer.dirty = false;
  write_record(owner.data, buffer.page_number, state.disk_image);
}

// The least recently used buffer, written back when dirty and then free.
int take_buffer() {
  int b = state.lru[0];
  PageBuffer& buffer = state.buffers[b];
  if (buffer.owner != nullptr && buffer.dirty) write_page(buffer);
  buffer.owner = nullptr;
  buffer.dirty = false;
  return b;
}

bool child_sound(int32_t child, bool leaf, int32_t slot_count) {
  return leaf ? child == 0 : child >= 1 && child < slot_count;
}

}  // namespace

void reset_page_cache() {
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    state.buffers[b] = PageBuffer{};
    state.lru[b] = static_cast<uint8_t>(b);
  }
  state.last = 0;
}

void pack_page(const IndexPage& page, int key_length, uint8_t* disk) {
  size_t entry_size = static_cast<size_t>(key_length) + 9;
  std::memset(disk, 0, page_size(key_length));
  disk[0] = static_cast<uint8_t>(page.count);
  store_le32(disk + 1, page.entry[0].child);
  uint8_t* at = disk + 5;
  for (int i = 1; i <= page.count; ++i, at += entry_size) {
    const IndexEntry& entry = page.entry[i];
    store_le32(at, entry.record);
    store_le32(at + 4, entry.child);
    at[8] = entry.length;
    std::memcpy(at + 9, entry.key, entry.length);
  }
}

bool unpack_page(const uint8_t* disk, int key_length, int32_t slot_count, IndexPage& page) {
  int count = static_cast<int8_t>(disk[0]);
  if (count < 0 || count > PAGE_ENTRIES) return false;
  page.count = count;
  page.entry[0].child = load_le32(disk + 1);
  bool leaf = page.entry[0].child == 0;
  if (!child_sound(page.entry[0].child, leaf, slot_count)) return false;
  size_t entry_size = static_cast<size_t>(key_length) + 9;
  const uint8_t* at = disk + 5;
  for (int i = 1; i <= count; ++i, at += entry_size) {
    IndexEntry& entry = page.entry[i];
    entry.record = load_le32(at);
    entry.child = load_le32(at + 4);
    entry.length = at[8];
    if (entry.length > key_length || !child_sound(entry.child, leaf, slot_count)) return false;
    std::memcpy(entry.key, at + 9, entry.length);
  }
  return true;
}

PageBuffer& get_page(IndexFile& file, int32_t p) {
  PageBuffer& recent = state.buffers[state.last];
  if (recent.owner == &file && recent.page_number == p) {
    touch(state.last);
    return recent;
  }
  for (int b = 0; b < PAGE_BUFFERS; ++b) {
    PageBuffer& buffer = state.buffers[b];
    if (buffer.owner == &file && buffer.page_number == p) {
      touch(b);
      return buffer;
    }
  }
  if (p <= 0) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  int b = take_buffer();
  PageBuffer& buffer = state.buffers[b];
  read_record(file.data, p, state.disk_image);
  if (!unpack_page(state.disk_image, file.key_length, file.data.slot_count, buffer.page)) {
    engine_error = ERROR_DAMAGED_PAGE;
    check_io(file.data, p);
  }
  buffer.owner = &file;
  buffer.page_number = p;
  touch(b);
  return buffer;
}

PageBuffer& new_page(IndexFile& file) {
  int b = take_buffer();
  PageBuffer& buffer = state.buffers[b];
  buffer.page_number = allocate_record(file.data);
  buffer.owner = &file;
  touch(b);
  return buffer;
}

void release_page(PageBuffer& buffer) {
  IndexFile& owner = *buffer.owner;
  int32_t page_number = buffer.page_number;
  buffer.owner = nullptr;
  buffer.dirty = false;
  delete_record(owner.data, page_number);
}

void write_back_pages(IndexFile& file, bool drop) {
  for (PageBuffer& buffer : state.buffers) {
    if (buffer.owner != &file) continue;
    if (buffer.dirty) write_page(buffer);
    if (drop) buffer.owner = nullptr;
  }
  file.data.root_page = file.root;
}

const PageBuffer& page_buffer(int b) {
  return state.buffers[b];
}

}  // namespace engine
