#include "contacts/record_display.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/entry_form.h"
#include "contacts/field_editor.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "engine/index_file.h"
#include "help/help.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/furniture.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "tests/contacts/database_check.h"
#include "tests/contacts/key_script.h"
#include "tests/support/screen_session.h"

namespace contacts {
namespace {

namespace keys = platform::keys;
using contacts_test::ch;
using contacts_test::ctrl;
using contacts_test::Keys;
using contacts_test::operator+;
using contacts_test::typed;
using platform::BiosKey;
using test_support::ProgramEnded;
using test_support::screen_text;

// --- One key per wait, and what each wait showed -----------------------------
// Every decisive key of the display is read after a flush, so keys are given
// one at a time, when a wait finds the keyboard empty. At each wait the test
// notes what the user saw:
//   - the last name of the contact on the record form, while the display
//     waits for a command key;
//   - "{first line}" of the newest pop-up (the order list, a message, a
//     question), once while it stays;
//   - nothing while a search code, a date or the edit form is typed.
struct Waits {
  std::deque<BiosKey> keys;
  std::vector<std::string> seen;
  std::vector<test_support::ScreenImage> screens;
};
Waits waits;

std::string trimmed(std::string text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The first line with text inside the console window (the newest pop-up).
std::string popup_first_line() {
  int width = screen::window_max.column - screen::window_min.column + 1;
  for (int row = screen::window_min.row; row <= screen::window_max.row; ++row) {
    std::string line = trimmed(screen_text(screen::window_min.column + 1, row + 1, width));
    if (!line.empty()) return "{" + line + "}";
  }
  return "{}";
}

std::string what_is_seen() {
  if (help::HelpContext == 7 || help::HelpContext == 8) return "";
  if (screen::popup_depth() > 0) return popup_first_line();
  if (edit_mode) return "";
  return trimmed(screen_text(57, 8, 20));
}

void give_next_key() {
  waits.screens.push_back(test_support::current_screen());
  std::string seen = what_is_seen();
  // A pop-up is noted once while it stays (the list while the bar moves, a
  // question asked again); a contact at every wait.
  bool same_popup = seen.starts_with("{") && !waits.seen.empty() && waits.seen.back() == seen;
  if (!seen.empty() && !same_popup) waits.seen.push_back(seen);
  if (waits.keys.empty()) return;
  platform::script_keys({waits.keys.front()});
  waits.keys.pop_front();
}

// --- Keys ---------------------------------------------------------------------
Keys times(BiosKey key, int n) {
  return Keys(static_cast<size_t>(n), key);
}
// Moves the order list's bar from `from` to `order` and takes it.
Keys choose(int order, int from = 1) {
  return times(keys::DOWN, order - from) + Keys{keys::ENTER};
}
// From the last date, where the edit form starts, to the last name: up to
// the telephone, PgUp to the title, on to field 4.
Keys to_last_name() {
  return Keys{keys::UP, keys::PGUP, keys::TAB, keys::TAB, keys::TAB};
}

// --- The fixture database --------------------------------------------------------
struct Contact {
  std::string last, first, activity, zip, last_date, next_date, key1;
};
// Record numbers 1-5 in this order. By name: 007, Adams, Baker, Carter,
// baker (lower case sorts after capitals). By last date: baker 871224,
// Baker 880215, Adams 880301, 007 880302, Carter 880512.
const Contact FIXTURE[] = {
    {"Carter", "Ann", "Golf", "62704", "05/12/88", "06/01/88", "K1c"},
    {"Adams", "Bob", "Chess", "1000100001", "03/01/88", "  /  /  ", "Alpha"},
    {"Baker", "Cy", "Bowling", "30303", "02/15/88", "07/07/88", "beta"},
    {"baker", "Dee", "golf", "90210", "12/24/87", "03/02/88", "Alpha"},
    {"007", "James", "Spy", "00007", "03/02/88", "01/01/89", ""},
};

int32_t store(const Contact& c) {
  clear_form();
  form_fields.last_name = c.last;
  form_fields.first_name = c.first;
  form_fields.activity = c.activity;
  form_fields.zip_code = c.zip;
  form_fields.last_date = c.last_date;
  form_fields.next_date = c.next_date;
  form_fields.key1 = c.key1;
  form_to_record();
  return main_database().add_contact(record_buffer);
}

FormFields stored(int32_t n) {
  ContactRecord record;
  engine::read_record(main_database().data_file(), n, &record);
  return record_to_fields(record);
}

bool in_use(int32_t n) {
  ContactRecord record;
  engine::read_record(main_database().data_file(), n, &record);
  return engine::record_in_use(&record);
}

// Removes contact n as the display would (by its keys).
void remove_stored(int32_t n) {
  form_fields = stored(n);
  save_old_keys();
  main_database().remove_contact(n, old_keys);
}

using Seen = std::vector<std::string>;

struct BrowseCase {
  const char* name;
  Keys keys;
  Seen seen;
};

class RecordDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::start_screen_session();
    screen::key1_label = "   Key #1";
    screen::key2_label = "   Key #2";
    init_field_editor();
    engine::engine_init();
    open_database(nullptr);
    screen::main_frame();
    edit_mode = false;
    browse_active = false;
    display_order = 0;
    search_mode = false;
    help::HelpContext = 3;
  }
  void TearDown() override {
    platform::set_script_refill(nullptr);
    close_database();
    screen::init_popups();
  }

