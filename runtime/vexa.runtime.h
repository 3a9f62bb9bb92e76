#pragma once
// The process spine: entry, start-up of every engine service in a fixed order,
// the game lifecycle around the window, renderer and worlds, the shutdown
// request with its exit code, and destruction in a fixed order.

#include <cstdint>

namespace vx {
class Allocator;
}

namespace vexa::render {
struct Render;
}  // namespace vexa::render

namespace vexa::world {
struct Universe;
}  // namespace vexa::world

namespace vexa::runtime {

// The code the process returns; 0 until a shutdown request stores one.
extern int32_t exit_code;

// Process entry: memory, the joined arguments, start-up (which returns once the
// frame loop has ended); returns the exit code.
int run(int argc, char** argv);

// Joins every argument, argv[0] included, each between double quotes and
// separated by one blank. A double quote inside an argument is escaped as \"
// (backslashes before it, and at the argument's end, are doubled) so that the
// scripts' flag parser can split the text again; any other argument is copied
// byte for byte. The string is NUL-terminated and allocated from `allocator`;
// `out_length` (may be null) receives its length without the NUL.
char* join_arguments(int argc, char** argv, vx::Allocator& allocator, uint32_t* out_length);

// Start-up. Returns after the frame loop ends. Returns false when start-up could
// not go on (no entry parcel, or one that is not a parcel): the caller then ends
// the process without the shutdown sequence.
bool init(int argc, char** argv, const char* joined_args);

// The shutdown request: honoured once (the first code stays); runs section
// `shutdown`, flushes the log and stops the frame loop after the current frame.
// A request made from inside a script's foreign call (the scripts' shutdown,
// a script runtime error) stops the loop at once and leaves the section, and
// the flush, to finish_shutdown, so that the scripts' own entries of the
// section can run.
void shutdown(int32_t code);
// Runs the section `shutdown` of a request that had to leave it, once, when
// no foreign call is on the stack any more. The frame loop calls it when it
// ends; destruction calls it first.
void finish_shutdown();
// Whether a shutdown has been requested.
bool shutdown_requested();

// Destruction of every service, once; later calls return at once. With
// `ending_process` (the executable about to end) what only gives the window,
// the GL context and the platform's threads back to the system is left to
// the process's end; everything that writes files still runs.
void destroy(bool ending_process = false);

// Whether this build checks for leaks at exit (sanitized builds): quitting
// must then give back everything it holds, and the process must end through
// the ordinary exit that runs the checker.
bool leak_checked_build();

// Ends the process with `code` at once: every stdio stream is flushed first
// (the log is already flushed and closed by destroy); exit handlers, static
// destructors and the freeing of what the process holds are skipped, the
// system takes it all back.
[[noreturn]] void end_process(int code);

// Returns the runtime's own process state to its state at load: no shutdown
// requested, not destroyed, exit code 0, the frame loop neither running nor
// quitting. For programs (tests) that start and end runtimes several times in
// one process; the services are created and destroyed by their own calls.
void reset_process_state();

namespace game {
// The renderer state, set by game ready and cleared by game destroy.
extern vexa::render::Render* render;
// The world universe, made by game ready and destroyed by game destroy.
extern vexa::world::Universe* universe;
void init();
void ready();
void entry();
void run();
void tick(double delta);
// With `ending_process`, the platform (window, GL context, SDL) is left to
// the process's end.
void destroy(bool ending_process = false);
bool initialized();
bool is_ready();
}  // namespace game

}  // namespace vexa::runtime
