// A card of a synced folder rewritten from its contact, over cards as
// phones, khard and abook write them (2.1 to 4.0, CR LF, CR CR LF, CR,
// quoted-printable): what we do not map stays byte for byte, and the card
// read back gives the contact's fields exactly.
#include "interchange/sync_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interchange/contact_card.h"
#include "interchange/vcard.h"
#include "tests/interchange/program_run.h"
#include "tests/support/test_support.h"

namespace {

using interchange::RawProperty;

contacts::FormFields fields_of(const std::string& card) {
  std::vector<interchange::Vcard> cards;
  interchange::ParseError error;
  EXPECT_TRUE(interchange::parse_vcards(card, cards, error)) << error.message;
  return cards.empty() ? contacts::FormFields{} : interchange::contact_from_vcard(cards[0]).fields;
}

TEST(SyncCard, ARewriteKeepsWhatIsNotMappedAndReadsBackExactly) {
  const char* fixtures[] = {"abook-export.vcf",  "abook.vcf",        "android.vcf", "ios.vcf",
                            "iphone-crcrlf.vcf", "khard-edited.vcf", "khard.vcf",   "lossy.vcf",
                            "mac-cr.vcf",        "qp-address.vcf"};
  // Edits in the program: one field, every note line, none.
  struct Edit {
    const char* what;
    void (*change)(contacts::FormFields&);
  } edits[] = {
      {"the city", [](contacts::FormFields& f) { f.city = "Capital City"; }},
      {"the notes",
       [](contacts::FormFields& f) {
         f.notes = {"only this", "", "", ""};
       }},
      {"nothing", [](contacts::FormFields&) {}},
  };
  for (const char* fixture : fixtures) {
    const std::string old = test_support::read_file(std::string(FIXTURES_DIR) + "/" + fixture);
    std::vector<RawProperty> before;
    ASSERT_TRUE(interchange::raw_properties(old, before)) << fixture;
    for (const Edit& edit : edits) {
      contacts::FormFields fields = fields_of(old);
      edit.change(fields);
      std::vector<std::string> dropped;
      const std::string card = interchange::rewrite_card(
          old, fields, "urn:uuid:00000000-0000-5000-8000-000000000000", {}, dropped);
      contacts::ContactRecord record;
      contacts::fields_to_record(fields, record);
      EXPECT_TRUE(interchange::card_gives(card, record)) << fixture << ", " << edit.what << "\n"
                                                         << card;
      for (const RawProperty& p : before) {
        if (interchange::mapped_property(p.name) || p.name == "VERSION") continue;
        bool left_out = std::find(dropped.begin(), dropped.end(), p.name) != dropped.end();
        EXPECT_TRUE(left_out || card.find(p.bytes) != std::string::npos)
            << fixture << ", " << edit.what << ": " << p.name << " lost\n"
            << card;
      }
      // Nothing is left out of a card whose note lines were not edited.
      if (edit.change != edits[1].change) {
        EXPECT_EQ(dropped.size(), 0u) << fixture;
      }
    }
  }
}

// A rewrite wrote the note line an EMAIL gave into the NOTE as well when
// that line was the fourth: the reading keeps four lines, so the card read
// back the same with the address in it twice. Each card: its NOTE, and an
// EMAIL whose note line is the fourth, or a fifth with no room (the
// contact holds none then).
TEST(SyncCard, AKeptPropertysNoteLineIsNotWrittenIntoTheNoteAgain) {
  for (const char* note : {"\\n\\nthird line only", "one\\ntwo\\nthree\\nfour"}) {
    const std::string old = std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:x\r\nFN:Cher\r\n") +
                            "N:;Cher;;;\r\nNOTE:" + note +
                            "\r\nEMAIL;TYPE=home:cher@example.org\r\nEND:VCARD\r\n";
    contacts::FormFields fields = fields_of(old);
    fields.key1 = "edited";
    std::vector<std::string> dropped;
    const std::string card = interchange::rewrite_card(old, fields, "x", {}, dropped);
    contacts::ContactRecord record;
    contacts::fields_to_record(fields, record);
    EXPECT_TRUE(interchange::card_gives(card, record)) << card;
    EXPECT_EQ(interchange_test::count(card, "cher@example.org"), 1u) << card;
    EXPECT_TRUE(dropped.empty()) << card;
  }
}

}  // namespace