  void add_fixture() {
    for (const Contact& c : FIXTURE) store(c);
  }

  // Runs File / Display (or Search) on the keys, which must all be taken;
  // returns what the waits showed.
  std::vector<std::string> run(bool search, const Keys& k) {
    waits = Waits{};
    waits.keys.assign(k.begin(), k.end());
    platform::set_script_refill(give_next_key);
    search_mode = search;
    display_records();
    EXPECT_TRUE(waits.keys.empty()) << waits.keys.size() << " keys left";
    EXPECT_EQ(screen::popup_depth(), 0);
    EXPECT_FALSE(browse_active);
    EXPECT_FALSE(edit_mode);
    EXPECT_EQ(help::HelpContext, 3);
    return waits.seen;
  }

  // Each case from a first display (the list offering As Input).
  template <size_t N>
  void run_cases(bool search, const BrowseCase (&cases)[N]) {
    for (const BrowseCase& c : cases) {
      display_order = 0;
      EXPECT_EQ(run(search, c.keys), c.seen) << c.name;
    }
  }

  test_support::ScratchDirectory dir;
};

constexpr const char* LIST = "{As Input}";
constexpr const char* END_OF_FILE = "{End of File!}";
constexpr const char* TOP_OF_FILE = "{Top of File!}";

TEST_F(RecordDisplayTest, StepsWrapInEachOrder) {
  add_fixture();
  const BrowseCase cases[] = {
      {"as input: End of File and Top of File windows",
       choose(1) + times(keys::F6, 5) + Keys{keys::ENTER, keys::F5, keys::ENTER, keys::F10},
       {LIST, "Carter", "Adams", "Baker", "baker", "007", END_OF_FILE, "Carter", TOP_OF_FILE,
        "007"}},
      {"by name: silent wrap both ways",
       choose(2) + times(keys::F6, 5) + Keys{keys::F5, keys::F5, keys::ESC},
       {LIST, "007", "Adams", "Baker", "Carter", "baker", "007", "baker", "Carter"}},
      {"by last date",
       choose(5) + times(keys::F6, 5) + Keys{keys::F10},
       {LIST, "baker", "Baker", "Adams", "007", "Carter", "baker"}},
      {"by key 1: duplicates by record number, the empty key first",
       choose(7) + times(keys::F6, 5) + Keys{keys::F10},
       {LIST, "007", "Adams", "baker", "Carter", "Baker", "007"}},
      {"other keys are ignored",
       choose(2) + Keys{ch('x'), keys::ENTER, keys::F2, keys::F7, keys::F6, keys::F10},
       {LIST, "007", "007", "007", "007", "007", "Adams"}},
  };
  run_cases(false, cases);
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, FreeRecordsArePassedOverInTheInputOrder) {
  add_fixture();
  remove_stored(3);
  remove_stored(4);
  Keys k = choose(1) + Keys{keys::F6,    keys::F6, keys::F6, keys::ENTER, keys::F5,
                            keys::ENTER, keys::F5, keys::F5, keys::F10};
  EXPECT_EQ(run(false, k), (Seen{LIST, "Carter", "Adams", "007", END_OF_FILE, "Carter", TOP_OF_FILE,
                                 "007", "Adams", "Carter"}));
}

TEST_F(RecordDisplayTest, WindowsReadAsTheUserSeesThem) {
  add_fixture();
  run(false, choose(1) + times(keys::F6, 5) + Keys{keys::ENTER, keys::F5, keys::ENTER, keys::F10});
  // Wait 6 is the End of File window, wait 8 the Top of File window.
  auto text = [](size_t wait, int row) {
    std::string line;
    for (int column = 13; column <= 31; ++column) {
      line += static_cast<char>(
          waits.screens.at(wait)[((row - 1) * platform::SCREEN_COLUMNS + column - 1) * 2]);
    }
    return line;
  };
  EXPECT_EQ(text(6, 13), std::string(19, ' '));
  EXPECT_EQ(text(6, 14), "   End of File!    ");
  EXPECT_EQ(text(6, 15), "  Wrapping to Top. ");
  EXPECT_EQ(text(6, 16), "  Press any key... ");
  EXPECT_EQ(text(8, 14), "   Top of File!    ");
  EXPECT_EQ(text(8, 15), "  Wrapping to End. ");
  EXPECT_EQ(waits.screens[6][((14 - 1) * 80 + 15) * 2 + 1], 0x0E) << "the first line in yellow";
  EXPECT_EQ(waits.screens[6][((15 - 1) * 80 + 15) * 2 + 1], 0x07);
}

TEST_F(RecordDisplayTest, TheNextDisplayOffersTheLastOrder) {
  add_fixture();
  auto marked_row = [](size_t wait) {
    int marked = 0;
    for (int row = 6; row <= 13; ++row) {
      if (waits.screens.at(wait)[((row - 1) * 80 + 33) * 2 + 1] == 0x70) marked = row - 5;
    }
    return marked;
  };
  run(false, choose(4) + Keys{keys::F10});
  EXPECT_EQ(marked_row(0), 1) << "the first display offers As Input";
  EXPECT_EQ(display_order, 4);
  run(true, Keys{keys::ESC});
  EXPECT_EQ(marked_row(0), 4) << "the search offers By Zip Code";
  EXPECT_EQ(display_order, 0) << "Esc at the list";
  EXPECT_EQ(run(false, Keys{keys::ESC}), (Seen{LIST}));
  EXPECT_EQ(marked_row(0), 1) << "after Esc the list offers As Input again";
}

TEST_F(RecordDisplayTest, BannersOfEveryOrder) {
  const struct {
    int order;
    std::string display, search;
    int column;
  } cases[] = {
      {1, "< DISPLAY AS INPUT >", "< SEARCH AS INPUT >", 30},
      {2, "< DISPLAY BY NAME >", "< SEARCH BY NAME >", 31},
      {3, "< DISPLAY BY ACTIVITY >", "< SEARCH BY ACTIVITY >", 29},
      {4, "< DISPLAY BY ZIP CODE >", "< SEARCH BY ZIP CODE >", 29},
      {5, "< DISPLAY BY LAST DATE >", "< SEARCH BY LAST DATE >", 28},
      {6, "< DISPLAY BY NEXT DATE >", "< SEARCH BY NEXT DATE >", 28},
      {7, "< DISPLAY BY KEY #1 >", "< SEARCH BY KEY #1 >", 30},
      {8, "< DISPLAY BY KEY #2 >", "< SEARCH BY KEY #2 >", 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_banner_text(c.order), c.display);
    EXPECT_EQ(search_banner_text(c.order), c.search);
    screen::erase_banner();
    display_banner(c.order);
    EXPECT_EQ(screen_text(c.column, 6, static_cast<int>(c.display.size())), c.display);
    screen::erase_banner();
    search_banner(c.order);
    EXPECT_EQ(screen_text(c.column, 6, static_cast<int>(c.search.size())), c.search);
    EXPECT_EQ(screen_text(c.column - 1, 6, 1), "\xCD") << c.order;
  }
  // Captions: leading blanks go (a single blank goes too), a-z in capitals,
  // the banner cut to 40 characters and centred on its length.
  const struct {
    std::string label, banner;
    int column;
  } captions[] = {
      {"  region", "< DISPLAY BY REGION >", 30},
      {"x", "< DISPLAY BY X >", 32},
      {" ", "< DISPLAY BY  >", 33},
      {"         ", "< DISPLAY BY   >", 32},
      {"Zone 9b\x82", "< DISPLAY BY ZONE 9B\x82 >", 29},
      {"ABCDEFGHIJKLMNOPQRST", "< DISPLAY BY ABCDEFGHIJ >", 28},
  };
  for (const auto& c : captions) {
    screen::key2_label = c.label;
    EXPECT_EQ(display_banner_text(8), c.banner) << '"' << c.label << '"';
    screen::erase_banner();
    display_banner(8);
    EXPECT_EQ(screen_text(c.column, 6, static_cast<int>(c.banner.size())), c.banner);
  }
  screen::key1_label = "A very long caption, longer than forty characters";
  EXPECT_EQ(search_banner_text(7), "< SEARCH BY A VERY LON >");
}

TEST_F(RecordDisplayTest, TheBannerStaysWhileBrowsingAndGoesAtTheEnd) {
  add_fixture();
  run(true, choose(7) + typed("beta") + Keys{keys::ENTER, keys::F10});
  std::string banner = "< SEARCH BY KEY #1 >";
  bool found = false;
  for (const auto& image : waits.screens) {
    std::string row;
    for (int column = 30; column < 30 + 20; ++column)
      row += static_cast<char>(image[(5 * 80 + column - 1) * 2]);
    found = found || row == banner;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(screen_text(20, 6, 52), std::string(52, '\xCD')) << "erased at the end";
}

TEST_F(RecordDisplayTest, SearchStartsAtTheNearestKey) {
  add_fixture();
  const BrowseCase cases[] = {
      {"Esc at the code searches \"A\": digits come after the wrap",
       choose(2) + Keys{keys::ESC} + times(keys::F6, 4) + Keys{keys::F10},
       {LIST, "Adams", "Baker", "Carter", "baker", "007"}},
      {"the beginning of a last name",
       choose(2) + typed("Ba") + Keys{keys::ENTER, keys::F10},
       {LIST, "Baker"}},
      {"case matters",
       choose(2) + typed("ba") + Keys{keys::ENTER, keys::F6, keys::F10},
       {LIST, "baker", "007"}},
      {"between two keys",
       choose(2) + typed("Bb") + Keys{keys::ENTER, keys::F10},
       {LIST, "Carter"}},
      {"an empty code finds the first key",
       choose(2) + Keys{keys::ENTER, keys::F10},
       {LIST, "007"}},
      {"a code longer than the key is cut to it: zip code, 10",
       choose(4) + typed("10001000019") + Keys{keys::ENTER, keys::F10},
       {LIST, "Adams"}},
      {"no close match: the display begins at the top",
       choose(2) + typed("c") + Keys{keys::ENTER, keys::ENTER, keys::F10},
       {LIST, "{No close match to : c}", "007"}},
      {"duplicates: the smallest record number first",
       choose(7) + typed("Alpha") + Keys{keys::ENTER, keys::F6, keys::F10},
       {LIST, "Adams", "baker"}},
      {"zip code",
       choose(4) + typed("6") + Keys{keys::ENTER, keys::F5, keys::F10},
       {LIST, "Carter", "Baker"}},
      {"last date on or after 03/01/88",
       choose(5) + typed("030188") + Keys{keys::F6, keys::F10},
       {LIST, "Adams", "007"}},
      {"next date on or after 03/01/88",
       choose(6) + typed("030188") + Keys{keys::F10},
       {LIST, "baker"}},
      {"a date later than every date",
       choose(5) + typed("123199") + Keys{keys::ENTER, keys::F10},
       {LIST, "{No close date found to : 12/31/99}", "baker"}},
      {"Esc at the date searches from 01/01/69: blank dates come after the wrap",
       choose(6) + Keys{keys::ESC, keys::F5, keys::F10},
       {LIST, "baker", "Adams"}},
  };
  run_cases(true, cases);
}

TEST_F(RecordDisplayTest, AFailedSearchGoesOnAsADisplay) {
  add_fixture();
  run(true, choose(2) + typed("zz") + Keys{keys::ENTER, keys::ENTER, keys::F10});
  EXPECT_FALSE(search_mode) << "cleared by the failed search";
  EXPECT_EQ(display_order, 2);
  // The window as the user sees it: (12, 12)-(52, 18), text from (14, 14).
  size_t wait = waits.screens.size() - 2;
  auto row = [&](int r) {
    std::string line;
    for (int column = 13; column <= 51; ++column) {
      line += static_cast<char>(waits.screens[wait][((r - 1) * 80 + column - 1) * 2]);
    }
    return trimmed(line);
  };
  EXPECT_EQ(row(14), "No close match to : zz");
  EXPECT_EQ(row(15), "");
  EXPECT_EQ(row(16), "Display begins at top of file.");
  EXPECT_EQ(row(17), "Press any key...");
}

TEST_F(RecordDisplayTest, UpdateWithEnterKeepsTheContact) {
  add_fixture();
  Keys k = choose(2) + Keys{keys::F6, keys::F6, keys::F3} + to_last_name() + Keys{ctrl('y')} +
           typed("Brown") + Keys{keys::F10, keys::ENTER, keys::F10};
  EXPECT_EQ(run(false, k),
            (Seen{LIST, "007", "Adams", "Baker", "{Ok to Update <Y or N>: N}", "Baker"}));
  EXPECT_EQ(stored(3).last_name, "Baker");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, UpdateStoresUnderTheSameRecordNumber) {
  add_fixture();
  // Baker (record 3) becomes Brown; the next F6 starts the order again, F5
  // then goes to its last contact.
  Keys k = choose(2) + Keys{keys::F6, keys::F6, keys::F3} + to_last_name() + Keys{ctrl('y')} +
           typed("Brown") +
           Keys{keys::F10, ch('x'), ch('y'), keys::F6, keys::F5, keys::F5, keys::F10};
  EXPECT_EQ(run(false, k), (Seen{LIST, "007", "Adams", "Baker", "{Ok to Update <Y or N>: N}",
                                 "Brown", "007", "baker", "Carter"}));
  EXPECT_EQ(stored(3).last_name, "Brown");
  EXPECT_EQ(stored(3).first_name, "Cy");
  EXPECT_EQ(engine::file_length(main_database().data_file()), 6) << "no record added";
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, AnEditedLastDateMovesTheContactInItsOrder) {
  add_fixture();
  // By last date: baker, Baker (02/15/88, record 3) ... Baker gets 01/01/89.
  Keys k = choose(5) + Keys{keys::F6, keys::F3} + typed("010189") + Keys{keys::F10, ch('Y')} +
           times(keys::F6, 6) + Keys{keys::F10};
  EXPECT_EQ(run(false, k), (Seen{LIST, "baker", "Baker", "{Ok to Update <Y or N>: N}", "Baker",
                                 "baker", "Adams", "007", "Carter", "Baker", "baker"}));
  EXPECT_EQ(stored(3).last_date, "01/01/89");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, DeleteContinuesAtTheFirstContactOfAnIndexOrder) {
  add_fixture();
  Keys k = choose(2) + Keys{keys::F6, keys::F6, keys::F3, keys::F7, keys::ENTER, keys::F3,
                            keys::F7, ch('y'),  keys::F6, keys::F6, keys::F10};
  EXPECT_EQ(run(false, k), (Seen{LIST, "007", "Adams", "Baker", "{Ok to Delete <Y or N>: N}",
                                 "Baker", "{Ok to Delete <Y or N>: N}", "007", "Adams", "Carter"}));
  EXPECT_FALSE(in_use(3));
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, DeleteContinuesAtTheFollowingRecordAsInput) {
  add_fixture();
  Keys k = choose(1) + Keys{keys::F6, keys::F3, keys::F7, ch('Y'), keys::F5, keys::F10};
  EXPECT_EQ(run(false, k),
            (Seen{LIST, "Carter", "Adams", "{Ok to Delete <Y or N>: N}", "Baker", "Carter"}));
  EXPECT_FALSE(in_use(2));
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, EscInTheEditChangesNothing) {
  add_fixture();
  Keys k = choose(1) + Keys{keys::F3} + to_last_name() + typed("Zed") + Keys{keys::ESC, keys::F10};
  EXPECT_EQ(run(false, k), (Seen{LIST, "Carter", "Carter"}));
  EXPECT_EQ(stored(1).last_name, "Carter");
  EXPECT_EQ(contacts_test::database_disagreements(), "");
}

TEST_F(RecordDisplayTest, HelpOnF1ReturnsToTheSameContact) {
  add_fixture();
  Keys k = choose(2) + Keys{keys::F1, keys::ENTER, keys::F10};
  Seen seen = run(false, k);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], "007");
  EXPECT_NE(seen[2], "007") << "the help window";
  EXPECT_EQ(seen[3], "007");
}

