// Refresh data on a real terminal, as a person uses it: contacts typed
// through File / Input, two of them deleted from File / Display (F3, F7,
// Y), Utilities / Refresh data, then File / Display by name steps through
// every contact that is left. The files read back afterwards have no free
// record and agree with one another. And the start-up index check in its
// place: after the open-file probe, before the database files are opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/main_database.h"
#include "engine/data_file.h"
#include "engine/engine_errors.h"
#include "platform/keyboard.h"
#include "tests/contacts/database_check.h"
#include "tests/e2e/app_session.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

namespace keys = platform::keys;

using e2e::APP_WAIT_MS;
using e2e::cells;
using e2e::last_name_shown;
using e2e::press_then_shown;

// The File pull-down's Display item and the order list's By Name, as the
// default (blue) scheme marks them.
bool display_marked(e2e::Session& s) {
  return e2e::cell_attribute(s, 3, 5) == 0x70;
}
bool by_name_marked(e2e::Session& s) {
  return e2e::cell_attribute(s, 33, 7) == 0x70;
}
// True once the banner on the main frame's top edge is gone.
bool banner_gone(e2e::Session& s) {
  return cells(s, 30, 6, 5) == std::string(5, '\xCD');
}

// From the open File pull-down with Input marked: File / Display, By Name;
// true when the first contact by name, `first`, is shown.
[[nodiscard]] bool display_by_name(e2e::Session& s, const std::string& first) {
  e2e::press(s, keys::DOWN);
  if (!e2e::wait_until(
          s, [&] { return display_marked(s); }, APP_WAIT_MS)) {
    ADD_FAILURE() << "Display not marked\n" << e2e::screen_text(s);
    return false;
  }
  if (!e2e::press_then_text(s, keys::ENTER, "As Input")) return false;
  // The list offers the order last used: By Name the second time.
  if (!by_name_marked(s)) e2e::press(s, keys::DOWN);
  if (!e2e::wait_until(
          s, [&] { return by_name_marked(s); }, APP_WAIT_MS)) {
    ADD_FAILURE() << "By Name not marked\n" << e2e::screen_text(s);
    return false;
  }
  if (!e2e::press_then_text(s, keys::ENTER, "< DISPLAY BY NAME >")) return false;
  bool shown = e2e::wait_until(
      s, [&] { return last_name_shown(s) == first; }, APP_WAIT_MS);
  EXPECT_TRUE(shown) << first << "\n" << e2e::screen_text(s);
  return shown;
}

// F3, F7 and Y on the contact shown: it is deleted and `next` shown.
[[nodiscard]] bool delete_shown(e2e::Session& s, const std::string& next) {
  if (!e2e::press_then_text(s, keys::F3, "< EDIT >")) return false;
  if (!e2e::press_then_text(s, keys::F7, "Ok to Delete <Y or N>:")) return false;
  if (!e2e::press_until_gone(s, platform::key_for_char('Y'), "Ok to Delete")) return false;
  bool shown = e2e::wait_until(
      s, [&] { return last_name_shown(s) == next; }, APP_WAIT_MS);
  EXPECT_TRUE(shown) << next << "\n" << e2e::screen_text(s);
  e2e::settle(s);
  return shown;
}

// F10 ends the display; the File pull-down is back with Input marked again
// once Up has been pressed.
[[nodiscard]] bool end_display(e2e::Session& s) {
  e2e::press(s, keys::F10);
  if (!e2e::wait_until(
          s, [&] { return banner_gone(s); }, APP_WAIT_MS)) {
    ADD_FAILURE() << "the display stays\n" << e2e::screen_text(s);
    return false;
  }
  e2e::press(s, keys::UP);
  return e2e::wait_until(
      s, [&] { return !display_marked(s); }, APP_WAIT_MS);
}

