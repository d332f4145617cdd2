// cordexa sync DIR/: the database here and a folder of one card per
// contact, two ways (commands.h). The steps, in this order:
//   1. The locks, the data directory's and the folder's; the folder's
//      state (sync_state.h); without one, the export's card list
//      (card_list.h), which tells for a card it wrote whether it changed
//      since.
//   2. The contacts walked (name_order.h): each found in the state by its
//      UID, changed when its content hash is not the state's.
//   3. The folder listed: each card found in the state by its file name,
//      changed when its stamp and then its bytes are not the state's.
//   4. The decisions, pair by pair (below), then the cards and contacts
//      with no pair: paired by UID, else by contents; the rest new. A
//      pair whose contact is gone takes a contact of no pair with its
//      very contents (the same contact under a new UID); one whose card
//      is gone, a card of no pair with its card's UID (renamed).
//   5. The delete guard: nothing is changed when more than half of one
//      side (or all of it) would go, unless --force-delete.
//   6. The database changed through contacts::Database (removals, updates,
//      the adds as one batch) and flushed; the cards written (each
//      committed before its rename) and deleted; the folder committed;
//      then the state, last. A cut anywhere leaves each side either as
//      it was or as this sync made it; the next sync sees a changed side
//      whose pair reads the same on both sides as no conflict, and pairs
//      by contents what a cut left unpaired.
//
// A pair (contact C, card K) at the last sync:
//   C same, K same: nothing.          C changed, K same: K rewritten.
//   C same, K changed: C updated.     C and K changed: the same contents
//                                     are no conflict; others are.
//   C gone, K same: K deleted.        C same, K gone: C deleted.
//   C gone, K changed; C changed, K gone: a conflict.
// A conflict changes nothing of its pair, which stays as it was in the
// state, until --prefer names the side that wins. A malformed card is
// named and left alone on both sides, its pair kept.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "contacts/database.h"
#include "interchange/commands.h"
#include "interchange/name_order.h"
#include "interchange/progress.h"
#include "interchange/store.h"
#include "interchange/sync_card.h"
#include "interchange/sync_state.h"
#include "interchange/text.h"
#include "interchange/vcard.h"

namespace interchange {

namespace {

using Prefer = SyncOptions::Prefer;

// One card read and mapped to a contact.
struct ReadCard {
  std::string bytes;
  CardStamp stamp;
  uint64_t hash = 0;  // of the bytes
  ImportedContact contact;
  contacts::ContactRecord record{};
  uint64_t content = 0;  // content_hash of record
  std::string uid;       // the card's UID text; "" when it has none
};

// What this run found of a pair, beside it (16 bytes: one for each pair
// of the state).
struct Seen {
  uint64_t content = 0;
  int32_t record = 0;  // the contact's record; 0 when it is gone
  bool card_there = false;
  bool card_changed = false;
  bool keep = true;  // written into the new state
};

// A contact with no pair.
struct LooseContact {
  contacts::Uuid uuid{};
  int32_t record = 0;
  uint64_t content = 0;
  bool claimed = false;
};

enum class CardWrite {
  rewrite,  // the card in the folder, its mapped properties replaced
  fresh     // the export's card (no card there to keep anything of)
};

class Sync {
 public:
  Sync(std::string dir, const SyncOptions& options) : dir_(std::move(dir)), options_(options) {}
  int run();

 private:
  // Steps 1-3.
  bool walk_contacts();
  bool list_cards();
  // Step 4.
  // A contact of no pair, not yet claimed, with contents `content`.
  LooseContact* unclaimed_with(uint64_t content);
  void adopt_contact(size_t pair);
  void decide_pairs();
  void decide_loose_cards();
  bool take_moved_card(const std::string& name, const ReadCard& card);
  void decide_loose_contacts();
  // Step 6.
  bool change_database();
  bool change_cards(contacts::Database* db);

  std::string path(const std::string& name) const { return dir_ + name; }
  // Where the pairs of the state (in UID order while the walk and the
  // listing look them up) hold `uuid`, or would.
  size_t pair_of_contact(const contacts::Uuid& uuid) const;
  bool read_contact_card(const std::string& name, ReadCard& card);
  const contacts::ContactRecord& contact(int32_t record);
  std::string contact_name(int32_t record);
  void conflict(const std::string& name, const std::string& card, const char* what);
  void list_changes(const std::string& name, const ImportedContact& c);
  int status() const;
  void left_for_next(const std::string& name);

