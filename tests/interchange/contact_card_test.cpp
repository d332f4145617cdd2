// One contact as a vCard and back; vCards as other programs write them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interchange/contact_card.h"
#include "interchange/csv.h"
#include "interchange/vcard.h"
#include "tests/contacts/sample_contact.h"
#include "tests/interchange/tricky_contacts.h"

namespace {

using namespace interchange;

// The two captions cover both ways a parameter value is written: `Key #1` goes out in quotes and
// `Club` bare, as the expected X-CAPTION parameters of the sample card show.
const KeyCaptions CAPTIONS = {"Key #1", "Club"};

// Parses the text and turns each card into a contact, in card order. A parse error is only an
// EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. The
// caller therefore gets whatever was parsed and must check the size before it indexes the list.
std::vector<ImportedContact> read_back(const std::string& text) {
  std::vector<Vcard> cards;
  ParseError error;
  EXPECT_TRUE(parse_vcards(text, cards, error)) << error.line << ": " << error.message;
  std::vector<ImportedContact> out;
  for (const Vcard& card : cards) out.push_back(contact_from_vcard(card));
  return out;
}

// Compares field by field through the field numbers, so a failure names the field. Field numbers
// start at 1 and FIELD_NAMES at 0, hence the `n - 1`. `row` only labels the message.
void expect_same(const contacts::FormFields& a, const contacts::FormFields& b, int row) {
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    EXPECT_EQ(contacts::field_text(a, n), contacts::field_text(b, n))
        << "contact " << row << ", field " << FIELD_NAMES[n - 1];
  }
}

TEST(ContactCard, TheSampleContactAsAVcard) {
  std::string out;
  // The UID is a fixed text here, so the expected card does not depend on how contact_uid derives
  // one.
  append_contact_vcard(out, contacts_test::sample_contact(), "urn:uuid:x", CAPTIONS);
  // The note shows the folding at 75 octets: `NOTE:` is 5, `note one` 8, the three escaped line
  // breaks 2 each, `caf` 3, the UTF-8 e acute 2, and 51 of the z make 75. The other 25 go on the
  // next line after a single space. The two address lines share the street part of ADR, with an
  // escaped line break between them.
  EXPECT_EQ(out,
            std::string("BEGIN:VCARD\r\n"
                        "VERSION:4.0\r\n"
                        "PRODID:-//Cordexa//interchange 3.20//EN\r\n"
                        "UID:urn:uuid:x\r\n"
                        "FN:Mrs. Ann M. Baker\r\n"
                        "N:Baker;Ann;M;Mrs.;\r\n"
                        "ORG:Golf\r\n"
                        "TITLE:Treasurer\r\n"
                        "ADR:;;12 Elm Street\\nSuite 4;Springfield;IL;62704-1234;USA\r\n"
                        "TEL;VALUE=text;TYPE=work,voice;PREF=1;X-CORDEXA=PHONE1:(217) 555-0142\r\n"
                        "TEL;VALUE=text;TYPE=home,voice;X-CORDEXA=PHONE2:(312) 556-9876\r\n") +
                "NOTE:note one\\n\\ncaf\xC3\xA9\\n" + std::string(51, 'z') + "\r\n " +
                std::string(25, 'z') +
                "\r\n"
                "X-CORDEXA-LAST-DATE:05/12/88\r\n"
                "X-CORDEXA-NEXT-DATE:\r\n"
                "X-CORDEXA-KEY1;X-CAPTION=\"Key #1\":Alpha\r\n"
                "X-CORDEXA-KEY2;X-CAPTION=Club:beta\r\n"
                "END:VCARD\r\n");
}

