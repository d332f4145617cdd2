/*
 * Checks how a contact moves between the form's texts and the fixed-size file record, and how the
 * index keys are derived from either. The tests of pure functions build their own fields or
 * records. The others go through the shared form_fields, record_buffer and old_keys, so each fills
 * what it reads before calling the function under test. Expected texts, offsets and widths are
 * mostly spelled out here, so a change to the stored layout or key format fails a test.
 */
#include "contacts/contact_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/contacts/sample_contact.h"

namespace contacts {
namespace {

struct DateKeyCase {
  std::string date;
  std::string key;
};

// The year moves to the front and the slashes drop out, so comparing keys as text follows the
// calendar within a century: 05/12/88 gives 880512. Each part is taken by position, which is why a
// short date yields a shorter key.
TEST(DateKey, TakesYearMonthDayAsFarAsTheDateReaches) {
  const DateKeyCase cases[] = {
      {"05/12/88", "880512"},
      {"  /  /  ", "      "},
      {std::string(CLEARED_DATE), "    "},  // the cleared 6-character date
      {"12/31/99", "991231"},
      {"", ""},
      {"05/12/8", "80512"},  // a year cut short keeps what there is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_key(c.date), c.key) << "date \"" << c.date << "\"";
  }
}

// A blank sorts below the digit 0, so undated contacts come first. The last pair would compare the
// other way round as plain dates, since 12 is above 01; as keys, 871231 is below 880101.
TEST(DateKey, EmptyDatesSortBeforeEveryRealDate) {
  EXPECT_LT(date_key(CLEARED_DATE), date_key("01/01/00"));
  EXPECT_LT(date_key("  /  /  "), date_key("01/01/00"));
  EXPECT_LT(date_key("12/31/87"), date_key("01/01/88"));
}

struct NameKeyCase {
  std::string last, first, middle, key;
};

// Each name is cut to its own width before joining. Cutting only the joined text to 38 would keep
// 25 L's and 13 F's in the last case instead of 20, 17 and the initial.
TEST(BuildKeys, NameKeyJoinsLastFirstMiddleCutTo38) {
  const NameKeyCase cases[] = {
      {"Baker", "Ann", "M", "BakerAnnM"},
      {"Baker", "Ann", "", "BakerAnn"},
      {"baker", "ann", "m", "bakerannm"},  // case kept
      {std::string(20, 'L'), std::string(17, 'F'), "M",
       std::string(20, 'L') + std::string(17, 'F') + "M"},
      // Texts longer than their fields are cut as they would be stored.
      {std::string(25, 'L'), std::string(20, 'F'), "MX",
       std::string(20, 'L') + std::string(17, 'F') + "M"},
  };
  for (const auto& c : cases) {
    FormFields fields;
    fields.last_name = c.last;
    fields.first_name = c.first;
    fields.middle_initial = c.middle;
    EXPECT_EQ(build_keys(fields)[0], c.key) << c.last << "/" << c.first << "/" << c.middle;
  }
  FormFields full;
  full.last_name = std::string(20, 'a');
  full.first_name = std::string(17, 'b');
  full.middle_initial = "c";
  EXPECT_EQ(build_keys(full)[0].size(), 38u);
}

// Keys compare by character code without case folding, and b comes after Z.
TEST(BuildKeys, LowerCaseNameSortsAfterCapitals) {
  FormFields lower, upper;
  lower.last_name = "baker";
  upper.last_name = "Zimmer";
  EXPECT_GT(build_keys(lower)[0], build_keys(upper)[0]);
}

using contacts_test::sample_contact;

TEST(BuildKeys, SevenKeysInIndexFileOrder) {
  ContactKeys keys = build_keys(sample_contact());
  EXPECT_EQ(keys,
            (ContactKeys{"BakerAnnM", "Golf", "880512", "      ", "Alpha", "beta", "62704-1234"}));
}

TEST(BuildKeys, FromTheRecordEqualsFromTheForm) {
  FormFields f = sample_contact();
  ContactRecord record;
  fields_to_record(f, record);
  EXPECT_EQ(build_keys(record), build_keys(f));
}

// The three ways to a record's keys agree on any bytes a file may hold:
// length bytes past their field's width, short and cleared dates, names
// longer together than a key.
TEST(BuildKeys, EngineKeysMatchTheKeysOfTheForm) {
  // The fixed seed makes every run produce the same records, so a reported round can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    ContactRecord record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    // Letters everywhere make a read beyond a field's text show up as extra characters in a key.
    for (int i = 0; i < CONTACT_RECORD_SIZE; ++i) bytes[i] = static_cast<uint8_t>('A' + rng() % 26);
    for (int n = 1; n <= FIELD_COUNT; ++n) {
      int width = FIELD_WIDTHS[n - 1];
      // About one length byte in four may be anything from 0 to 255; the others stay within 0 to
      // the field's width.
      bytes[FIELD_OFFSETS[n - 1]] =
          static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % (width + 1));
    }
    ContactKeys expected = build_keys(record_to_fields(record));
    ASSERT_EQ(build_keys(record), expected) << "round " << round;
    EngineKeys keys;
    build_engine_keys(record, keys);
    for (int i = 0; i < KEY_COUNT; ++i) {
      ASSERT_EQ(engine::key_view(keys[i]), expected[i]) << "round " << round << " key " << i;
    }
    engine::KeyString name;
    build_name_key(record, name);
    ASSERT_EQ(engine::key_view(name), expected[0]) << "round " << round;
  }
}

