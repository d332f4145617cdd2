/*
 * Checks the menu file from writing through reading back to deletion, and the parser on texts
 * given to it directly. Writing builds fixed lines around the two key labels, loading parses the
 * file into the global menu_tree, and deleting removes it at the end of a run. The file tests work
 * in the fixture's scratch directory, so a load has to follow a write in the same test. The last
 * test makes single file operations fail and checks the exit code and the message left on the
 * screen.
 */
#include "shell/menu_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "tests/shell/shell_fixture.h"
#include "tests/support/file_faults.h"

namespace {

using test_support::file_exists;
using test_support::read_file;
using test_support::screen_row;
using test_support::write_file;

class MenuFileTest : public ShellTest {};

// The first character decides what a line is: an asterisk starts or ends a menu, a blank marks an
// item, and anything else is a heading. Four headings, 3 + 8 + 2 + 4 items and two asterisk lines
// make the 23 lines. The blanks after the key names belong to the text, because labels are padded
// to nine characters.
const char* const DEFAULT_MENU_FILE =
    "* Cordexa Menu Tree\r\n"
    "File\r\n"
    " Input\r\n"
    " Display\r\n"
    " Search\r\n"
    "Reports\r\n"
    " By Name\r\n"
    " By Activity\r\n"
    " By Zip Code\r\n"
    " By Last Date\r\n"
    " By Next Date\r\n"
    " By Key #1   \r\n"
    " By Key #2   \r\n"
    " Custom\r\n"
    "Utilities\r\n"
    " Refresh data\r\n"
    " Backup to A:\r\n"
    "Options\r\n"
    " Output to:\r\n"
    " Lbl. Spacing\r\n"
    " Colors\r\n"
    " Key Names\r\n"
    "* Menu End\r\n";

TEST_F(MenuFileTest, WritesTheTwentyThreeLinesByteForByte) {
  shell::write_menu_file();
  EXPECT_EQ(read_file(dir.file("CORDEXA.MNU")), DEFAULT_MENU_FILE);
}

// What went wrong: the menu file was opened through whatever stood under
// its name, so a link planted as CORDEXA.MNU made the start overwrite the
// file it named (and the link was deleted at the end, so nothing showed);
// a link to /dev/zero hung the start reading without end, a FIFO blocked it.
// Now whatever stands there is replaced by the program's own file.
TEST_F(MenuFileTest, WhateverStandsUnderTheNameIsReplacedAndNothingElseWritten) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::string outside = dir.file("outside.txt");
  const Case cases[] = {
      {"link to a file", [&] { ASSERT_EQ(::symlink(outside.c_str(), "CORDEXA.MNU"), 0); }},
      {"dangling link", [&] { ASSERT_EQ(::symlink("no-such-file", "CORDEXA.MNU"), 0); }},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", "CORDEXA.MNU"), 0); }},
      {"second name of a file", [&] { ASSERT_EQ(::link(outside.c_str(), "CORDEXA.MNU"), 0); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo("CORDEXA.MNU", 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew in each round, so that a change made in one case cannot show up in the next.
    write_file(outside, "the user's own file\n");
    c.plant();
    shell::write_menu_file();
    shell::load_menu_tree();
    EXPECT_EQ(read_file(outside), "the user's own file\n");
    EXPECT_EQ(read_file(dir.file("CORDEXA.MNU")), DEFAULT_MENU_FILE);
    ASSERT_EQ(shell::menu_tree.menu_count(), 1u);
    // Columns count from 0, so 3 means the four headings File, Reports, Utilities and Options.
    EXPECT_EQ(shell::menu_tree.menus[0].last_column, 3);
    // Also frees the name for the next case, since creating a link or a FIFO fails when the name
    // is taken. The outside file is read once more afterwards because removing a link must not
    // reach the file behind it.
    shell::delete_menu_file();
    EXPECT_EQ(read_file(outside), "the user's own file\n");
  }
}

// Reading back takes no more than was written, so that a file swapped in
// meanwhile cannot make the start read without end.
TEST_F(MenuFileTest, ReadingBackTakesAtMostWhatWasWritten) {
  shell::write_menu_file();
  // The added lines would form a second menu, opened by the "* Menu End" line and holding the
  // column "Extra". A count of 1 therefore shows that reading stopped at the length written.
  write_file(dir.file("CORDEXA.MNU"), std::string(DEFAULT_MENU_FILE) + "Extra\r\n Item\r\n*\r\n");
  shell::load_menu_tree();
  ASSERT_EQ(shell::menu_tree.menu_count(), 1u);
  EXPECT_EQ(shell::menu_tree.menus[0].last_column, 3);
}

TEST_F(MenuFileTest, CaptionsLoseLeadingBlanksAndArePaddedToNine) {
  struct Case {
    std::string label, line;
  };
  // The label loses its leading blanks and is then filled up to nine: "   Region" becomes "Region"
  // and three blanks, which keeps the line at 13 characters whatever the label.
  const Case cases[] = {
      {"   Region", " By Region   "},
      {"Abcdefghi", " By Abcdefghi"},
      {std::string(9, ' '), " By          "},  // one blank is kept, then padded
      {"     Zip A", " By Zip A    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> lines = shell::menu_file_lines(c.label, "   Key #2");
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[11], c.line);
    EXPECT_EQ(lines[12], " By Key #2   ");
  }
}

TEST_F(MenuFileTest, ReplacesAnExistingFileInAnyCase) {
  // The old content is longer than the menu text, so a file that was merely overwritten from its
  // start would keep a tail of x. The name differs only in case and must be reused, not joined by
  // a second file.
  write_file(dir.file("cordexa.mnu"), std::string(5000, 'x'));
  shell::write_menu_file();
  EXPECT_EQ(read_file(dir.file("cordexa.mnu")), DEFAULT_MENU_FILE);
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
}

TEST_F(MenuFileTest, ReadsBackTheMenuTheProgramWrote) {
  shell::write_menu_file();
  shell::load_menu_tree();
  ASSERT_EQ(shell::menu_tree.menu_count(), 1u);
  const shell::MenuBar& menu = shell::menu_tree.menus[0];
  // Titles are cut to 12 characters. Items lose their leading blank and are cut or padded to the
  // same width.
  EXPECT_EQ(menu.title, "* Cordexa Me");
  EXPECT_EQ(menu.last_column, 3);
  EXPECT_EQ(menu.item_count[0], 3);
  EXPECT_EQ(menu.item_count[1], 8);
  EXPECT_EQ(menu.item_count[2], 2);
  EXPECT_EQ(menu.item_count[3], 4);
  EXPECT_EQ(menu.columns[0].heading, "    File");
  EXPECT_EQ(menu.columns[1].heading, "  Reports");
  EXPECT_EQ(menu.columns[2].heading, " Utilities");
  EXPECT_EQ(menu.columns[3].heading, "  Options");
  EXPECT_EQ(menu.columns[0].items[0], "Input       ");
  EXPECT_EQ(menu.columns[1].items[5], "By Key #1   ");
  EXPECT_EQ(menu.columns[1].items[6], "By Key #2   ");
  EXPECT_EQ(menu.columns[2].items[1], "Backup to A:");
  EXPECT_EQ(menu.columns[3].items[1], "Lbl. Spacing");
}

TEST_F(MenuFileTest, HeadingsAreCentered) {
  struct Case {
    std::string line, heading;
  };
  // The blanks around a heading are dropped, the rest is cut to 12, and half the free space goes
  // in front, rounded down: "Reports" has 7 characters, (12 - 7) / 2 = 2. Nothing is added behind
  // it.
  const Case cases[] = {
      {"File", "    File"},
      {"Reports", "  Reports"},
      {"Utilities", " Utilities"},
      {"  Mid  ", "    Mid"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL"},
      {"X", "     X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The added blanks make even "X" at least 12 characters long; they must not count when the
    // heading is centred.
    EXPECT_EQ(shell::center_heading(c.line + "            "), c.heading);
  }
}

TEST_F(MenuFileTest, ParsingEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    int last_column;
    std::vector<int> counts;
  };
  // The first line is the title, whatever it holds. An item or heading is kept only once another
  // line follows it, so the last entry of a text without a closing asterisk line drops out, while
  // the closing line itself needs no line end.
  const Case cases[] = {
      {"last item without asterisk line is lost", "t\r\nFile\r\n Input\r\n Display\r\n", 0, {1}},
      {"last heading without asterisk line is lost", "t\r\nFile\r\n Input\r\nReports\r\n", 0, {1}},
      {"asterisk line ends the menu", "t\r\nFile\r\n Input\r\n* End\r\n", 0, {1}},
      {"no final line end", "t\r\nFile\r\n A\r\n B\r\n* End", 0, {2}},
      {"LF-only lines", "t\nFile\n A\nEdit\n B\n C\n*\n", 1, {1, 2}},
      {"items before the first heading are skipped", "t\r\n A\r\nFile\r\n B\r\n*\r\n", 0, {1}},
      {"heading without items", "t\r\nFile\r\nEdit\r\n B\r\n*\r\n", 1, {0, 1}},
      {"only a comment", "t\r\n", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::MenuTree tree = shell::parse_menu_tree(c.text);
    // A last_column of -1 stands for a text that yields no menu at all, so there is no menu to
    // index.
    if (c.last_column < 0) {
      EXPECT_EQ(tree.menu_count(), 0u);
      continue;
    }
    ASSERT_EQ(tree.menu_count(), 1u);
    EXPECT_EQ(tree.menus[0].last_column, c.last_column);
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(tree.menus[0].item_count[i], c.counts[i]) << "column " << i;
    }
  }
}

TEST_F(MenuFileTest, FilesBeyondTheLimitsLoseWhatDoesNotFit) {
  std::string text = "comment\r\n";
  // A menu holds 11 columns of 10 items. Of the 13 headings H0 to H10 stay, and of the 12 items
  // item0 to item9; H11, H12 and the heading of 300 letters find no place and must not change the
  // last column.
  for (int h = 0; h < 13; ++h) {
    text += "H" + std::to_string(h) + "\r\n";
    for (int i = 0; i < 12; ++i) text += " item" + std::to_string(i) + "\r\n";
  }
  text += std::string(300, 'L') + "\r\n z\r\n*\r\n";
  shell::MenuTree tree = shell::parse_menu_tree(text);
  ASSERT_EQ(tree.menu_count(), 1u);
  const shell::MenuBar& menu = tree.menus[0];
  EXPECT_EQ(menu.last_column, 10);
  for (int c = 0; c <= 10; ++c) EXPECT_EQ(menu.item_count[c], 10) << c;
  EXPECT_EQ(menu.columns[10].heading, "    H10");
  EXPECT_EQ(menu.columns[10].items[9], "item9       ");
}

TEST_F(MenuFileTest, SeveralMenusShareTheAsteriskLines) {
  shell::MenuTree tree =
      shell::parse_menu_tree("first\r\nFile\r\n A\r\n* second\r\nEdit\r\n B\r\n C\r\n* end\r\n");
  ASSERT_EQ(tree.menu_count(), 2u);
  EXPECT_EQ(tree.menus[0].title, "first");
  EXPECT_EQ(tree.menus[1].title, "* second    ");
  EXPECT_EQ(tree.menus[1].columns[0].heading, "    Edit");
  EXPECT_EQ(tree.menus[1].item_count[0], 2);
}

TEST_F(MenuFileTest, DeleteRemovesTheFileAndToleratesItsAbsence) {
  shell::write_menu_file();
  shell::delete_menu_file();
  EXPECT_FALSE(file_exists(dir.file("CORDEXA.MNU")));
  shell::delete_menu_file();  // removed by hand meanwhile: still a normal end
}

// The run-time I/O error report, on each mandatory operation of the file.
TEST_F(MenuFileTest, FailedOperationsEndWithTheIoErrorReport) {
  struct Case {
    const char* name;
    bool loading;
    // Counts file operations from 1 after the reset: the file is created or opened by the first,
    // and written or read by the second.
    long fault_at;
    int err;
    std::string line;
  };
  const Case cases[] = {
      {"create", false, 1, EACCES,
       "Could not create the menu file CORDEXA.MNU - DOS error 5: Permission denied."},
      {"write", false, 2, ENOSPC,
       "Could not write the menu file CORDEXA.MNU - DOS error 101: No space left on device."},
      {"read", true, 2, EIO,
       "Could not read the menu file CORDEXA.MNU - DOS error 162: Input/output error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_test::database_closes = 0;
    // Registered again in each round, because an ending uses the closer up and a later ending
    // would not call it.
    program::set_database_closer(shell_test::count_database_close);
    // The file to be read is made before the counter is reset, so its own operations do not shift
    // fault_at.
    if (c.loading) shell::write_menu_file();
    file_faults::reset_file_operation_count();
    file_faults::inject_file_fault(c.fault_at, c.err);
    int code = exit_code_of([&] {
      if (c.loading) {
        shell::load_menu_tree();
      } else {
        shell::write_menu_file();
      }
    });
    file_faults::clear_file_faults();
    EXPECT_EQ(code, platform::EXIT_IO_ERROR);
    EXPECT_EQ(shell_test::database_closes, 1);
    // Under the exit title box, light grey on black.
    EXPECT_EQ(screen_row(1).substr(0, 26), "\xDA" + std::string(24, '\xC4') + "\xBF");
    EXPECT_EQ(screen_row(8), std::string(80, ' '));
    // Two rows are read because the message for the full disk has 83 characters and runs over into
    // row 11; the other two fit into 80.
    EXPECT_EQ(test_support::screen_lines(10, 11), c.line);
    EXPECT_EQ(test_support::screen_attr(1, 10), 0x07);
    EXPECT_EQ(test_support::screen_attr(80, 25), 0x07);
  }
}

}  // namespace
