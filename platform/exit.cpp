#include "platform/exit.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>

namespace platform {

namespace {

ExitSeam exit_seam = nullptr;
TerminationHandler termination_handler = nullptr;
RestoreHook restore_hook = nullptr;
volatile std::sig_atomic_t termination_flag = 0;  // the signal's number; 0 for none
bool handling_termination = false;

}  // namespace

void end_program(int exit_code) {
  if (exit_seam == nullptr) {
    // The ending is under way: a termination signal that comes now (a
    // hang-up passed on by the shell after the terminal's end of input) has
    // nothing left to do, and once the terminal is given back its handler is
    // gone, so it would kill the process and turn the designed exit code
    // into death by that signal. Held pending until the exit.
    sigset_t termination;
    sigemptyset(&termination);
    add_stop_signals(&termination);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
  }
  if (restore_hook != nullptr) restore_hook();
  if (exit_seam != nullptr) exit_seam(exit_code);
  std::exit(exit_code);
}

void add_stop_signals(sigset_t* set) {
  for (int sig : STOP_SIGNALS) sigaddset(set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
}

void set_exit_seam(ExitSeam seam) {
  exit_seam = seam;
}
void set_termination_handler(TerminationHandler handler) {
  termination_handler = handler;
}
void set_terminal_restore_hook(RestoreHook hook) {
  restore_hook = hook;
}

bool termination_requested() {
  return termination_flag != 0;
}
void request_termination(int signal_number) {
  if (termination_flag == 0) termination_flag = signal_number;
}
int termination_status() {
  return signal_exit_status(termination_flag);
}

void check_termination() {
  // The handler itself may wait for nothing but must not recurse into itself.
  if (termination_flag == 0 || handling_termination) return;
  handling_termination = true;
  if (termination_handler != nullptr) termination_handler();
  end_program(termination_status());
}

}  // namespace platform