// Both formats must give back each field byte for byte and report no change, so an export imported
// again is neither altered nor complained about.
TEST(ContactCard, EveryTrickyContactComesBackExactlyFromVcardAndCsv) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  std::string cards;
  std::string csv;
  append_csv_header(csv);
  for (const contacts::FormFields& f : list) {
    // The twin number is 0 for each contact: the UIDs play no part in the fields compared below.
    append_contact_vcard(cards, f, contact_uid(f, 0), CAPTIONS);
    append_csv_row(csv, f);
  }
  std::vector<ImportedContact> from_cards = read_back(cards);
  std::vector<ImportedContact> from_csv;
  ParseError error;
  ASSERT_TRUE(parse_csv(csv, from_csv, error)) << error.line << ": " << error.message;
  // These must be ASSERTs: the loop below indexes both lists by the positions of `list`.
  ASSERT_EQ(from_cards.size(), list.size());
  ASSERT_EQ(from_csv.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    expect_same(from_cards[i].fields, list[i], static_cast<int>(i));
    expect_same(from_csv[i].fields, list[i], static_cast<int>(i));
    // `changes[0]` in the message is read only when the check fails, and then the list has at
    // least one entry.
    EXPECT_TRUE(from_cards[i].changes.empty())
        << i << ": " << describe_change(from_cards[i].changes[0]);
    EXPECT_TRUE(from_csv[i].changes.empty()) << i;
    // The card's own X-CORDEXA- properties must be understood on the way back, not listed as
    // skipped.
    EXPECT_TRUE(from_cards[i].skipped.empty()) << i;
  }
}

// A value such as =HYPERLINK(...) went out as it was, and a spreadsheet
// opening the CSV ran it as a formula.
TEST(ContactCsv, FormulaValuesGoOutAsTextAndComeBackExactly) {
  // A stored text that begins with =, +, -, @, a tab, a CR or an apostrophe gets an apostrophe in
  // front. Stored apostrophes have to be escaped as well, or the reader could not tell them from
  // the added one: `'quoted` goes out as `''quoted`, and taking one off restores it. An = further
  // in, as in `a=b`, needs nothing.
  struct Row {
    int field;
    std::string stored;  // CP437
    std::string cell;    // as written, quotes and all
  } rows[] = {
      {ACTIVITY, "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {POSITION, "+1 555", "\"'+1 555\""},
      {ADDRESS1, "-5 Main", "\"'-5 Main\""},
      {ADDRESS2, "@SUM(A1)", "\"'@SUM(A1)\""},
      {CITY, "'quoted", "\"''quoted\""},
      {STATE, "''", "\"'''\""},
      {ZIP_CODE, "a=b", "\"a=b\""},
      {COUNTRY, "'", "\"''\""},
      {KEY1, "\tx", "\"'\xE2\x97\x8Bx\""},  // a tab, shown as its CP437 symbol
      {KEY2, "\rx", "\"'\xE2\x99\xAAx\""},
      {NOTE1, "", "\"\""},
      // The dates: the cleared form an empty cell, the empty date "".
      {LAST_DATE, std::string(contacts::CLEARED_DATE), ""},
      {NEXT_DATE, "  /  /  ", "\"\""},
  };
  contacts::FormFields f;
  // field_text gives a reference into the form, so the assignment sets the field with that number.
  for (const Row& row : rows) contacts::field_text(f, row.field) = row.stored;
  std::string csv;
  append_csv_header(csv);
  append_csv_row(csv, f);
  contacts::FormFields other_dates = f;
  other_dates.last_date = "";  // no text at all: "'", the escape of nothing
  other_dates.next_date = "05/12/88";
  append_csv_row(csv, other_dates);
  // Skips the header line, then keeps the first contact's row alone. The commas put at both ends
  // let the first and last cells be searched for as `,cell,` like the others, so a match is a
  // whole cell and not a part of one.
  std::string first = csv.substr(csv.find("\r\n") + 2);
  first = "," + first.substr(0, first.find("\r\n")) + ",";
  for (const Row& row : rows) {
    EXPECT_NE(first.find("," + row.cell + ","), std::string::npos)
        << FIELD_NAMES[row.field - 1] << ": " << first;
  }
  // The second row is searched in the whole text: the two dates stand next to each other, the one
  // without text as a lone apostrophe.
  EXPECT_NE(csv.find(",\"'\",\"05/12/88\","), std::string::npos) << csv;
  std::vector<ImportedContact> back;
  ParseError error;
  ASSERT_TRUE(parse_csv(csv, back, error)) << error.line << ": " << error.message;
  ASSERT_EQ(back.size(), 2u);
  // The parser has to notice whether an empty cell was quoted, as nothing else separates the
  // cleared date from the blank one with slashes.
  expect_same(back[0].fields, f, 0);
  expect_same(back[1].fields, other_dates, 1);
  EXPECT_TRUE(back[0].changes.empty());
  EXPECT_TRUE(back[1].changes.empty());
}

