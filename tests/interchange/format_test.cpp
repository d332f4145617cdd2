// The pieces under the mapping: CP437 <-> UTF-8, escaping and folding of
// vCard values, the vCard reader's unfolding and its errors, phone
// numbers, the calendar's reminders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/calendar.h"
#include "interchange/phone.h"
#include "interchange/text.h"
#include "interchange/vcard.h"

namespace {

using namespace interchange;

// Each of the 256 codes must survive the trip out and back with no change listed. Codes below 0x20
// are included, so these cannot leave as raw control bytes and need characters of their own in
// UTF-8 that the way back recognises.
TEST(InterchangeText, EveryCp437ByteComesBackFromItsUtf8) {
  for (int code = 0; code < 256; ++code) {
    // Built from a count and a character, so that code 0 gives a string of one NUL byte; made from
    // a C string it would be empty and test nothing.
    std::string byte(1, static_cast<char>(code));
    std::vector<FieldChange> changes;
    std::string utf8 = cp437_to_utf8(byte);
    EXPECT_EQ(utf8_to_cp437(utf8, "f", changes), byte) << "code " << code;
    EXPECT_TRUE(changes.empty()) << "code " << code;
    // Read as unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed char
    // and fail the comparison.
    for (unsigned char c : utf8) EXPECT_TRUE(c >= 0x20) << "a control character out, code " << code;
  }
}

TEST(InterchangeText, CharactersWithoutCp437FormAreTransliteratedOrReplacedAndSaidSo) {
  // Some literals are split because a hex escape takes in every hex digit after it: \xB3 followed
  // directly by d would be read as one longer escape. The second row changes two letters, L and z,
  // while its middle one has a CP437 form (0xA2), yet it expects a single entry: changes of one
  // kind in one value are listed once.
  struct Row {
    std::string utf8;
    std::string cp437;
    std::vector<ChangeKind> kinds;
  } rows[] = {
      {"caf\xC3\xA9", "caf\x82", {}},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "L\xA2"
       "dz",
       {ChangeKind::transliterated}},
      {"5 \xE2\x82\xAC", "5 EUR", {ChangeKind::transliterated}},
      {"\xE6\xBC\xA2", "?", {ChangeKind::replaced}},
      {"a\tb", "a b", {ChangeKind::transliterated}},
      {"bad \xFF byte", "bad ? byte", {ChangeKind::replaced}},
  };
  for (const Row& row : rows) {
    std::vector<FieldChange> changes;
    EXPECT_EQ(utf8_to_cp437(row.utf8, "city", changes), row.cp437) << row.utf8;
    ASSERT_EQ(changes.size(), row.kinds.size()) << row.utf8;
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].kind, row.kinds[i]) << row.utf8;
      // The entry keeps the whole value as it came, not just the character that had no CP437 form.
      EXPECT_EQ(changes[i].original, row.utf8);
    }
  }
}

// The state holds two characters, so Illinois is stored as "Il" and listed as cut; Springfield
// fits its field and adds nothing to the list. The change goes by the field's plain name, while
// the vCard property for a field is upper case with hyphens after the X-CORDEXA- prefix.
TEST(InterchangeText, ALongValueIsCutToItsFieldAndListed) {
  contacts::FormFields f;
  std::vector<FieldChange> changes;
  put_field(f, STATE, "Illinois", changes);
  put_field(f, CITY, "Springfield", changes);
  EXPECT_EQ(f.state, "Il");
  EXPECT_EQ(f.city, "Springfield");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].field, "state");
  EXPECT_EQ(changes[0].kind, ChangeKind::cut);
  EXPECT_EQ(field_property(PHONE1_AREA), "X-CORDEXA-PHONE1-AREA");
}