// A new data file, and one whose records are all free: once the ending of
// the program (reading beyond the file, or an index error); now a message
// and the return to the pull-down, in every order, for Display and Search.
TEST_F(RecordDisplayTest, NoContactOnFileShowsTheMessageInEveryOrder) {
  constexpr const char* NO_CONTACT = "{There are no contacts on file.}";
  for (bool all_free : {false, true}) {
    if (all_free) {
      store(FIXTURE[0]);
      store(FIXTURE[1]);
      remove_stored(1);
      remove_stored(2);
    }
    for (int order = 1; order <= 8; ++order) {
      for (bool search : {false, true}) {
        display_order = 0;
        EXPECT_EQ(run(search, choose(order) + Keys{keys::ENTER}), (Seen{LIST, NO_CONTACT}))
            << "order " << order << (search ? " search" : " display")
            << (all_free ? ", all records free" : ", new file");
        EXPECT_EQ(display_order, order);
      }
    }
  }
}

TEST_F(RecordDisplayTest, DeletingTheLastContactEndsTheDisplay) {
  for (int order : {1, 2}) {
    store(FIXTURE[0]);
    display_order = 0;
    Keys k = choose(order) + Keys{keys::F3, keys::F7, ch('Y'), keys::ENTER};
    EXPECT_EQ(run(false, k), (Seen{LIST, "Carter", "{Ok to Delete <Y or N>: N}",
                                   "{There are no contacts on file.}"}))
        << order;
    EXPECT_EQ(contacts_test::database_disagreements(), "");
  }
}

