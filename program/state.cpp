/*
 * Defines the run state; the initialisers and reset_run_state hold the same start values, so a
 * change belongs in both.
 */
#include "program/state.h"

namespace program {

int16_t menu_column = 0;
int16_t menu_row = 1;
int16_t MenuCode = 0;
int16_t ReportOrder = 0;
int16_t report_format = 1;
std::string OutputDevice = "CON";
bool exit_requested = false;

void reset_run_state() {
  menu_column = 0;
  menu_row = 1;
  MenuCode = 0;
  ReportOrder = 0;
  report_format = 1;
  OutputDevice = "CON";
  exit_requested = false;
}

}  // namespace program