TEST(VcardText, EscapingAndBack) {
  struct Row {
    std::string text, escaped;
  } rows[] = {
      {"plain", "plain"},
      {"a,b;c\\d", "a\\,b\\;c\\\\d"},
      {"two\nlines", "two\\nlines"},
      {"  blanks  ", "  blanks  "},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(escape_value(row.text), row.escaped) << row.text;
    EXPECT_EQ(unescape_value(row.escaped), row.text) << row.text;
  }
  // Reading accepts more than the table above has writing produce: a capital \N is a line break
  // too, and a backslash before a colon is simply dropped.
  EXPECT_EQ(unescape_value("x\\Ny\\:z"), "x\ny:z");
  // The split must come before the unescaping, or the semicolon inside "John;Jr" would count as a
  // separator. The empty third component stays in the list, because components are known by their
  // position.
  EXPECT_EQ(split_components("Doe;John\\;Jr;;Dr\\,"),
            (std::vector<std::string>{"Doe", "John;Jr", "", "Dr,"}));
  // A parameter value has its own escapes, not the backslash ones: inside the quotes, a double
  // quote becomes ^' and a caret becomes ^^.
  EXPECT_EQ(quote_param("Key #1"), "\"Key #1\"");
  EXPECT_EQ(quote_param("say \"hi\"^"), "\"say ^'hi^'^^\"");
}

TEST(VcardText, FoldsAt75OctetsNeverInsideACharacterAndUnfoldsBack) {
  // "NOTE:" takes 5 octets of the first line. The 70 x's therefore make exactly 75, the longest
  // line that needs no fold, while 200 a's need at least three lines, as each continuation also
  // spends an octet on its leading blank.
  struct Row {
    std::string value;
  } rows[] = {
      {std::string(200, 'a')},
      {std::string(72, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9"},  // a 2-byte character across 75
      {std::string(73, 'b') + "\xE2\x94\x80" + std::string(80, 'c')},
      {std::string(70, 'x')},
  };
  for (const Row& row : rows) {
    std::string out;
    append_content_line(out, "NOTE", row.value);
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find("\r\n", start);
      // Has to stop the test here: with no line end found, end + 2 would wrap round to 1 and the
      // loop would start over from there.
      ASSERT_NE(end, std::string::npos);
      std::string line = out.substr(start, end - start);
      EXPECT_LE(line.size(), 75u) << row.value;
      if (!line.empty()) {
        // The first line's text starts at index 0, a continuation's at index 1, after the blank. A
        // byte of the form 10xxxxxx there is the inside of a UTF-8 character, which means the fold
        // split it.
        EXPECT_NE(static_cast<unsigned char>(line[start == 0 ? 0 : 1]) & 0xC0, 0x80)
            << "a line begins inside a character: " << row.value;
      }
      start = end + 2;
    }
    std::vector<Vcard> cards;
    ParseError error;
    ASSERT_TRUE(parse_vcards("BEGIN:VCARD\r\n" + out + "END:VCARD\r\n", cards, error))
        << error.message;
    EXPECT_EQ(cards[0].properties[0].value, row.value);
  }
}

TEST(VcardReader, ParametersGroupsAndTheOldEncodings) {
  // The bare WORK and VOICE of version 2.1 must be found as TYPE values, whatever their case. The
  // = that ends the NOTE line is a soft break, so the next line joins on without a leading blank,
  // and E9 in ISO-8859-1 becomes C3 A9. The colon inside the quoted caption must not end the
  // parameters.
  std::string text =
      "BEGIN:VCARD\nVERSION:2.1\n"
      "item1.TEL;WORK;VOICE:+1 212 555 0199\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:caf=E9 =\nsoft break\n"
      "X-CORDEXA-KEY1;X-CAPTION=\"Key: ^'one^'\";type=a,B:v\n"
      "END:VCARD\n";
  std::vector<Vcard> cards;
  ParseError error;
  ASSERT_TRUE(parse_vcards(text, cards, error)) << error.message;
  // BEGIN, VERSION and END are not among the properties; the version is kept on the card itself.
  ASSERT_EQ(cards[0].properties.size(), 3u);
  const VcardProperty& tel = cards[0].properties[0];
  EXPECT_EQ(tel.group, "item1");
  EXPECT_TRUE(has_param_value(tel, "TYPE", "voice"));
  EXPECT_TRUE(has_param_value(tel, "TYPE", "WORK"));
  EXPECT_EQ(cards[0].properties[1].value, "caf\xC3\xA9 soft break");
  const VcardProperty& key = cards[0].properties[2];
  EXPECT_EQ(param_value(key, "X-CAPTION"), "Key: \"one\"");
  EXPECT_TRUE(has_param_value(key, "TYPE", "b"));
  EXPECT_EQ(cards[0].version, "2.1");
}

// iPhones end lines in CR CR LF, which was refused with a message whose
// CR sent the cursor back over it; old Macs end them in CR alone.
TEST(VcardReader, EveryLineEndGivesTheSameCardAndLines) {
  for (std::string end : {"\n", "\r\n", "\r\r\n", "\r"}) {
    std::string text = "BEGIN:VCARD" + end + "VERSION:3.0" + end + "NOTE:one" + end + " two" + end +
                       end + "FN:x" + end + "END:VCARD" + end;
    std::vector<Vcard> cards;
    ParseError error;
    ASSERT_TRUE(parse_vcards(text, cards, error)) << printable(end) << ": " << error.message;
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].properties.size(), 2u);
    EXPECT_EQ(cards[0].properties[0].value, "onetwo");
    EXPECT_EQ(cards[0].properties[1].line, 6) << printable(end);
  }
  // Where lines end in LF, a CR elsewhere is part of the value.
  std::vector<Vcard> cards;
  ParseError error;
  ASSERT_TRUE(parse_vcards("BEGIN:VCARD\nNOTE:a\rb\r\nEND:VCARD\n", cards, error)) << error.message;
  EXPECT_EQ(cards[0].properties[0].value, "a\rb");
}