// The UID is computed from the contact's contents and a twin number. Equal contacts get different
// UIDs only through that number, and any caller exporting twins has to count them.
TEST(ContactCard, TheUidIsStableWhileTheContactIsUnchangedAndTellsTwinsApart) {
  contacts::FormFields a = contacts_test::sample_contact();
  std::string uid = contact_uid(a, 0);
  EXPECT_EQ(uid.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(uid.size(), 9u + 36u);
  // Character 14 of a UUID is its version digit: 8 digits, a dash, 4 digits and a dash come before
  // it. The 9 skips `urn:uuid:`.
  EXPECT_EQ(uid[9 + 14], '5') << "a name-based (version 5) UUID";
  EXPECT_EQ(contact_uid(a, 0), uid);
  EXPECT_NE(contact_uid(a, 1), uid);
  contacts::FormFields b = a;
  // One more character in a note is enough to give another UID.
  b.notes[0] += "!";
  EXPECT_NE(contact_uid(b, 0), uid);
}

TEST(ContactCard, OnlyAUidOfOurFormIsRead) {
  contacts::FormFields a = contacts_test::sample_contact();
  contacts::Uuid uuid{};
  ASSERT_TRUE(our_uid(contact_uid(a, 0), uuid));
  // uuid_text writes the prefix too, so its result compares directly with contact_uid's.
  EXPECT_EQ(contacts::uuid_text(uuid), contact_uid(a, 0));
  // The digits are in both cases on purpose, and the version digit is 6, not the 5 that
  // contact_uid writes: our_uid checks the form and not the version.
  const std::string ours = "urn:uuid:0123abcd-ef45-6789-ABCD-EF0123456789";
  const contacts::Uuid bytes = {0x01, 0x23, 0xab, 0xcd, 0xef, 0x45, 0x67, 0x89,
                                0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
  // `ours` with the character at `at` made `c`.
  auto with = [&ours](size_t at, char c) {
    // Works on a copy, so each row below differs from the accepted UID in that one character.
    std::string uid = ours;
    uid[at] = c;
    return uid;
  };
  // The refused rows are one character short, one too long, or of the right length with something
  // wrong in it. The dashes stand at 8, 13, 18 and 23 of the UUID, so a digit at 8 and a dash at
  // 22 must both fail. The khard row replaces just the first six characters and keeps the length
  // at 45, which leaves only the prefix to turn it down.
  struct Row {
    std::string uid;
    bool ours;
  } rows[] = {
      {ours, true},
      {"URN:Uuid:" + ours.substr(9), true},
      {ours.substr(0, ours.size() - 1), false},
      {ours + "0", false},
      {with(9 + 8, '0'), false},   // a group's dash
      {with(9 + 22, '-'), false},  // a digit
      {with(9, 'g'), false},       // the first digit
      {with(9 + 35, ':'), false},  // the last
      {with(9 + 20, ' '), false},  // one in the middle
      {with(8, ';'), false},       // the prefix
      {"khard-" + ours.substr(6), false},
  };
  for (const Row& row : rows) {
    contacts::Uuid read{};
    EXPECT_EQ(our_uid(row.uid, read), row.ours) << row.uid;
    // The bytes are compared for accepted UIDs alone; what `read` holds after a refusal is not
    // laid down here.
    if (row.ours) {
      EXPECT_EQ(read, bytes) << row.uid;
    }
  }
}

// Binary mode keeps the line ends as they are in the file, which several fixtures are about. A
// file that cannot be opened gives an empty string and no message of its own.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name to ask for depends on the kind: a cut or transliterated value is listed under its form
// field, such as `middle_initial`, a moved one under its vCard property, such as `TEL`.
bool has_change(const ImportedContact& c, const std::string& field, ChangeKind kind) {
  for (const FieldChange& change : c.changes) {
    if (change.field == field && change.kind == kind) return true;
  }
  return false;
}

TEST(ContactCard, KhardsCard) {
  std::vector<ImportedContact> list = read_back(fixture("khard.vcf"));
  ASSERT_EQ(list.size(), 1u);
  const ImportedContact& c = list[0];
  EXPECT_EQ(c.fields.title, "Ms.");
  EXPECT_EQ(c.fields.first_name, "Jane");
  EXPECT_EQ(c.fields.middle_initial, "E");
  EXPECT_EQ(c.fields.last_name, "Roe");
  EXPECT_EQ(c.fields.activity, "Example Inc.");
  EXPECT_EQ(c.fields.position, "Engineer");
  EXPECT_EQ(c.fields.address1, "1 Market St");
  EXPECT_EQ(c.fields.address2, "Apt 4");
  EXPECT_EQ(c.fields.city, "San Francisco");
  EXPECT_EQ(c.fields.state, "CA");
  EXPECT_EQ(c.fields.zip_code, "94105");
  EXPECT_EQ(c.fields.country, "USA");
  // The three parts are joined, so this checks the digits but not where they were divided.
  EXPECT_EQ(c.fields.phone1_area + c.fields.phone1_exchange + c.fields.phone1_number, "4155550123");
  EXPECT_EQ(c.fields.phone2_area + c.fields.phone2_exchange + c.fields.phone2_number, "");
  EXPECT_EQ(c.fields.notes[0], "Likes tea");
  // What has no field of its own follows the card's note, one labelled line each. The +49 number
  // cannot be split into area, exchange and number, so it goes there too.
  EXPECT_EQ(c.fields.notes[1], "Email (work): jane@example.org");
  EXPECT_EQ(c.fields.notes[2], "Phone (work): +49 30 1234567");
  // A card without our date property gives the cleared form, not an empty string.
  EXPECT_EQ(c.fields.last_date, contacts::CLEARED_DATE);
  EXPECT_TRUE(has_change(c, "middle_initial", ChangeKind::cut));
  EXPECT_TRUE(has_change(c, "TEL", ChangeKind::moved));
}

TEST(ContactCard, AbooksExport) {
  std::vector<ImportedContact> list = read_back(fixture("abook.vcf"));
  ASSERT_EQ(list.size(), 1u);
  const contacts::FormFields& f = list[0].fields;
  // Names are held in CP437: \x82 is e acute, \x81 u umlaut, and \xE1 below is sharp s.
  EXPECT_EQ(f.first_name, "Ren\x82");
  EXPECT_EQ(f.last_name, "M\x81ller");
  // The literal is split because a hex escape takes in every hex digit that follows: the `e` would
  // otherwise become part of \xE1.
  EXPECT_EQ(f.address1,
            "Hauptstra\xE1"
            "e 5");
  // The country is cut to four characters and reported as such below.
  EXPECT_EQ(f.country, "Germ");
  EXPECT_EQ(f.phone1_area + "/" + f.phone1_exchange + "/" + f.phone1_number, "212/555/0147");
  EXPECT_EQ(f.notes[0], "Email (INTERNET): rene@example.com");
  EXPECT_EQ(f.notes[1], "Email (1,INTERNET): rm@example.net");
  EXPECT_EQ(f.notes[2], "Phone (HOME): 030 1234567");
  EXPECT_TRUE(has_change(list[0], "country", ChangeKind::cut));
}

TEST(ContactCard, AnAndroidCardOfVersion21) {
  std::vector<ImportedContact> list = read_back(fixture("android.vcf"));
  ASSERT_EQ(list.size(), 1u);
  const ImportedContact& c = list[0];
  // Split for the same reason as the street in the abook test: `a` is a hex digit.
  EXPECT_EQ(c.fields.first_name,
            "Mar\xA1"
            "a");
  EXPECT_EQ(c.fields.last_name, "Alvarez");  // no capital A acute in CP437
  EXPECT_TRUE(has_change(c, "last_name", ChangeKind::transliterated));
  EXPECT_EQ(c.fields.address1, "Calle Mayor 1");
  EXPECT_EQ(c.fields.address2, "Piso 2");
  EXPECT_EQ(c.fields.city, "Madrid");
  EXPECT_EQ(c.fields.country, "Espa");
  // The preferred phone is Spanish: kept in a note; the cell goes in.
  EXPECT_EQ(c.fields.phone1_area + c.fields.phone1_exchange + c.fields.phone1_number, "6465550134");
  EXPECT_EQ(c.fields.notes[0], "Caf\x82 con leche");
  EXPECT_EQ(c.fields.notes[1], "Email (HOME): maria@example.es");
  EXPECT_EQ(c.fields.notes[2], "Phone (WORK): +34 91 123 45 67");
  // An entry is either a property that was not used at all, like PHOTO, or a parameter of one that
  // was, like TEL;TYPE=cell, whose number went in while its type has no field. The comparison
  // includes the order, which is alphabetical here.
  EXPECT_EQ(c.skipped, (std::vector<std::string>{"ADR;TYPE=home", "PHOTO", "TEL;TYPE=cell",
                                                 "X-ANDROID-CUSTOM"}));
}

TEST(ContactCard, AnIphoneCardWithGroupedProperties) {
  std::vector<ImportedContact> list = read_back(fixture("ios.vcf"));
  ASSERT_EQ(list.size(), 1u);
  const contacts::FormFields& f = list[0].fields;
  EXPECT_EQ(f.first_name, "Johnny");
  EXPECT_EQ(f.last_name, "Appleseed");
  EXPECT_EQ(f.activity, "Orchards Ltd.");
  EXPECT_EQ(f.position, "Orchardist");
  EXPECT_EQ(f.address1, "1 Orchard Way");
  EXPECT_EQ(f.zip_code, "95014");
  // The preferred (grouped) phone first.
  EXPECT_EQ(f.phone1_area + f.phone1_exchange + f.phone1_number, "4085550112");
  EXPECT_EQ(f.phone2_area + f.phone2_exchange + f.phone2_number, "4085550111");
  // The card's own note lines come first, so they keep their places when the four lines run out.
  EXPECT_EQ(f.notes[0], "Plants trees");
  EXPECT_EQ(f.notes[1], "in orchards");
  EXPECT_EQ(f.notes[2], "Email (INTERNET,WORK): johnny@example.com");
}

// Cards from public test corpora lost CATEGORIES, X-ABLabel, SOURCE,
// KIND, a second ORG or TITLE, ROLE and ADR without a word; iPhone's
// CR CR LF line ends were refused; a quoted-printable line break left a
// CR in the street; a phone whose TEL lost our mark (khard) came back in
// the notes too, and abook's WORK and HOME phones came back swapped.
TEST(ContactCard, CardsOfTheCorporaKeepWhatFitsAndNameWhatIsNot) {
  // Only the fields listed in a row are compared. `moved` counts properties turned into note lines
  // even where the line found no room: lossy.vcf moves five, ORG to ROLE, but NOTE1 to NOTE4 hold
  // the first four, and ROLE's line is not among them.
  struct Row {
    std::string fixture;
    std::vector<std::pair<int, std::string>> fields;  // field number, CP437 text
    std::vector<std::string> skipped;
    std::vector<std::string> moved;  // properties kept in note lines, in order
  } rows[] = {
      {"iphone-crcrlf.vcf",
       {{FIRST_NAME, "Jane"},
        {LAST_NAME, "Doe"},
        {PHONE1_AREA, "212"},
        {PHONE1_NUMBER, "0101"},
        {NOTE1, "met at the club"}},
       {"CATEGORIES", "X-ABLABEL"},
       {}},
      {"mac-cr.vcf",
       {{LAST_NAME, "Smith"}, {PHONE2_AREA, "312"}, {PHONE1_AREA, ""}, {NOTE1, "a folded note"}},
       {},
       {}},
      {"qp-address.vcf",
       {{ADDRESS1, "12 Elm St"},
        {ADDRESS2, "Apt 4"},
        {CITY, "Springfield"},
        {NOTE1, "first"},
        {NOTE2, "second"}},
       {"ADR;TYPE=home"},
       {}},
      {"lossy.vcf",
       {{LAST_NAME, "Rockets"},
        {FIRST_NAME, "Acme"},
        {ACTIVITY, "Acme Rockets, Launch"},
        {POSITION, "Supplier"},
        {ADDRESS1, "1 Pad Road"},
        {NOTE1, "Organization: Acme Holding"},
        {NOTE2, "Title: Partner"},
        {NOTE3, "Address (home): 2 Back St, Cape, FL, 32920, USA"},
        {NOTE4, "Email (work): sales@example.com"}},
       {"ADR;LABEL", "ADR;TYPE=work", "BDAY", "CATEGORIES", "KIND", "SOURCE"},
       {"ORG", "TITLE", "ADR", "EMAIL", "ROLE"}},
      {"khard-edited.vcf",
       {{PHONE1_AREA, "12"},
        {PHONE1_EXCHANGE, ""},
        {PHONE1_NUMBER, "x"},
        {PHONE2_AREA, "312"},
        {PHONE2_NUMBER, "9876"},
        {NOTE1, ""}},
       {"NICKNAME"},
       {}},
      {"abook-export.vcf",
       {{PHONE1_AREA, "217"}, {PHONE2_AREA, "312"}, {FIRST_NAME, "Mrs. Ann M."}},
       {},
       {}},
  };
  for (const Row& row : rows) {
    // Adds the fixture's name to each failure in this round, those raised inside read_back
    // included.
    SCOPED_TRACE(row.fixture);
    std::vector<ImportedContact> list = read_back(fixture(row.fixture));
    ASSERT_EQ(list.size(), 1u);
    const ImportedContact& c = list[0];
    for (const auto& [n, text] : row.fields) {
      EXPECT_EQ(contacts::field_text(c.fields, n), text) << FIELD_NAMES[n - 1];
    }
    EXPECT_EQ(c.skipped, row.skipped);
    std::vector<std::string> moved;
    for (const FieldChange& change : c.changes) {
      // Other kinds of change, such as cut or dropped, are passed over and not compared.
      if (change.kind == ChangeKind::moved) moved.push_back(change.field);
    }
    EXPECT_EQ(moved, row.moved);
  }
}

// A card of many distinct unknown properties took time in the square of
// their number (10^6 did not finish in 300 s): each name was looked for
// in the list of those before it.
TEST(ContactCard, ReadingACardTakesTimeInLineWithItsProperties) {
  // Gives 200000 properties with distinct names and, at every fourth, an EMAIL with a distinct
  // parameter name: 50000 more. Both sorts of name must be collected without a search through the
  // earlier ones.
  constexpr int COUNT = 200000;
  std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Many Things\r\n";
  for (int i = 0; i < COUNT; ++i) {
    text += "X-P" + std::to_string(i) + ":v\r\n";
    if (i % 4 == 0) text += "EMAIL;X-K" + std::to_string(i) + "=1:a" + std::to_string(i) + "@b\r\n";
  }
  text += "END:VCARD\r\n";
  // Started after the text is built, so only the reading is timed.
  auto start = std::chrono::steady_clock::now();
  std::vector<ImportedContact> list = read_back(text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(list.size(), 1u);
  // 200000 property names and 50000 EMAIL parameters make 250000 entries.
  EXPECT_EQ(list[0].skipped.size(), COUNT + COUNT / 4u);
  // 50000 moved entries and a single dropped one: the note lines without room share one change
  // instead of getting one each.
  EXPECT_EQ(list[0].changes.size(), COUNT / 4u + 1) << "each EMAIL moved, the notes dropped";
  // Some seconds even with the sanitizers; the square took hours.
  EXPECT_LT(seconds, 20.0);
}

TEST(ContactCard, NotesWrapAndWhatHasNoRoomIsListed) {
  contacts::FormFields f;
  std::vector<FieldChange> changes;
  std::string long_line = std::string(70, 'a') + " " + std::string(20, 'b');
  // The first line has 70 + 1 + 20 = 91 characters and is broken after its space, which stays at
  // the end of the first piece. Four lines thus become five, and the form holds four.
  fill_notes(f, {long_line, "two", "three", "four"}, changes);
  EXPECT_EQ(f.notes[0], std::string(70, 'a') + " ");
  EXPECT_EQ(f.notes[1], std::string(20, 'b'));
  EXPECT_EQ(f.notes[3], "three");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::dropped);
  EXPECT_EQ(changes[0].original, "four");
  // Read from a card, each line dropped is named with its property.
  std::vector<ImportedContact> read = read_back(
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nNOTE:1\\n2\\n3\\n4\r\nEMAIL:a@example.org\r\n"
      "TEL;TYPE=home:+49 30 1\r\nEND:VCARD\r\n");
  ASSERT_EQ(read.size(), 1u);
  // The four lines of NOTE fill the form, so the lines made from EMAIL and TEL are both dropped.
  ASSERT_EQ(read[0].dropped_notes.size(), 2u);
  EXPECT_EQ(read[0].dropped_notes[0].property + " " + read[0].dropped_notes[0].line,
            "EMAIL Email: a@example.org");
  EXPECT_EQ(read[0].dropped_notes[1].property + " " + read[0].dropped_notes[1].line,
            "TEL Phone (home): +49 30 1");
}

// Where the TEL they describe was no longer there, our X-CORDEXA-PHONE
// fields (which a phone keeps, knowing nothing of them) still won over the
// TELs it had rewritten: its new numbers were lost. Cher's card, its TELs
// changed as another program changes them.
TEST(ContactCard, OurPhoneFieldsGiveWayToTelsAnotherProgramChanged) {
  contacts::FormFields cher;
  // If no contact is named Cher, `cher` stays blank and the ASSERT on the two TEL lines stops the
  // test.
  for (const contacts::FormFields& f : interchange_test::tricky_contacts()) {
    if (f.first_name == "Cher") cher = f;
  }
  std::string card;
  append_contact_vcard(card, cher, "urn:uuid:00000000-0000-5000-8000-000000000000", CAPTIONS);
  // Her first phone is area `12`, no exchange and number `x`, her second 012, 555 and 0100.
  // Neither is a North American number, so the exact parts are also carried by the X-CORDEXA-PHONE
  // fields.
  const std::string tel1 = "TEL;VALUE=text;TYPE=work,voice;PREF=1;X-CORDEXA=PHONE1:(12) -x\r\n";
  const std::string tel2 = "TEL;VALUE=text;TYPE=home,voice;X-CORDEXA=PHONE2:(012) 555-0100\r\n";
  // The replacement below needs both lines present and adjacent: it takes out their joint length
  // from where the first one starts.
  ASSERT_NE(card.find(tel1 + tel2), std::string::npos) << card;
  // An empty part shows as two slashes in a row, so `12//x` has no exchange and `///012` no first
  // phone at all. With the first TEL gone, the mark PHONE2 still keeps the other in second place.
  // With only the marks gone the numbers agree with our fields, and the parts come back as they
  // were.
  struct Case {
    const char* what;
    std::string tels;    // in the place of ours
    const char* phones;  // the six parts, "/" between them
  } cases[] = {
      {"both rewritten",
       "TEL;TYPE=WORK,VOICE:(217) 555-0199\r\nTEL;TYPE=HOME,VOICE:(312) 556-1111\r\n",
       "217/555/0199/312/556/1111"},
      {"the second rewritten", tel1 + "TEL;TYPE=HOME:(312) 556-1111\r\n", "12//x/312/556/1111"},
      {"the first taken out", tel2, "///012/555/0100"},
      {"our marks dropped", "TEL;TYPE=WORK:(12) -x\r\nTEL:(012) 555-0100\r\n",
       "12//x/012/555/0100"},
  };
  for (const Case& c : cases) {
    std::string changed = card;
    // Only the TELs change; the rest of the card, our phone fields included, stays as exported.
    changed.replace(changed.find(tel1), tel1.size() + tel2.size(), c.tels);
    std::vector<ImportedContact> list = read_back(changed);
    ASSERT_EQ(list.size(), 1u);
    const contacts::FormFields& f = list[0].fields;
    EXPECT_EQ(f.phone1_area + "/" + f.phone1_exchange + "/" + f.phone1_number + "/" +
                  f.phone2_area + "/" + f.phone2_exchange + "/" + f.phone2_number,
              c.phones)
        << c.what;
    // No phone may turn up in the notes as well, whichever source won.
    EXPECT_EQ(f.notes, cher.notes) << c.what;
  }
}

}  // namespace