  // The database opened for reading while the decisions need a contact.
  void close_reader();

  std::string dir_;
  SyncOptions options_;
  SyncState state_;
  std::vector<Seen> seen_;  // beside state_.pairs
  // The export's card list, read when a first sync needs it (a card and
  // a contact of one UID that differ).
  std::optional<CardList> export_list_;
  KeyCaptions captions_;
  size_t contact_count_ = 0;
  size_t card_count_ = 0;
  std::vector<LooseContact> loose_contacts_;  // sorted by UID
  // Their content hashes and places, sorted (16 bytes each).
  std::vector<std::pair<uint64_t, uint32_t>> loose_by_content_;
  std::vector<std::string> loose_cards_;

  // The changes decided. A contact from a card, and the card as read:
  struct Update {
    size_t pair;
    contacts::ContactRecord record;
    CardStamp stamp;
    uint64_t card_hash;
  };
  using Add = Update;  // of the card's pair, new or whose contact is gone
  struct Write {
    size_t pair;
    CardWrite kind;
    uint64_t card_hash = 0;  // rewrite: the card's bytes the decision saw
  };
  std::vector<Update> updates_;
  std::vector<Add> adds_;
  std::vector<size_t> removals_;  // pairs whose contact goes
  // Of those, the pairs whose card is gone, by the card's UID.
  std::unordered_map<std::string, size_t> moved_from_;
  std::vector<Write> writes_;
  // Pairs whose card goes, with the card's bytes the decision saw.
  std::vector<std::pair<size_t, uint64_t>> card_deletes_;

  std::map<std::string, int> not_kept_;  // properties and parameters, as import names them
  size_t conflicts_ = 0;
  size_t malformed_ = 0;
  bool cut_ = false;
  bool state_changed_ = false;
  int stopped_ = 0;  // the exit status of a signal that stopped the writes