// A message named the card's own text raw: an ESC ] 0; in it set the
// terminal's window title.
TEST(VcardReader, TheCardsTextInAMessageIsPrintable) {
  // Tab, CR and LF get their short names and other control characters \x with two digits, while
  // sound UTF-8 such as C3 A9 passes unchanged. C2 9B is one character, U+009B, and is shown by
  // its code as \x9B; FF begins no character and is shown as the byte it is.
  struct Row {
    std::string text, shown;
  } rows[] = {
      {"plain", "plain"},
      {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"a\tb\r\n", "a\\tb\\r\\n"},
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \\x7F"},
      {"\xC2\x9B"
       "2J",
       "\\x9B"
       "2J"},  // C1 CSI
      {"bad \xFF", "bad \\xFF"},
  };
  for (const Row& row : rows) EXPECT_EQ(printable(row.text), row.shown) << row.shown;
  std::vector<Vcard> cards;
  ParseError error;
  EXPECT_FALSE(parse_vcards("BEGIN:VCARD\nEND:\x1B]0;x\x07\n", cards, error));
  EXPECT_EQ(error.message.find('\x1B'), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("\\x1B]0;x\\x07"), std::string::npos) << error.message;
}

TEST(VcardReader, MalformedInputIsAnErrorAtItsLine) {
  struct Row {
    std::string text;
    int line;
  } rows[] = {
      {"BEGIN:VCARD\r\nFN:a\r\nthis is no content line\r\nEND:VCARD\r\n", 3},
      {"FN:outside\r\n", 1},
      {"BEGIN:VCARD\r\nFN:a\r\n\r\n", 1},
      {"BEGIN:VCARD\r\nBEGIN:VCARD\r\n", 2},
      {"BEGIN:VCARD\r\nVERSION:5.0\r\nEND:VCARD\r\n", 2},
      {"BEGIN:VCARD\r\nFN:ok\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:\xC3(\r\nEND:VCARD\r\n", 5},
      {"BEGIN:VCARD\r\nFN;X=\"a:b:c\r\nEND:VCARD\r\n", 2},
      {"BEGIN:VCALENDAR\r\n", 1},
      {"BEGIN:VCARD\r\nNOTE;ENCODING=QUOTED-PRINTABLE:=C3=28\r\nEND:VCARD\r\n", 2},
      {"BEGIN:VCARD\r\nEND:VCARD \r\n", 2},
  };
  for (const Row& row : rows) {
    std::vector<Vcard> cards;
    ParseError error;
    EXPECT_FALSE(parse_vcards(row.text, cards, error)) << row.text;
    EXPECT_EQ(error.line, row.line) << row.text << " -> " << error.message;
    EXPECT_FALSE(error.message.empty());
    // The check, which copies no values, finds the same fault.
    ParseError checked;
    EXPECT_FALSE(check_vcards(
        row.text, [](const Vcard&) {}, checked))
        << row.text;
    EXPECT_EQ(checked.line, error.line) << row.text;
    EXPECT_EQ(checked.message, error.message) << row.text;
  }
}

