#pragma once
// Signals that ask the process to end (SIGTERM, SIGINT, SIGHUP, which the
// terminal sends when it closes, SIGQUIT, SIGUSR1 and SIGXCPU, a CPU-time
// limit's warning). One that the process was started with ignored stays
// ignored (a game started under `nohup` outlives its terminal; a background
// job that a script starts ignores the terminal's Ctrl-C and Ctrl-\\).
//
// The frame loop takes the first such signal as the platform's quit request:
// the loop ends after its frame, section `shutdown` runs and everything is
// destroyed. The loop may never get control back (a script that never
// returns, a long call), so the process ends all the same: at once on a
// second request (see below), or once a grace of kEndGraceSeconds after the
// first has passed without destruction having finished. A second request
// that comes while a file is being written in place waits for that write to
// finish (see hold_end). The process then removes the temporary file of a
// whole-file write under way (vexa::io::write_file) and ends by the default
// action of the signal that asked (the parent sees it ended by that signal).
//
// A game that handles the quit itself (`engine.runtime.quit` false) receives
// the request as its quit event and may go on: the grace then stops, and only
// a further signal ends the process. A script call that waits on a child
// process looks at the request while the loop has not taken it yet and, when
// the engine will end on it, ends its child and returns, so that the loop
// gets control back.
//
// Signals that arrive within kTogetherMilliseconds of the first are the same
// request: a sender that signals the process and then its process group (as
// `timeout` does) asks once, and the game ends in order. A person asking again
// at a stuck game takes longer than that between two presses.
//
// The handlers only note the request and arm the grace (an alarm); nothing in
// them allocates, locks or logs through the engine's logger.

namespace vexa::runtime::signals {

// Seconds that the orderly end may take after the first signal.
inline constexpr unsigned kEndGraceSeconds = 5;
// Signals this close after the first are part of the first request.
inline constexpr unsigned kTogetherMilliseconds = 100;

// Installs the handlers of the signals above that are not ignored and logs
// (once, at info) which were found ignored and so stay ignored; unblocks
// those on the calling thread (the process may have been started with them
// blocked), together with SIGALRM (the grace's alarm) and SIGCHLD (how the
// event loop and the process calls see their children end), whose action
// becomes the default when it was ignored (children would otherwise be
// reaped by the system, their exit codes lost); and forgets any earlier
// request; the first request also takes SIGALRM for the grace's alarm. Main
// thread, before the platform layer starts (SDL then leaves the signals to
// these handlers).
void install();
// Cancels a grace that is running: once destruction is over nothing is left
// that could hang. Puts the default actions back when no signal asked (an
// ignored signal stays ignored); after a request the handlers stay, so that
// a signal sent together with it still counts as part of it and a later one
// still ends the process at once.
void uninstall();
// The signal that asked the process to end; 0 while none has.
int end_requested();
// The signal whose request the frame loop has not taken yet; 0 when there is
// none (no signal came, or the loop has taken it).
int end_pending();
// The frame loop takes the request: its signal, or 0 when none is pending.
int take_request();
// The game received the request and goes on running: the grace is cancelled
// (a further signal still ends the process at once).
void keep_running();
// A step that must not be cut part way (a file being written in place, its
// old bytes replaced by the new) holds the end: a request that would end the
// process at once (a second one) waits until every hold is released, and the
// last release then ends the process as the request would have. The grace
// still bounds the wait: once it runs out the process ends, held or not.
// Any thread; holds may overlap.
void hold_end();
void release_end();
// Whether the process ignores `sig` (as it may have been started: `nohup`
// ignores SIGHUP). A program that ends in order on a signal leaves one that
// is ignored as it is.
bool ignored(int sig);

}  // namespace vexa::runtime::signals