// Runs a display that must end the program through the index error.
void expect_index_error(const Keys& k) {
  waits = Waits{};
  waits.keys.assign(k.begin(), k.end());
  platform::set_script_refill(give_next_key);
  search_mode = false;
  EXPECT_THROW(display_records(), ProgramEnded);
  ASSERT_FALSE(waits.seen.empty());
  EXPECT_EQ(waits.seen.back(), "{ERROR in Index files.  Rebuild Indexes}");
  EXPECT_TRUE(waits.keys.empty());
  EXPECT_EQ(test_support::screen_lines(10, 11),
            "Error reading index files.  Use Utilities-Refresh Data option. - terminating "
            "execution.");
}

TEST_F(RecordDisplayTest, AnEmptyIndexWhileContactsExistIsAnIndexError) {
  add_fixture();
  engine::close_index_file(main_database().index(6));
  engine::create_index_file(main_database().index(6), "CORDEXA.IX7", 10, true);
  expect_index_error(choose(4) + Keys{keys::ENTER});
  EXPECT_FALSE(database_open()) << "closed on the way out";
}

TEST_F(RecordDisplayTest, AnIndexLeadingOnlyToFreeRecordsIsAnIndexError) {
  store(FIXTURE[0]);
  store(FIXTURE[1]);
  // Record 1 freed behind the indexes' back; record 2 loses its name entry.
  engine::delete_record(main_database().data_file(), 1);
  engine::KeyString key = engine::make_key(build_keys(stored(2))[0]);
  int32_t record = 2;
  engine::remove_entry(main_database().index(0), record, key);
  ASSERT_TRUE(engine::engine_ok);
  expect_index_error(choose(2) + Keys{keys::ENTER});
}

