#pragma once
// Signals that ask the process to end (SIGTERM, SIGINT).
//
// The frame loop takes the first such signal as the platform's quit request:
// the loop ends after its frame, section `shutdown` runs and everything is
// destroyed. The loop may never get control back (a script that never
// returns, a long call), so the process ends all the same: at once on a second
// signal, or once a grace of kEndGraceSeconds after the first has passed
// without destruction having finished. It then ends by the default action of
// the signal that asked (the parent sees it ended by that signal).
//
// The handlers only note the request and arm the grace (an alarm); nothing in
// them allocates, locks or logs through the engine's logger.

namespace vexa::runtime::signals {

// Seconds that the orderly end may take after the first signal.
inline constexpr unsigned kEndGraceSeconds = 5;

// Installs the handlers of SIGTERM and SIGINT and forgets any earlier
// request; the first request also takes SIGALRM for the grace's alarm. Main
// thread, before the platform layer starts (SDL then leaves the signals to
// these handlers).
void install();
// Puts the default actions back and cancels a grace that is running: once
// destruction is over nothing is left that could hang.
void uninstall();
// The signal that asked the process to end; 0 while none has.
int end_requested();

}  // namespace vexa::runtime::signals
