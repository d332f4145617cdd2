// A batch of adds as one change (database.h: add_batch).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contacts/database.h"
#include "engine/batch_journal.h"
#include "platform/files.h"

namespace contacts {

namespace {

// Records that follow each other at the end go out in one transfer.
constexpr int32_t APPEND_BLOCK_RECORDS = 64;
// A batch of fewer than one contact for this many in the file puts its
// keys into the indexes as it goes: a rebuild reads every record, an
// insert costs a few pages of the cache.
constexpr int64_t IN_PLACE_RATIO = 8;

// A failed step outside the engine's own transfers: its fatal error with
// the system's code, naming the file.
[[noreturn]] void batch_failed(std::string_view file) {
  engine::engine_error = static_cast<uint16_t>(platform::last_file_error());
  if (engine::engine_error == 0) engine::engine_error = engine::ERROR_WRITE;
  engine::engine_fatal_error(file, 0);
}

std::string journal_path() {
  return platform::resolve_file_name(engine::BATCH_JOURNAL_NAME);
}

}  // namespace

engine::BatchUndo undo_cut_batch() {
  return engine::undo_batch(journal_path(), platform::resolve_file_name(DATA_FILE_NAME));
}

bool Database::add_batch(size_t count, const NextRecord& next, const RecordAdded& added) {
  batch_made_ = false;
  if (count == 0) return true;
  // The files on disk as the handles hold them (the mark committed): the
  // state the journal puts back.
  flush();
  // The identity file's re-match, when one is due, comes before the change.
  rematch_identities();
  engine::DataFile& data = data_;
  const int32_t old_slots = data.slot_count;
  const int32_t old_first_free = data.first_free;
  const int32_t old_free_count = data.free_count;
  const std::string journal_name = journal_path();

  // The free records one add after another would take, in that order,
  // each journaled with its bytes before; the rest go at the end.
  engine::BatchJournalWriter journal;
  if (!journal.begin(journal_name, data)) batch_failed(engine::BATCH_JOURNAL_NAME);
  std::vector<int32_t> taken;
  ContactRecord old;
  while (taken.size() < count && data.first_free != -1) {
    int32_t n = engine::take_record_for_add(data);
    if (n >= old_slots) {
      // The chain was dropped (add_record's rule): this one and the rest
      // go at the end.
      data.slot_count -= 1;
      break;
    }
    read_contact(n, old);
    if (!journal.add_taken(n, reinterpret_cast<const uint8_t*>(&old))) {
      batch_failed(engine::BATCH_JOURNAL_NAME);
    }
    taken.push_back(n);
  }
  if (!journal.commit()) batch_failed(engine::BATCH_JOURNAL_NAME);

  // The indexes take the keys in place (small batches) or are rebuilt at
  // the end; either way, until the journal is gone an ending keeps the
  // mark, so the next open rebuilds them after its undo.
  const int64_t contacts_before = static_cast<int64_t>(old_slots) - 1 - old_free_count;
  const bool in_place = static_cast<int64_t>(count) * IN_PLACE_RATIO < contacts_before;
  if (in_place) engine::index_rebuild_needed = true;

  // The records, where the adds would have put them.
  const int32_t first_append = data.slot_count;
  std::vector<uint8_t> block(static_cast<size_t>(APPEND_BLOCK_RECORDS) * data.transfer_size);
  int32_t block_first = first_append;
  int32_t block_count = 0;
  auto write_block = [&] {
    if (block_count == 0) return;
    engine::write_records(data, block_first, block_count, block.data());
    // Each slot of CORDEXA.UID after its record (identity_file.h,
    // invariant 3); a batch undone leaves slots that match no record.
    for (int32_t i = 0; i < block_count; ++i) {
      ContactRecord written;
      std::memcpy(&written, block.data() + static_cast<size_t>(i) * data.transfer_size,
                  sizeof written);
      identities_.added(block_first + i, written);
    }
    data.slot_count = block_first + block_count;
    block_first += block_count;
    block_count = 0;
  };
  ContactRecord record;
  for (size_t i = 0; i < count; ++i) {
    if (!next(record)) {
      // Abandoned: the data file put back; indexes that took keys are
      // rebuilt from it, the others were never touched.
      if (undo_cut_batch() != engine::BatchUndo::undone) {
        batch_failed(engine::BATCH_JOURNAL_NAME);
      }
      data.slot_count = old_slots;
      data.first_free = old_first_free;
      data.free_count = old_free_count;
      if (in_place) rebuild_indexes();
      return false;
    }
    int32_t n;
    if (i < taken.size()) {
      n = taken[i];
      engine::write_record(data, n, &record);
      identities_.added(n, record);
    } else {
      n = block_first + block_count;
      std::memcpy(block.data() + static_cast<size_t>(block_count) * data.transfer_size, &record,
                  sizeof record);
      if (++block_count == APPEND_BLOCK_RECORDS) write_block();
    }
    if (in_place) insert_entries(n, record);
    if (added) added(n, record);
  }
  write_block();
  // Every UID of the batch made: the list of those taken gives its room to
  // the indexes' sort.
  identities_.release_taken();

  // Otherwise the seven indexes rebuilt from the data file, which now
  // holds the new records, by the bulk sort-and-merge.
  if (!in_place) {
    engine::index_rebuild_needed = true;
    close_indexes();
    create_indexes();
    index_all_records();
  }
  flush();
  // Every record on disk before the journal goes, whatever the flush
  // commits (the indexes need not be: an ending before the clean close
  // keeps the mark, and the next open rebuilds them).
  engine::commit_data_file(data);
  // The commit: without the journal the batch is made (even when its
  // directory's commit then fails: nothing can undo it any more).
  bool committed = engine::remove_batch_journal(journal_name);
  batch_made_ = !engine::batch_journal_exists(journal_name);
  if (!committed) batch_failed(engine::BATCH_JOURNAL_NAME);
  engine::index_rebuild_needed = false;
  changes_ = 0;
  return true;
}

}  // namespace contacts