TEST(ClearForm, EmptiesEverythingButTheDates) {
  form_fields = sample_contact();
  clear_form();
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    if (n == LAST_DATE || n == NEXT_DATE) {
      EXPECT_EQ(field_text(form_fields, n), "  /  /") << "field " << n;
    } else {
      EXPECT_EQ(field_text(form_fields, n), "") << "field " << n;
    }
  }
  // The cleared date stops after its second slash, so it has no year characters and only the four
  // blanks of month and day remain.
  ContactKeys keys = build_keys(form_fields);
  EXPECT_EQ(keys[2], "    ");
  EXPECT_EQ(keys[3], "    ");
}

// The offset is that of the field's length byte; the text starts one byte later.
struct LayoutRow {
  int field;
  int offset;
  int width;
};

// FIELD_OFFSETS and FIELD_WIDTHS come from the struct: this holds the struct
// to the file's layout, field by field.
TEST(ContactLayout, EveryFieldWhereTheFileHasIt) {
  // Each offset is the previous one plus 1 plus the previous width: TITLE at 4 with width 4 puts
  // FIRST_NAME at 9. NOTE4 ends at 492 + 1 + 76 = 569, the record size.
  const LayoutRow rows[] = {
      {TITLE, 4, 4},         {FIRST_NAME, 9, 17},       {MIDDLE_INITIAL, 27, 1},
      {LAST_NAME, 29, 20},   {ACTIVITY, 50, 30},        {POSITION, 81, 20},
      {ADDRESS1, 102, 25},   {ADDRESS2, 128, 25},       {CITY, 154, 25},
      {STATE, 180, 2},       {ZIP_CODE, 183, 10},       {COUNTRY, 194, 4},
      {PHONE1_AREA, 199, 3}, {PHONE1_EXCHANGE, 203, 3}, {PHONE1_NUMBER, 207, 4},
      {PHONE2_AREA, 212, 3}, {PHONE2_EXCHANGE, 216, 3}, {PHONE2_NUMBER, 220, 4},
      {LAST_DATE, 225, 8},   {NEXT_DATE, 234, 8},       {KEY1, 243, 8},
      {KEY2, 252, 8},        {NOTE1, 261, 76},          {NOTE2, 338, 76},
      {NOTE3, 415, 76},      {NOTE4, 492, 76},
  };
  // Must stop the test on a mismatch, because the loop indexes rows up to FIELD_COUNT.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(FIELD_COUNT));
  for (int i = 0; i < FIELD_COUNT; ++i) {
    const LayoutRow& row = rows[i];
    EXPECT_EQ(row.field, i + 1);
    EXPECT_EQ(FIELD_OFFSETS[row.field - 1], row.offset) << "field " << row.field;
    EXPECT_EQ(FIELD_WIDTHS[row.field - 1], row.width) << "field " << row.field;
  }
  EXPECT_EQ(sizeof(ContactRecord), 569u);
}

TEST(FormToRecord, EveryFieldAtItsOffsetWithItsLengthByte) {
  form_fields = sample_contact();
  std::memset(&record_buffer, 0xEE, sizeof record_buffer);  // status and leftovers
  form_to_record();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record_buffer);
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    const std::string& text = field_text(form_fields, n);
    const uint8_t* field = bytes + FIELD_OFFSETS[n - 1];
    ASSERT_EQ(field[0], text.size()) << "field " << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field + 1), text.size()), text)
        << "field " << n;
    // Bytes after the text must be zero; any 0xEE left here would be old buffer content reaching
    // the file.
    for (int i = static_cast<int>(text.size()); i < FIELD_WIDTHS[n - 1]; ++i) {
      EXPECT_EQ(field[1 + i], 0) << "field " << n << " byte " << i;
    }
  }
  EXPECT_EQ(text_of(record_buffer.last_name), "Baker");
  EXPECT_EQ(text_of(record_buffer.notes[2]), "caf\x82");
}

TEST(FormToRecord, RoundTripsAndCutsOverlongTexts) {
  form_fields = sample_contact();
  form_fields.state = "ILX";
  form_to_record();
  FormFields before = form_fields;
  // Emptying the form first proves that the texts compared below came back from the record.
  clear_form();
  record_to_form();
  EXPECT_EQ(form_fields.state, "IL");
  before.state = "IL";
  for (int n = 1; n <= FIELD_COUNT; ++n) {
    EXPECT_EQ(field_text(form_fields, n), field_text(before, n)) << "field " << n;
  }
}

TEST(RecordToForm, BoundsADamagedLengthByte) {
  // The letter x is 120, above the widest field's 76, so this fill alone makes every length byte
  // too large.
  std::memset(&record_buffer, 'x', sizeof record_buffer);
  record_buffer.state.length = 200;
  record_buffer.notes[3].length = 255;
  record_to_form();
  EXPECT_EQ(form_fields.state, "xx");
  EXPECT_EQ(form_fields.notes[3], std::string(76, 'x'));
}

TEST(SaveOldKeys, TakesTheKeysOfTheForm) {
  form_fields = sample_contact();
  save_old_keys();
  EXPECT_EQ(old_keys, build_keys(sample_contact()));
}

}  // namespace
}  // namespace contacts
