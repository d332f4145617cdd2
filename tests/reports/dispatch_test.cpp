// The Reports menu and Options / Output to: each menu position runs its
// report screen, the custom reports notice or the "Choices" list.
#include <gtest/gtest.h>

#include <string>

#include "platform/keyboard.h"
#include "screen/popup.h"
#include "screen/scheme.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/reports/report_fixture.h"

namespace reports::testing {
namespace {

namespace keys = platform::keys;

class ReportDispatchTest : public ReportTest {
 protected:
  // Dispatches the item at (column, row) and answers its first wait with
  // Esc (a second one too when asked); the screen of the first wait.
  std::string dispatch(int column, int row, int waits = 1) {
    shell::menu_column = static_cast<int16_t>(column);
    shell::menu_row = static_cast<int16_t>(row);
    std::vector<std::vector<platform::BiosKey>> groups(static_cast<size_t>(waits), {keys::ESC});
    answer_waits(groups);
    shell::dispatch_command();
    EXPECT_EQ(unanswered_waits(), 0u);
    EXPECT_EQ(screen::popup_depth(), 0);
    return wait_screens().empty() ? std::string() : wait_screens()[0];
  }
};

TEST_F(ReportDispatchTest, ReportsMenuItemsOpenTheReportScreenOfTheirOrder) {
  screen::key2_label = "   Region";
  const struct {
    int row;
    const char* banner;
  } cases[] = {
      {1, "< REPORT BY NAME >"},      {2, "< REPORT BY ACTIVITY >"},  {3, "< REPORT BY ZIP CODE >"},
      {4, "< REPORT BY LAST DATE >"}, {5, "< REPORT BY NEXT DATE >"}, {6, "< REPORT BY KEY #1 >"},
      {7, "< REPORT BY REGION >"},
  };
  for (const auto& c : cases) {
    std::string shown = dispatch(1, c.row);
    EXPECT_EQ(shell::MenuCode, 110 + c.row);
    EXPECT_EQ(shell::ReportOrder, c.row);
    EXPECT_NE(kept_text(shown, 1, 6, 80).find(c.banner), std::string::npos) << c.banner;
    EXPECT_EQ(kept_text(shown, 20, 8, 10), "Last Name:") << c.banner;
  }
}

TEST_F(ReportDispatchTest, CustomShowsTheNoticeAndOutputToTheChoicesList) {
  std::string notice = dispatch(1, 8, 2);
  EXPECT_EQ(shell::MenuCode, 118);
  EXPECT_NE(kept_text(notice, 1, 6, 80).find("Custom Reports"), std::string::npos);

  shell::OutputDevice = "keep.txt";
  std::string choices = dispatch(3, 1);
  EXPECT_EQ(shell::MenuCode, 131);
  EXPECT_NE(choices.find("Choices"), std::string::npos);
  EXPECT_NE(choices.find("   COM1   "), std::string::npos);
  EXPECT_EQ(shell::OutputDevice, "keep.txt");
}

}  // namespace
}  // namespace reports::testing