TEST(VcardReader, TheCheckKeepsTheCardsAndTheirUidsButNoOtherValue) {
  std::string text =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:x\r\nitem1.TEL;TYPE=work:1\r\nFN:A\r\n"
      " B\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:C\r\nEND:VCARD\r\n";
  std::vector<Vcard> parsed, checked;
  ParseError error;
  ASSERT_TRUE(parse_vcards(text, parsed, error)) << error.message;
  ASSERT_TRUE(check_vcards(
      text, [&](const Vcard& card) { checked.push_back(card); }, error));
  ASSERT_EQ(checked.size(), parsed.size());
  for (size_t k = 0; k < parsed.size(); ++k) {
    EXPECT_EQ(checked[k].line, parsed[k].line);
    EXPECT_EQ(checked[k].version, parsed[k].version);
    ASSERT_EQ(checked[k].properties.size(), parsed[k].properties.size());
    for (size_t n = 0; n < parsed[k].properties.size(); ++n) {
      const VcardProperty &a = parsed[k].properties[n], &b = checked[k].properties[n];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.group, a.group);
      EXPECT_EQ(b.params, a.params);
      EXPECT_EQ(b.line, a.line);
      // Only a UID's value has to match, as the check keeps no other; names, groups, parameters
      // and lines must agree for every property.
      if (a.name == "UID") {
        EXPECT_EQ(b.value, a.value);
      }
    }
  }
}

TEST(Phone, NorthAmericanFormsGoIntoThreePartsOthersDoNot) {
  // Punctuation and a leading 1 or +1 are dropped, and seven digits leave the area empty. An area
  // or exchange beginning with 0 or 1 is refused, which is how 0612345678, ten digits long, is
  // told from a North American number. An extension is refused too, having no part to go into.
  struct Row {
    std::string text;
    bool parsed;
    PhoneParts parts;
  } rows[] = {
      {"+1 212 555 0199", true, {"212", "555", "0199"}},
      {"(212) 555-0199", true, {"212", "555", "0199"}},
      {"212.555.0199", true, {"212", "555", "0199"}},
      {"1-212-555-0199", true, {"212", "555", "0199"}},
      {"+1 (408) 555-0112", true, {"408", "555", "0112"}},
      {"tel:+1-646-555-0134", true, {"646", "555", "0134"}},
      {"2125550199", true, {"212", "555", "0199"}},
      {"555-0199", true, {"", "555", "0199"}},
      {"+44 20 7946 0958", false, {}},
      {"+49 30 1234567", false, {}},
      {"030 1234567", false, {}},
      {"0612345678", false, {}},
      {"(212) 555-0199 x12", false, {}},
      {"+12125550199", true, {"212", "555", "0199"}},
      {"+1 112 555 0199", false, {}},
      {"212 155 0199", false, {}},
      {"", false, {}},
  };
  for (const Row& row : rows) {
    PhoneParts parts;
    EXPECT_EQ(parse_phone(row.text, parts), row.parsed) << row.text;
    if (row.parsed) {
      EXPECT_EQ(parts, row.parts) << row.text;
    }
  }
  EXPECT_EQ(phone_text({"212", "555", "0199"}), "(212) 555-0199");
  EXPECT_EQ(phone_text({"", "555", "0199"}), "555-0199");
  // Parts that are empty leave out their punctuation as well, and an incomplete area is still
  // shown.
  EXPECT_EQ(phone_text({"21", "", ""}), "(21)");
  EXPECT_EQ(phone_text({"", "", ""}), "");
}