TEST(UtilitiesEndToEnd, DeletedContactsArePackedAwayAndEveryOtherIsFoundByName) {
  test_support::ScratchDirectory scratch;
  auto s = e2e::start_at_menu(scratch.path);
  ASSERT_NE(s, nullptr);

  // File / Input: five contacts, records 1 to 5.
  const std::vector<std::string> names = {"Adams", "Baker", "Carter", "Dixon", "Evans"};
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Search"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "< INPUT >"));
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    e2e::type_text(*s, "\rAl\r\r" + names[i]);
    ASSERT_EQ(last_name_shown(*s), names[i]) << e2e::screen_text(*s);
    ASSERT_TRUE(e2e::press_then_text(*s, keys::F10, "Input Another <Y or N>: N"));
    ASSERT_TRUE(e2e::press_until_gone(*s, platform::key_for_char(i + 1 < names.size() ? 'y' : 'n'),
                                      "Input Another"));
  }

  // File / Display by name: Baker and Dixon deleted (records 2 and 4).
  ASSERT_TRUE(display_by_name(*s, "Adams"));
  // A deletion leaves the index without a position: the display goes on
  // at the first contact of the order.
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Baker"));
  ASSERT_TRUE(delete_shown(*s, "Adams"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Carter"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Dixon"));
  ASSERT_TRUE(delete_shown(*s, "Adams"));
  ASSERT_TRUE(end_display(*s));

  // Utilities / Refresh data, two headings to the right.
  ASSERT_TRUE(e2e::press_then_text(*s, keys::RIGHT, "By Name"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::RIGHT, "Refresh data"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::ENTER, "Press any key..."));
  EXPECT_TRUE(e2e::screen_contains(e2e::screen(*s), "Building Index Files."))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::press_until_gone(*s, keys::ENTER, "Building Index"));

  // Back to File: Display by name shows each remaining contact, then the
  // first again.
  ASSERT_TRUE(e2e::press_then_text(*s, keys::LEFT, "By Name"));
  ASSERT_TRUE(e2e::press_then_text(*s, keys::LEFT, "Search"));
  ASSERT_TRUE(display_by_name(*s, "Adams"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Carter"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Evans"));
  ASSERT_TRUE(press_then_shown(*s, keys::F6, "Adams"));
  ASSERT_TRUE(end_display(*s));
  ASSERT_TRUE(e2e::exit_from_pulldown(*s));

  // Old records 1, 5, 3 are now 1, 2, 3: no free record, the file ends
  // behind them, and every index has exactly the keys of the three.
  EXPECT_EQ(test_support::read_file(scratch.file("CORDEXA.DAT")).size(),
            4u * contacts::CONTACT_RECORD_SIZE);
  engine::engine_init();
  contacts::open_database(nullptr);
  EXPECT_EQ(engine::file_length(contacts::main_database().data_file()), 4);
  EXPECT_EQ(contacts::main_database().data_file().first_free, -1);
  EXPECT_EQ(contacts::main_database().data_file().free_count, 0);
  const std::vector<std::string> expected = {"Adams", "Evans", "Carter"};
  for (int32_t n = 1; n <= 3; ++n) {
    contacts::ContactRecord record;
    engine::read_record(contacts::main_database().data_file(), n, &record);
    EXPECT_TRUE(engine::record_in_use(&record)) << n;
    EXPECT_EQ(contacts::text_of(record.last_name), expected[n - 1]);
  }
  EXPECT_EQ(contacts_test::database_disagreements(), "");
  contacts::close_database();
}

class IndexCheckEndToEnd : public ::testing::Test {
 protected:
  test_support::ScratchDirectory scratch;

  long size_of(const std::string& name) const {
    return static_cast<long>(test_support::read_file(scratch.file(name)).size());
  }
};

// IX7 as well: left alone, a short IX7 ended every start with engine error
// 100.
class ShortIndexEndToEnd : public IndexCheckEndToEnd,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(ShortIndexEndToEnd, IsDeletedWithTheWarningAndMadeAgainEmpty) {
  const std::string name = GetParam();
  test_support::write_file(scratch.file(name), "");
  auto s = e2e::start_main_program(scratch.path);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Press any key to continue ...", APP_WAIT_MS))
      << e2e::screen_text(*s);
  EXPECT_EQ(e2e::row_text(*s, 2).substr(0, 41), "           Possible Index File Corruption");
  EXPECT_EQ(e2e::row_text(*s, 8).substr(0, 62),
            "To avoid possible system errors run the Utilities-Refresh Data");
  EXPECT_EQ(e2e::cell_attribute(*s, 12, 2) & 0x0F, 0x0E) << "yellow";
  EXPECT_FALSE(test_support::file_exists(scratch.file(name)))
      << "deleted before the database is opened";

  e2e::press(*s, keys::ENTER);
  ASSERT_TRUE(e2e::wait_until(
      *s, [&] { return cells(*s, 1, 25, 2) == "F1" && e2e::cell_attribute(*s, 6, 2) == 0x70; },
      APP_WAIT_MS))
      << e2e::screen_text(*s);
  ASSERT_TRUE(e2e::exit_from_menu_bar(*s));
  EXPECT_GE(size_of(name), 640) << "made again, empty";
}

INSTANTIATE_TEST_SUITE_P(Files, ShortIndexEndToEnd, ::testing::Values("CORDEXA.IX3", "CORDEXA.IX7"),
                         [](const auto& param_info) {
                           return std::string(param_info.param).substr(8);
                         });

// The check runs only once the open-file probe has passed.
TEST_F(IndexCheckEndToEnd, NotRunWhenTheOpenFileProbeFails) {
  test_support::write_file(scratch.file("CORDEXA.IX3"), "");
  auto s = e2e::start_main_program(scratch.path, 12);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(e2e::wait_for_text(*s, "Press any key to return to DOS...", APP_WAIT_MS))
      << e2e::screen_text(*s);
  e2e::press_bytes(*s, "x");
  EXPECT_EQ(e2e::wait_exit(*s, APP_WAIT_MS), platform::EXIT_REFUSED);
  EXPECT_TRUE(test_support::file_exists(scratch.file("CORDEXA.IX3")));
}

}  // namespace
