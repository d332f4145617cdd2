// One contact as a vCard and back; vCards as other programs write them.
#include <gtest/gtest.h>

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

const KeyCaptions CAPTIONS = {"Key #1", "Club"};

std::vector<ImportedContact> read_back(const std::string& text) {
  std::vector<Vcard> cards;
  ParseError error;
  EXPECT_TRUE(parse_vcards(text, cards, error)) << error.line << ": " << error.message;
  std::vector<ImportedContact> out;
  for (const Vcard& card : cards) out.push_back(contact_from_vcard(card));
  return out;
}

void expect_same(const contacts::FormFields& a, const contacts::FormFields& b, int row) {
  for (int n = 1; n <= contacts::FIELD_COUNT; ++n) {
    EXPECT_EQ(contacts::field_text(a, n), contacts::field_text(b, n))
        << "contact " << row << ", field " << FIELD_NAMES[n - 1];
  }
}

TEST(ContactCard, TheSampleContactAsAVcard) {
  std::string out;
  append_contact_vcard(out, contacts_test::sample_contact(), "urn:uuid:x", CAPTIONS);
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

TEST(ContactCard, EveryTrickyContactComesBackExactlyFromVcardAndCsv) {
  std::vector<contacts::FormFields> list = interchange_test::tricky_contacts();
  std::string cards;
  std::string csv;
  append_csv_header(csv);
  for (const contacts::FormFields& f : list) {
    append_contact_vcard(cards, f, contact_uid(f, 0), CAPTIONS);
    append_csv_row(csv, f);
  }
  std::vector<ImportedContact> from_cards = read_back(cards);
  std::vector<ImportedContact> from_csv;
  ParseError error;
  ASSERT_TRUE(parse_csv(csv, from_csv, error)) << error.line << ": " << error.message;
  ASSERT_EQ(from_cards.size(), list.size());
  ASSERT_EQ(from_csv.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    expect_same(from_cards[i].fields, list[i], static_cast<int>(i));
    expect_same(from_csv[i].fields, list[i], static_cast<int>(i));
    EXPECT_TRUE(from_cards[i].changes.empty())
        << i << ": " << describe_change(from_cards[i].changes[0]);
    EXPECT_TRUE(from_csv[i].changes.empty()) << i;
    EXPECT_TRUE(from_cards[i].skipped.empty()) << i;
  }
}

TEST(ContactCard, TheUidIsStableWhileTheContactIsUnchangedAndTellsTwinsApart) {
  contacts::FormFields a = contacts_test::sample_contact();
  std::string uid = contact_uid(a, 0);
  EXPECT_EQ(uid.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(uid.size(), 9u + 36u);
  EXPECT_EQ(uid[9 + 14], '5') << "a name-based (version 5) UUID";
  EXPECT_EQ(contact_uid(a, 0), uid);
  EXPECT_NE(contact_uid(a, 1), uid);
  contacts::FormFields b = a;
  b.notes[0] += "!";
  EXPECT_NE(contact_uid(b, 0), uid);
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  EXPECT_EQ(c.fields.phone1_area + c.fields.phone1_exchange + c.fields.phone1_number, "4155550123");
  EXPECT_EQ(c.fields.phone2_area + c.fields.phone2_exchange + c.fields.phone2_number, "");
  EXPECT_EQ(c.fields.notes[0], "Likes tea");
  EXPECT_EQ(c.fields.notes[1], "Email (work): jane@example.org");
  EXPECT_EQ(c.fields.notes[2], "Phone (work): +49 30 1234567");
  EXPECT_EQ(c.fields.last_date, contacts::CLEARED_DATE);
  EXPECT_TRUE(has_change(c, "middle_initial", ChangeKind::cut));
  EXPECT_TRUE(has_change(c, "TEL", ChangeKind::moved));
}

TEST(ContactCard, AbooksExport) {
  std::vector<ImportedContact> list = read_back(fixture("abook.vcf"));
  ASSERT_EQ(list.size(), 1u);
  const contacts::FormFields& f = list[0].fields;
  EXPECT_EQ(f.first_name, "Ren\x82");
  EXPECT_EQ(f.last_name, "M\x81ller");
  EXPECT_EQ(f.address1,
            "Hauptstra\xE1"
            "e 5");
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
  EXPECT_EQ(f.notes[0], "Plants trees");
  EXPECT_EQ(f.notes[1], "in orchards");
  EXPECT_EQ(f.notes[2], "Email (INTERNET,WORK): johnny@example.com");
}

TEST(ContactCard, NotesWrapAndWhatHasNoRoomIsListed) {
  contacts::FormFields f;
  std::vector<FieldChange> changes;
  std::string long_line = std::string(70, 'a') + " " + std::string(20, 'b');
  fill_notes(f, {long_line, "two", "three", "four"}, changes);
  EXPECT_EQ(f.notes[0], std::string(70, 'a') + " ");
  EXPECT_EQ(f.notes[1], std::string(20, 'b'));
  EXPECT_EQ(f.notes[3], "three");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::dropped);
  EXPECT_EQ(changes[0].original, "four");
}

}  // namespace