  std::unique_ptr<contacts::Database> reader_;
  contacts::ContactRecord read_{};
};

bool uuid_less(const LooseContact& a, const LooseContact& b) {
  return a.uuid < b.uuid;
}

size_t Sync::pair_of_contact(const contacts::Uuid& uuid) const {
  auto at = std::lower_bound(
      state_.pairs.begin(), state_.pairs.end(), uuid,
      [](const SyncPair& pair, const contacts::Uuid& u) { return pair.contact < u; });
  return static_cast<size_t>(at - state_.pairs.begin());
}

bool Sync::walk_contacts() {
  struct stat st;
  if (::lstat(std::string(contacts::DATA_FILE_NAME).c_str(), &st) != 0 && errno == ENOENT) {
    return true;  // no database yet: the folder's cards make it
  }
  NameOrder stored;
  std::string error;
  if (!stored.open(error)) {
    fail(error);
    return false;
  }
  ProgressLine progress("Reading contacts");
  while (const NameOrderContact* c = stored.next()) {
    ++contact_count_;
    contacts::Uuid uuid{};
    our_uid(c->uid, uuid);
    uint64_t content = contacts::content_hash(*c->contact);
    size_t at = pair_of_contact(uuid);
    if (at < state_.pairs.size() && state_.pairs[at].contact == uuid && seen_[at].record == 0) {
      seen_[at].record = c->record;
      seen_[at].content = content;
    } else {
      loose_contacts_.push_back({uuid, c->record, content, false});
    }
    progress.update(contact_count_, static_cast<size_t>(stored.expected()));
  }
  progress.finish(contact_count_);
  std::sort(loose_contacts_.begin(), loose_contacts_.end(), uuid_less);
  loose_by_content_.reserve(loose_contacts_.size());
  for (size_t i = 0; i < loose_contacts_.size(); ++i) {
    loose_by_content_.emplace_back(loose_contacts_[i].content, static_cast<uint32_t>(i));
  }
  std::sort(loose_by_content_.begin(), loose_by_content_.end());
  return true;
}

bool Sync::list_cards() {
  // The pairs by file name: those of the standard form by UID (the pairs
  // are in UID order).
  std::unordered_map<std::string, uint32_t> other;
  for (uint32_t i = 0; i < state_.pairs.size(); ++i) {
    if (state_.pairs[i].name != SyncPair::STANDARD) {
      other.emplace(state_.texts[state_.pairs[i].name], i);
    }
  }
  auto pair_of = [&](const std::string& name) -> int64_t {
    contacts::Uuid uuid;
    if (name.size() == 40 && our_uid("urn:uuid:" + name.substr(0, 36), uuid)) {
      size_t at = pair_of_contact(uuid);
      if (at < state_.pairs.size() && state_.pairs[at].contact == uuid &&
          state_.pairs[at].name == SyncPair::STANDARD && SyncState::standard_name(uuid) == name) {
        return static_cast<int64_t>(at);
      }
    }
    auto found = other.find(name);
    return found == other.end() ? int64_t{-1} : int64_t{found->second};
  };
  DIR* listing = ::opendir(dir_.c_str());
  if (listing == nullptr) {
    fail(dir_ + ": " + std::strerror(errno));
    return false;
  }
  ProgressLine progress("Reading cards");
  std::string bytes;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (is_sync_temporary(name)) {
      // A card or state a killed sync did not finish.
      ::unlink(path(name).c_str());
      continue;
    }
    if (name.size() <= 4 || !name.ends_with(".vcf")) continue;
    CardStamp stamp = stamp_of(path(name));
    int64_t at = pair_of(name);
    if (stamp.size < 0) {
      // No regular file: no card, unless it stands in the place of a
      // pair's card (a link, say), which is then left alone, not taken
      // for a deleted card.
      if (at >= 0 && !seen_[at].card_there) seen_[at].card_there = seen_[at].card_changed = true;
      continue;
    }
    ++card_count_;
    progress.update(card_count_, 0);
    if (at < 0 || seen_[at].card_there) {
      loose_cards_.push_back(name);
      continue;
    }
    Seen& seen = seen_[at];
    SyncPair& pair = state_.pairs[at];
    seen.card_there = true;
    if (stamp == pair.stamp) continue;
    if (!read_card(path(name), bytes)) {
      seen.card_changed = true;  // read again below, and named there
      continue;
    }
    if (card_hash(bytes) == pair.card_hash) {
      pair.stamp = stamp;  // touched, not changed
      state_changed_ = true;
    } else {
      seen.card_changed = true;
    }
  }
  ::closedir(listing);
  progress.finish(card_count_);
  std::sort(loose_cards_.begin(), loose_cards_.end());
  return true;
}

bool Sync::read_contact_card(const std::string& name, ReadCard& card) {
  const std::string file = path(name);
  card.stamp = stamp_of(file);
  if (!read_card(file, card.bytes)) {
    std::fprintf(stderr, "%s: %s: %s; left as it is\n", command_name(), printable(file).c_str(),
                 std::strerror(errno));
    ++malformed_;
    return false;
  }
  card.hash = card_hash(card.bytes);
  std::vector<Vcard> cards;
  ParseError error;
  const char* problem = nullptr;
  if (!parse_vcards(card.bytes, cards, error)) {
    problem = error.message.c_str();
  } else if (cards.empty()) {
    error.line = 1;
    problem = "no vCard in the file";
  } else if (cards.size() > 1) {
    error.line = cards[1].line;
    problem = "a second vCard in the file (one card a file)";
  }
  if (problem != nullptr) {
    std::fprintf(stderr, "%s: %s:%d: %s; left as it is on both sides\n", command_name(),
                 printable(file).c_str(), error.line, problem);
    ++malformed_;
    return false;
  }
  card.contact = contact_from_vcard(cards[0]);
  contacts::fields_to_record(card.contact.fields, card.record);
  card.content = contacts::content_hash(card.record);
  card.uid.clear();
  for (const VcardProperty& p : cards[0].properties) {
    if (p.name == "UID") card.uid = unescape_value(p.value);
  }
  return true;
}

const contacts::ContactRecord& Sync::contact(int32_t record) {
  if (!reader_) {
    reader_ = std::make_unique<contacts::Database>();
    contacts::OpenResult opened = open_database_here(*reader_, contacts::OpenMode::read);
    if (!opened.ok()) {
      // The database was read a moment ago under the same lock.
      fail(opened.message);
      std::exit(EXIT_NOT_DONE);
    }
  }
  reader_->read_contact(record, read_);
  return read_;
}

void Sync::close_reader() {
  if (!reader_) return;
  reader_->close();
  forget_database();
  reader_.reset();
}

std::string Sync::contact_name(int32_t record) {
  return display_name(contacts::record_to_fields(contact(record)));
}

void Sync::conflict(const std::string& name, const std::string& card, const char* what) {
  ++conflicts_;
  std::fprintf(stderr, "%s: conflict: %s (%s) %s; both left as they are\n", command_name(),
               printable(name).c_str(), printable(path(card)).c_str(), what);
}

void Sync::list_changes(const std::string& name, const ImportedContact& c) {
  for (FieldChange change : c.changes) {
    // A value kept in a note line stays in the card as well.
    if (change.kind == ChangeKind::moved) continue;
    if (change.kind == ChangeKind::dropped && change.field == "notes") {
      // So does the value of a note line with no room left, when the
      // property it came from is one a rewritten card keeps (EMAIL).
      change.original.clear();
      for (const DroppedNote& note : c.dropped_notes) {
        if (!mapped_property(note.property)) continue;
        change.original += (change.original.empty() ? "" : " / ") + note.line;
      }
      if (change.original.empty()) continue;
    }
    cut_ = true;
    std::fprintf(stderr, "%s:%d: %s: %s\n", printable(path(name)).c_str(), c.line,
                 display_name(c.fields).c_str(), describe_change(change).c_str());
  }
  // What the card keeps of the properties our fields do not come from is
  // no loss; parameters of those they come from (TEL;TYPE=cell) go when
  // the card is rewritten.
  for (const std::string& skipped : c.skipped) {
    if (mapped_property(std::string_view(skipped).substr(0, skipped.find(';')))) {
      ++not_kept_[skipped];
    }
  }
}

// A pair whose contact is gone, while a contact of no pair holds the very
// contents the pair had: the same contact under another UID (CORDEXA.UID
// re-matched it after a cut change). It is the pair's contact from now on.
LooseContact* Sync::unclaimed_with(uint64_t content) {
  auto at = std::lower_bound(loose_by_content_.begin(), loose_by_content_.end(),
                             std::pair<uint64_t, uint32_t>(content, 0));
  for (; at != loose_by_content_.end() && at->first == content; ++at) {
    if (!loose_contacts_[at->second].claimed) return &loose_contacts_[at->second];
  }
  return nullptr;
}

void Sync::adopt_contact(size_t i) {
  SyncPair& pair = state_.pairs[i];
  LooseContact* loose = unclaimed_with(pair.content_hash);
  if (loose == nullptr) return;
  loose->claimed = true;
  const std::string name = state_.name_of(pair), card_uid = state_.card_uid_of(pair);
  pair.contact = loose->uuid;
  state_.set_names(pair, name, card_uid);
  seen_[i].record = loose->record;
  seen_[i].content = loose->content;
  state_changed_ = true;
}

void Sync::decide_pairs() {
  ReadCard card;
  for (size_t i = 0; i < state_.pairs.size(); ++i) {
    SyncPair& pair = state_.pairs[i];
    Seen& seen = seen_[i];
    if (seen.record == 0) adopt_contact(i);
    const bool contact_there = seen.record != 0;
    const bool contact_changed = contact_there && seen.content != pair.content_hash;
    const std::string name = state_.name_of(pair);
    if (!contact_there && !seen.card_there) {
      seen.keep = false;
      state_changed_ = true;
      continue;
    }
    if (!seen.card_there) {
      if (!contact_changed) {
        removals_.push_back(i);
        // Unless its card turns up under another name (below).
        if (std::string uid = state_.card_uid_of(pair); !uid.empty()) moved_from_.emplace(uid, i);
      } else if (options_.prefer == Prefer::database) {
        writes_.push_back({i, CardWrite::fresh});
      } else if (options_.prefer == Prefer::folder) {
        removals_.push_back(i);
      } else {
        conflict(contact_name(seen.record), name,
                 "was changed in the database and deleted in the folder");
      }
      continue;
    }
    if (!seen.card_changed) {
      if (!contact_there) {
        card_deletes_.emplace_back(i, pair.card_hash);
      } else if (contact_changed) {
        writes_.push_back({i, CardWrite::rewrite, pair.card_hash});
      }
      continue;
    }
    // The card changed.
    if (!read_contact_card(name, card)) continue;
    if (!contact_there) {
      if (options_.prefer == Prefer::database) {
        card_deletes_.emplace_back(i, card.hash);
      } else if (options_.prefer == Prefer::folder) {
        list_changes(name, card.contact);
        adds_.push_back({i, card.record, card.stamp, card.hash});
      } else {
        conflict(display_name(card.contact.fields), name,
                 "was deleted in the database and changed in the folder");
      }
      continue;
    }
    if (card.content == seen.content) {
      // Nothing the database holds changed (or both changed alike).
      pair.content_hash = seen.content;
      pair.card_hash = card.hash;
      pair.stamp = card.stamp;
      state_changed_ = true;
      continue;
    }
    if (contact_changed && options_.prefer == Prefer::none) {
      conflict(contact_name(seen.record), name, "was changed in the database and in the folder");
      continue;
    }
    if (contact_changed && options_.prefer == Prefer::database) {
      writes_.push_back({i, CardWrite::rewrite, card.hash});
      continue;
    }
    list_changes(name, card.contact);
    updates_.push_back({i, card.record, card.stamp, card.hash});
  }
}

// A new pair of the contact `loose` and the card `name` as `card` read it.
void add_pair(SyncState& state, std::vector<Seen>& seen, const contacts::Uuid& uuid,
              uint64_t content, int32_t record, const std::string& name, const ReadCard& card) {
  SyncPair pair;
  pair.contact = uuid;
  pair.content_hash = content;
  pair.card_hash = card.hash;
  pair.stamp = card.stamp;
  state.set_names(pair, name, card.uid);
  state.pairs.push_back(pair);
  Seen s;
  s.record = record;
  s.content = content;
  s.card_there = true;
  seen.push_back(s);
}

// A card of no pair whose UID is that of a pair's card that is gone: the
// card renamed (by a client, say). The pair follows it, and its contact
// is not deleted; an edit made with the move goes to the contact.
bool Sync::take_moved_card(const std::string& name, const ReadCard& card) {
  auto moved = card.uid.empty() ? moved_from_.end() : moved_from_.find(card.uid);
  if (moved == moved_from_.end()) return false;
  const size_t i = moved->second;
  moved_from_.erase(moved);
  std::erase(removals_, i);
  SyncPair& pair = state_.pairs[i];
  state_.set_names(pair, name, card.uid);
  seen_[i].card_there = true;
  if (card.content == seen_[i].content) {
    pair.card_hash = card.hash;
    pair.stamp = card.stamp;
  } else {
    list_changes(name, card.contact);
    updates_.push_back({i, card.record, card.stamp, card.hash});
  }
  return true;
}

void Sync::decide_loose_cards() {
  // A pair for each, at most.
  if (const size_t more = loose_cards_.size() + loose_contacts_.size(); more > 0) {
    state_.pairs.reserve(state_.pairs.size() + more);
    seen_.reserve(seen_.size() + more);
  }
  ReadCard card;
  std::string bytes;
  ProgressLine progress("Pairing cards");
  size_t done = 0;
  for (const std::string& name : loose_cards_) {
    progress.update(++done, loose_cards_.size());
    if (!read_contact_card(name, card)) continue;
    state_changed_ = true;
    if (take_moved_card(name, card)) continue;
    // By UID: the card of a contact, its contents the same or not.
    LooseContact* by_uid = nullptr;
    if (card.contact.has_uid) {
      LooseContact key;
      key.uuid = card.contact.uid;
      auto at = std::lower_bound(loose_contacts_.begin(), loose_contacts_.end(), key, uuid_less);
      if (at != loose_contacts_.end() && at->uuid == card.contact.uid && !at->claimed) {
        by_uid = &*at;
      }
    }
    // Else by contents: what a cut sync left unpaired.
    LooseContact* by_content = by_uid == nullptr ? unclaimed_with(card.content) : nullptr;
    if (LooseContact* same =
            by_uid != nullptr && by_uid->content == card.content ? by_uid : by_content) {
      same->claimed = true;
      add_pair(state_, seen_, same->uuid, same->content, same->record, name, card);
      continue;
    }
    if (by_uid != nullptr) {
      // One contact, two contents, and no state to say which side changed:
      // the export's card list can, for a card it wrote.
      by_uid->claimed = true;
      add_pair(state_, seen_, by_uid->uuid, by_uid->content, by_uid->record, name, card);
      const size_t i = state_.pairs.size() - 1;
      if (!export_list_) export_list_ = read_card_list(dir_);
      auto listed = export_list_->find(name);
      Prefer winner = Prefer::none;
      if (listed != export_list_->end()) {
        const ListedCard& as_exported = listed->second;
        if (as_exported.stamp == card.stamp ||
            (as_exported.hashed && as_exported.hash == card.hash)) {
          winner = Prefer::database;  // the card is as exported: the contact changed
        } else if (as_exported.hashed) {
          std::string exported;
          append_contact_vcard(exported, contacts::record_to_fields(contact(by_uid->record)),
                               contacts::uuid_text(by_uid->uuid), captions_);
          // The contact is as exported: the card changed.
          if (card_hash(exported) == as_exported.hash) winner = Prefer::folder;
        }
      }
      if (winner == Prefer::none) winner = options_.prefer;
      if (winner == Prefer::none) {
        // Seen again next time, as a loose pair.
        state_.pairs.pop_back();
        seen_.pop_back();
        conflict(contact_name(by_uid->record), name,
                 "differs between the database and the folder, and no earlier sync says which "
                 "changed");
      } else if (winner == Prefer::database) {
        writes_.push_back({i, CardWrite::rewrite, card.hash});
      } else {
        list_changes(name, card.contact);
        updates_.push_back({i, card.record, card.stamp, card.hash});
      }
      continue;
    }
    // A new card: a new contact, its UID made when it is added.
    list_changes(name, card.contact);
    add_pair(state_, seen_, contacts::Uuid{}, card.content, 0, name, card);
    adds_.push_back({state_.pairs.size() - 1, card.record, card.stamp, card.hash});
  }
  if (done > 0) progress.finish(done);
}

void Sync::decide_loose_contacts() {
  for (const LooseContact& loose : loose_contacts_) {
    if (loose.claimed) continue;
    SyncPair pair;
    pair.contact = loose.uuid;
    pair.content_hash = loose.content;
    std::string name = SyncState::standard_name(loose.uuid);
    // The place of its card is taken by a card of another UID: beside it.
    for (int n = 2; stamp_of(path(name)).size >= 0 || ::access(path(name).c_str(), F_OK) == 0;
         ++n) {
      name = SyncState::standard_name(loose.uuid);
      name.insert(name.size() - 4, "-" + std::to_string(n));
    }
    state_.set_names(pair, name, contacts::uuid_text(loose.uuid));
    state_.pairs.push_back(pair);
    Seen seen;
    seen.record = loose.record;
    seen.content = loose.content;
    seen_.push_back(seen);
    writes_.push_back({state_.pairs.size() - 1, CardWrite::fresh});
    state_changed_ = true;
  }
}

bool Sync::change_database() {
  const bool database_changes = !updates_.empty() || !adds_.empty() || !removals_.empty();
  if (!database_changes && writes_.empty()) return change_cards(nullptr);
  contacts::Database db;
  contacts::OpenResult opened = open_database_here(
      db, database_changes ? contacts::OpenMode::change : contacts::OpenMode::read);
  if (!opened.ok()) {
    fail(opened.message + "; nothing was changed");
    return false;
  }
  contacts::ContactRecord old;
  // Only a record that still holds the contact walked (the lock is held:
  // it does).
  auto holds = [&](size_t pair) {
    db.read_contact(seen_[pair].record, old);
    return db.is_contact(old) && contacts::content_hash(old) == seen_[pair].content;
  };
  for (size_t pair : removals_) {
    if (!holds(pair)) continue;
    db.remove_contact(seen_[pair].record, contacts::build_keys(old));
    seen_[pair].keep = false;
  }
  for (Update& update : updates_) {
    if (!holds(update.pair)) continue;
    db.update_contact(seen_[update.pair].record, update.record, contacts::build_keys(old));
    SyncPair& pair = state_.pairs[update.pair];
    pair.content_hash = contacts::content_hash(update.record);
    pair.card_hash = update.card_hash;
    pair.stamp = update.stamp;
  }
  if (!adds_.empty()) {
    size_t next = 0, added = 0;
    bool made = db.add_batch(
        adds_.size(),
        [&](contacts::ContactRecord& record) {
          record = adds_[next++].record;
          return true;
        },
        [&](int32_t n, const contacts::ContactRecord&) { seen_[adds_[added++].pair].record = n; });
    if (!made) {
      db.close();
      forget_database();
      return fail("the new contacts could not be added; nothing was added") == EXIT_OK;
    }
    for (const Add& add : adds_) {
      Seen& seen = seen_[add.pair];
      std::string uid;
      db.read_contact(seen.record, old);
      contacts::Uuid uuid = contacts::content_uuid(old, 0);
      if (db.stored_uid(seen.record, old, uid)) our_uid(uid, uuid);
      SyncPair& pair = state_.pairs[add.pair];
      std::string name = state_.name_of(pair), card_uid = state_.card_uid_of(pair);
      pair.contact = uuid;
      state_.set_names(pair, name, card_uid);
      pair.content_hash = contacts::content_hash(old);
      pair.card_hash = add.card_hash;
      pair.stamp = add.stamp;
    }
  }
  // On disk before a card says so.
  if (database_changes) db.flush();
  bool written = change_cards(&db);
  db.close();
  forget_database();
  return written;
}

bool Sync::change_cards(contacts::Database* db) {
  std::string error, bytes;
  contacts::ContactRecord record;
  std::vector<std::string> dropped;
  ProgressLine progress("Writing cards");
  size_t done = 0;
  for (const Write& write : writes_) {
    if (stop_requested()) {
      progress.break_line();
      fail("stopped by a signal; the next sync goes on from here");
      stopped_ = stop_status();
      return false;
    }
    SyncPair& pair = state_.pairs[write.pair];
    Seen& seen = seen_[write.pair];
    const std::string name = state_.name_of(pair);
    db->read_contact(seen.record, record);
    contacts::FormFields fields = contacts::record_to_fields(record);
    std::string card;
    dropped.clear();
    if (write.kind == CardWrite::rewrite) {
      // A card another program changed (or deleted) since it was looked
      // at is left as it is: the next sync sees it changed.
      if (!read_card(path(name), bytes) || card_hash(bytes) != write.card_hash) {
        left_for_next(name);
        continue;
      }
      card = rewrite_card(bytes, fields, contacts::uuid_text(pair.contact), captions_, dropped);
    } else {
      append_contact_vcard(card, fields, contacts::uuid_text(pair.contact), captions_);
    }
    for (const std::string& property : dropped) {
      std::fprintf(stderr, "%s: %s: %s: %s left out of the card; its note line holds it\n",
                   command_name(), printable(path(name)).c_str(), display_name(fields).c_str(),
                   printable(property).c_str());
    }
    if (!write_file_durably(dir_, name, card, error)) {
      progress.break_line();
      fail(error + "; the next sync goes on from here");
      return false;
    }
    pair.content_hash = contacts::content_hash(record);
    pair.card_hash = card_hash(card);
    pair.stamp = stamp_of(path(name));
    progress.update(++done, writes_.size());
  }
  if (done > 0) progress.finish(done);
  for (const auto& [i, seen_hash] : card_deletes_) {
    const std::string name = state_.name_of(state_.pairs[i]);
    if (stamp_of(path(name)).size < 0) {
      seen_[i].keep = false;  // gone already
      continue;
    }
    if (!read_card(path(name), bytes) || card_hash(bytes) != seen_hash) {
      left_for_next(name);
      continue;
    }
    if (::unlink(path(name).c_str()) != 0 && errno != ENOENT) {
      return fail(path(name) + ": " + std::strerror(errno)) == EXIT_OK;
    }
    seen_[i].keep = false;
  }
  return true;
}

void Sync::left_for_next(const std::string& name) {
  std::fprintf(stderr, "%s: %s was changed while this sync ran; left for the next one\n",
               command_name(), printable(path(name)).c_str());
}

int Sync::status() const {
  if (conflicts_ > 0) return platform::EXIT_CONFLICT;
  if (malformed_ > 0) return platform::EXIT_MALFORMED_CARDS;
  return cut_ ? EXIT_CUT : EXIT_OK;
}

// "would delete 3 of the 4 contacts of the database": more than half of a
// side, or every one of it.
bool too_many(size_t deleted, size_t total) {
  return deleted > 0 && (deleted == total || 2 * deleted > total);
}

int Sync::run() {
  std::string error;
  if (!read_sync_state(dir_, state_, error)) return fail(error);
  std::sort(state_.pairs.begin(), state_.pairs.end(),
            [](const SyncPair& a, const SyncPair& b) { return a.contact < b.contact; });
  seen_.resize(state_.pairs.size());
  captions_ = read_captions();
  if (!walk_contacts() || !list_cards()) return EXIT_NOT_DONE;
  decide_pairs();
  decide_loose_cards();
  decide_loose_contacts();
  close_reader();
  const size_t contacts_deleted = removals_.size();
  const size_t cards_deleted = card_deletes_.size();
  if (!options_.force_delete &&
      (too_many(contacts_deleted, contact_count_) || too_many(cards_deleted, card_count_))) {
    bool contacts_side = too_many(contacts_deleted, contact_count_);
    std::fprintf(stderr,
                 "%s: this sync would delete %zu of the %s; nothing was changed. Run it with "
                 "--force-delete if that is what you want.\n",
                 command_name(), contacts_side ? contacts_deleted : cards_deleted,
                 contacts_side
                     ? platform::counted(static_cast<long>(contact_count_),
                                         "contact of the database", "contacts of the database")
                           .c_str()
                     : (platform::counted(static_cast<long>(card_count_), "card", "cards") +
                        " in " + printable(dir_))
                           .c_str());
    return EXIT_NOT_DONE;
  }
  if (stop_requested()) {
    fail("stopped by a signal; nothing was changed");
    return stop_status();
  }
  const bool changes = !updates_.empty() || !adds_.empty() || !removals_.empty() ||
                       !writes_.empty() || !card_deletes_.empty();
  if (!change_database()) return stopped_ != 0 ? stopped_ : EXIT_STOPPED;
  if (changes || state_changed_ || !state_.found) {
    // The state of the pairs kept, in UID order and then the new pairs.
    size_t kept = 0;
    for (size_t i = 0; i < state_.pairs.size(); ++i) {
      if (seen_[i].keep) state_.pairs[kept++] = state_.pairs[i];
    }
    state_.pairs.resize(kept);
    if (!write_sync_state(dir_, state_, error)) {
      fail(error + "; the next sync goes on from here");
      return EXIT_STOPPED;
    }
  }
  if (changes) {
    std::fprintf(stderr,
                 "%s: the database: %zu added, %zu changed, %zu deleted; the folder: %zu "
                 "written, %zu deleted.\n",
                 command_name(), adds_.size(), updates_.size(), removals_.size(), writes_.size(),
                 card_deletes_.size());
  }
  if (!not_kept_.empty()) {
    cut_ = true;
    std::string names;
    for (const auto& [name, count] : not_kept_) {
      names += (names.empty() ? "" : ", ") + printable(name) + " (" + std::to_string(count) + ")";
    }
    std::fprintf(stderr,
                 "%s: not in the database, with no field for them (a card rewritten from it "
                 "loses them): %s\n",
                 command_name(), names.c_str());
  }
  if (conflicts_ > 0) {
    std::fprintf(stderr,
                 "%s: %s left as %s: `cordexa sync --prefer database %s` or `--prefer folder` "
                 "says which side wins.\n",
                 command_name(),
                 platform::counted(static_cast<long>(conflicts_), "conflict", "conflicts").c_str(),
                 conflicts_ == 1 ? "it is" : "they are", printable(dir_).c_str());
  }
  return status();
}

}  // namespace

int run_sync(const std::string& target, const SyncOptions& options) {
  if (int refused = take_directory_lock(); refused != EXIT_OK) return refused;
  install_stop_signals();
  std::string dir = target;
  if (dir.back() != '/') dir += '/';
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(dir.c_str(), 0777) != 0) {
      return fail(target + ": " + std::strerror(errno));
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return fail(target + " is not a directory");
  }
  // One sync of a folder at a time (two databases synced with it): a
  // lock on the folder, held until the process ends. The data directory
  // itself is locked already.
  int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat here;
  if (folder < 0 || ::fstat(folder, &st) != 0 || ::stat(".", &here) != 0) {
    return fail(target + ": " + std::strerror(errno));
  }
  if ((st.st_dev != here.st_dev || st.st_ino != here.st_ino) &&
      ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    fail(printable(target) +
         " is being synced by another program. Nothing was changed; try "
         "again later.");
    return EXIT_BUSY;
  }
  Sync sync(dir, options);
  return sync.run();
}

}  // namespace interchange