// Entries of a damaged index that lead to record numbers the data file does
// not hold (0, negative, beyond its end) are passed over like free records:
// no read beyond the file, no ending of the program while a contact can be
// shown; an index with nothing but such entries is the index error.
void add_name_entry(const char* name, int32_t record) {
  engine::KeyString key = engine::make_key(name);
  engine::insert_entry(main_database().index(0), record, key);
  ASSERT_TRUE(engine::engine_ok);
}

TEST_F(RecordDisplayTest, RecordNumbersOutsideTheDataFileAreNotShown) {
  add_fixture();
  // By name: 007, Aaron (99), Adams, Ab (0), Baker, Carter, Cz (-3), baker.
  add_name_entry("Aaron", 99);
  add_name_entry("Ab", 0);
  add_name_entry("Cz", -3);
  add_name_entry("zzz", 6);  // the first number past the last record
  Keys k = choose(2) + times(keys::F6, 5) + times(keys::F5, 2) + Keys{keys::F10};
  EXPECT_EQ(run(false, k),
            (Seen{LIST, "007", "Adams", "Baker", "Carter", "baker", "007", "baker", "Carter"}));
  EXPECT_EQ(engine::file_length(main_database().data_file()), 6);
}

TEST_F(RecordDisplayTest, AnIndexLeadingOnlyOutsideTheDataFileIsAnIndexError) {
  store(FIXTURE[0]);
  engine::KeyString key = engine::make_key(build_keys(stored(1))[0]);
  int32_t record = 1;
  engine::remove_entry(main_database().index(0), record, key);
  ASSERT_TRUE(engine::engine_ok);
  add_name_entry("Aaron", 2);
  add_name_entry("Zed", 1000);
  expect_index_error(choose(2) + Keys{keys::ENTER});
}

}  // namespace
}  // namespace contacts
