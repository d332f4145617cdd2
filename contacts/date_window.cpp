#include "contacts/date_window.h"

namespace contacts {

namespace {

// The keys of the three spans, in the window's order. The bytes order them
// undated, then 2000s, then 1900s: the walks take the last two the other
// way round.
enum class Span : uint8_t { undated, nineteen_hundreds, two_thousands };

constexpr std::string_view FIRST_KEY_2000S = "00";
constexpr char FIRST_KEY_1900S[] = {static_cast<char>('0' + WINDOW_FIRST_YEAR / 10),
                                    static_cast<char>('0' + WINDOW_FIRST_YEAR % 10), '\0'};

// string_view compares bytes as unsigned values, as the engine does.
Span span_of(std::string_view key) {
  if (key < FIRST_KEY_2000S) return Span::undated;
  if (key < std::string_view(FIRST_KEY_1900S)) return Span::two_thousands;
  return Span::nineteen_hundreds;
}

// One entry reached by an engine step.
struct Entry {
  int32_t record = 0;
  engine::KeyString key{};
  Span span() const { return span_of(engine::key_view(key)); }
};

bool seek(engine::IndexFile& file, std::string_view from, Entry& e) {
  e.key = engine::make_key(from);
  engine::seek_entry(file, e.record, e.key);
  return engine::engine_ok;
}
bool next(engine::IndexFile& file, Entry& e) {
  engine::next_entry(file, e.record, e.key);
  return engine::engine_ok;
}
bool previous(engine::IndexFile& file, Entry& e) {
  engine::previous_entry(file, e.record, e.key);
  return engine::engine_ok;
}

bool has_position(const engine::IndexFile& file) {
  return file.depth > 0;
}

// Ends a step with the engine's contract: the entry given back, or none
// and the position cleared.
void give(engine::IndexFile& file, bool found, const Entry& e, int32_t& record,
          engine::KeyString& key) {
  if (found) {
    record = e.record;
    key = e.key;
  } else {
    engine::reset_position(file);
  }
  engine::engine_ok = found;
}

// After an engine step forward from span `from` that reached `e` (when
// `found`): true with `e` the entry that follows in the window.
bool settle_forward(engine::IndexFile& file, Span from, bool found, Entry& e) {
  if (!found) {
    // The end of the 1900s: the 2000s follow.
    return from == Span::nineteen_hundreds && seek(file, FIRST_KEY_2000S, e) &&
           e.span() == Span::two_thousands;
  }
  Span to = e.span();
  if (from == Span::undated && to == Span::two_thousands) {
    // The undated are done: the 1900s come before the 2000s, and with no
    // 1900s the first of the 2000s is the entry reached.
    Entry first_1900s;
    if (seek(file, FIRST_KEY_1900S, first_1900s)) {
      e = first_1900s;
      return true;
    }
    return seek(file, FIRST_KEY_2000S, e);
  }
  // Past the last of the 2000s lie the 1900s, already walked.
  return !(from == Span::two_thousands && to == Span::nineteen_hundreds);
}

// After an engine step back from span `from` that reached `e` (when
// `found`): true with `e` the entry that comes before in the window.
bool settle_backward(engine::IndexFile& file, Span from, bool found, Entry& e) {
  Span to = found ? e.span() : Span::undated;
  if (from == Span::two_thousands && !(found && to == Span::two_thousands)) {
    // Before the first of the 2000s: the last of the 1900s, the last entry
    // of the file when there are any.
    Entry last;
    engine::reset_position(file);
    if (previous(file, last) && last.span() == Span::nineteen_hundreds) {
      e = last;
      return true;
    }
    // No 1900s: back to the last undated entry, the one reached first.
    return found && seek(file, FIRST_KEY_2000S, last) && previous(file, e);
  }
  if (from == Span::nineteen_hundreds && found && to == Span::two_thousands) {
    // Before the first of the 1900s: the last undated entry, before the 2000s.
    Entry first_2000s;
    return seek(file, FIRST_KEY_2000S, first_2000s) && previous(file, e);
  }
  return found;
}

// From no position, back: the last of the 2000s, else of the 1900s, else
// of the undated.
bool last_in_window(engine::IndexFile& file, Entry& e) {
  Entry first_1900s;
  if (!seek(file, FIRST_KEY_1900S, first_1900s)) {
    return previous(file, e);  // no 1900s: the file's order; no position now
  }
  if (previous(file, e) && e.span() == Span::two_thousands) return true;
  engine::reset_position(file);  // no 2000s: the last of the 1900s
  return previous(file, e);
}

}  // namespace

int window_year(int two_digit_year) {
  return two_digit_year + (two_digit_year >= WINDOW_FIRST_YEAR ? 1900 : 2000);
}

int compare_in_window(std::string_view a, std::string_view b) {
  Span span_a = span_of(a), span_b = span_of(b);
  if (span_a != span_b) return span_a < span_b ? -1 : 1;
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void seek_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key) {
  // The engine's nearest key lies in the span of the key sought or in one
  // that follows it by the bytes.
  Entry e;
  e.key = key;
  engine::seek_entry(file, e.record, e.key);
  bool found = engine::engine_ok;
  give(file, settle_forward(file, span_of(engine::key_view(key)), found, e), e, record, key);
}

void next_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key) {
  // From no position the first entry: as if coming from before every key.
  Span from = has_position(file) ? span_of(engine::key_view(key)) : Span::undated;
  Entry e;
  bool found = next(file, e);
  give(file, settle_forward(file, from, found, e), e, record, key);
}

void previous_date_entry(engine::IndexFile& file, int32_t& record, engine::KeyString& key) {
  Entry e;
  bool found;
  if (!has_position(file)) {
    found = last_in_window(file, e);
  } else {
    Span from = span_of(engine::key_view(key));
    found = previous(file, e);
    found = settle_backward(file, from, found, e);
  }
  give(file, found, e, record, key);
}

IndexSteps index_steps(bool date_index) {
  if (date_index) return {seek_date_entry, next_date_entry, previous_date_entry};
  return {engine::seek_entry, engine::next_entry, engine::previous_entry};
}

}  // namespace contacts