// The reminders share one event built once: a contact must see none of
// the one before it, and DESCRIPTION, dropped for a contact with nothing
// to say, comes back in its place after SUMMARY.
// Days in a month are counted without libical: leap years by the
// Gregorian rule, for stored dates (their years in the window) and for
// start dates as a user gives them.
TEST(CalendarReminders, ADateIsRealOnlyWithinItsMonth) {
  // 02/29/00 is real only if 00 means 2000, as 1900 was no leap year; 2100 and 1900 fail by the
  // century rule, and 2000 passes because 400 divides it.
  struct Case {
    const char* text;
    bool stored;  // a Next Date as stored, else a start date
    bool real;
  } cases[] = {
      {"02/29/00", true, true},     {"02/29/68", true, true},     {"02/29/99", true, false},
      {"04/31/88", true, false},    {"12/31/88", true, true},     {"13/01/88", true, false},
      {"2000-02-29", false, true},  {"2100-02-29", false, false}, {"02/29/1996", false, true},
      {"02/29/1900", false, false}, {"2024-06-31", false, false}, {"2024-01-31", false, true},
  };
  for (const Case& c : cases) {
    CalendarDate date;
    EXPECT_EQ(c.stored ? real_date(c.text, date) : read_start_date(c.text, date), c.real) << c.text;
  }
}

TEST(CalendarReminders, EachEventHoldsOnlyItsOwnContact) {
  contacts::FormFields with_phone, bare, with_activity;
  with_phone.first_name = "Ann";
  with_phone.phone1_area = "212";
  with_phone.phone1_exchange = "555";
  with_phone.phone1_number = "0101";
  with_phone.next_date = "01/02/27";
  bare.first_name = "Bob";
  bare.next_date = "02/03/27";
  with_activity.first_name = "Cy";
  with_activity.activity = "Golf";
  with_activity.next_date = "03/04/27";
  std::string out;
  // One stream serves the head and all the reminders, so whatever a reminder leaves in it is there
  // for the next. The order of the contacts matters: Bob, who has neither phone nor activity,
  // follows Ann, who has a phone, and Cy follows Bob to bring the description back.
  CalendarStream stream;
  stream.span.all = true;
  append_calendar_head(out, stream);
  append_reminder(out, stream, with_phone, "urn:uuid:a");
  append_reminder(out, stream, bare, "urn:uuid:b");
  append_reminder(out, stream, with_activity, "urn:uuid:c");
  append_calendar_tail(out);

  std::vector<std::string> events;
  for (size_t at = 0; (at = out.find("BEGIN:VEVENT", at)) != std::string::npos;) {
    size_t end = out.find("END:VEVENT", at);
    events.push_back(out.substr(at, end - at));
    // Going on from the end of this event makes the next search find the following one.
    at = end;
  }
  ASSERT_EQ(events.size(), 3u) << out;
  EXPECT_NE(events[0].find("DESCRIPTION:Phone: (212) 555-0101"), std::string::npos) << events[0];
  // The first DESCRIPTION in Bob's event must be the one that gives his name. Had Ann's phone text
  // stayed ahead of it, the left search would stop there and the positions would differ.
  EXPECT_EQ(events[1].find("DESCRIPTION:"), events[1].find("DESCRIPTION:Bob")) << events[1];
  EXPECT_EQ(events[1].find("Phone"), std::string::npos) << events[1];
  // The event's UID is the contact's without urn:uuid:, plus a suffix for the date it reminds of.
  EXPECT_NE(events[1].find("UID:b-next-date"), std::string::npos) << events[1];
  EXPECT_NE(events[1].find("DTSTART;VALUE=DATE:20270203"), std::string::npos) << events[1];
  const std::string& c = events[2];
  EXPECT_EQ(c.find("Phone"), std::string::npos) << c;
  size_t summary = c.find("SUMMARY:Cy"), details = c.find("DESCRIPTION:Activity: Golf");
  size_t transp = c.find("TRANSP:"), alarm = c.find("BEGIN:VALARM");
  ASSERT_NE(details, std::string::npos) << c;
  // A search that finds nothing gives npos, the largest size_t, so a missing SUMMARY or TRANSP
  // fails this chain as well as a wrong order does.
  EXPECT_TRUE(summary < details && details < transp && transp < alarm) << c;
  EXPECT_TRUE(out.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
}

}  // namespace
