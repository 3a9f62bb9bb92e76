#pragma once
// Child processes whose standard input, output and error are pipes to the
// engine. A program is started from an argument vector, so no argument can
// change what runs: blanks, quotes, `;` or `$(...)` reach the child exactly as
// given. The interpreter form runs a command text through /bin/sh and appends
// each argument as one single-quoted word, so again no argument can change
// what runs; only the command text itself is shell text.

#include <cstdint>
#include <string>

namespace vx {
template <typename T> struct Array;
}

namespace vexa::io {

// One running child, created by `process_create` and owned by its caller until
// `process_close`.
struct ChildProcess {
  uint64_t pid = 0;
  int out = -1;      // read end of the child's standard output (non-blocking)
  int err = -1;      // read end of the child's standard error (non-blocking)
  int in = -1;       // write end of the child's standard input; -1 once closed
  bool exited = false;  // the child has ended
  bool reaped = false;  // the child has been reaped (by process_close)
  int status = 0;       // its exit code once ended
};

// Exit code reported for a child that ended through a signal: 128 + signal,
// as shells report it (a crashed child never reads as success).
constexpr int kExitCodeSignalBase = 128;

// Starts `command` (looked up on PATH when it has no `/`) with `args` as its
// arguments after argv[0]. `quote` is accepted for callers that pass it: an
// argument vector needs no quoting, so it changes nothing. On success *out
// holds the new child; on failure it stays null and the reason is logged.
void process_create(ChildProcess** out, const char* command, const char* const* args, uint32_t arg_count,
                    bool quote);
// The same with the arguments in an array.
void process_create(ChildProcess** out, const char* command, const vx::Array<const char*>& args, bool quote);

// Starts the command text through the command interpreter (`/bin/sh -c`), so
// it may be a pipeline or carry redirections; each of `args` follows it as
// one single-quoted word. The rest is as process_create.
void process_create_shell(ChildProcess** out, const char* command, const char* const* args, uint32_t arg_count);
// The text as one single-quoted word of the command interpreter: wrapped in
// quotes, each quote inside written as '\''.
std::string shell_quote(const char* text);
// The command line process_create_shell hands to the interpreter.
std::string shell_command_line(const char* command, const char* const* args, uint32_t arg_count);

// Reads at most `count` bytes: bytes read (> 0); -1 when the pipe is empty for
// now; 0 when the pipe has ended or failed.
int64_t process_read_out(ChildProcess* child, void* buffer, uint32_t count);
int64_t process_read_err(ChildProcess* child, void* buffer, uint32_t count);
// Waits until the output or error pipe has bytes or has ended, or until
// `timeout_ms` has passed: true when a read would not find both pipes empty
// (also when both have ended), false after the timeout or when a signal
// arrived (the caller looks again). A pipe that a read found ended is closed
// and not waited on.
bool process_wait_output(ChildProcess* child, int timeout_ms);
// Each child leads a process group of its own, and the programs it runs
// (the command interpreter runs the command's programs as its children) are
// in that group unless they leave it: ending the child signals the whole
// group. A child ends with the engine however the engine ends (it gets
// SIGKILL when the engine's process is gone), and the engine never stops a
// process. The group is not the terminal's foreground group: the terminal's
// Ctrl-C reaches the engine, whose orderly end ends its children.

// Asks the child and the programs of its group to end: SIGTERM to the group
// (and SIGCONT, so that a stopped member takes it) while the child runs.
// Does not wait.
void process_terminate(ChildProcess* child);
// Ends the child and the programs of its group: process_terminate, then, once
// the child has ended and every process holding its output or error pipe has
// closed it, or `grace_ms` has passed, SIGKILL to what is left of the group,
// and reaps the child. A pipe that holds no bytes and has not ended (a
// process that left the group keeps it open) is closed, so reads no longer
// wait on it; the bytes a pipe still holds stay to be read.
inline constexpr int kEndChildGraceMs = 1000;
void process_end(ChildProcess* child, int grace_ms = kEndChildGraceMs);
// Waits up to `timeout_ms` until the child has ended: true when it has (and
// is reaped), false after the timeout or when a signal arrived (the caller
// looks again).
bool process_wait_exit(ChildProcess* child, int timeout_ms);
// Writes to the child's input: bytes written, 0 on failure (also when the
// child has closed its input; the engine is never killed by a broken pipe).
// It waits while the child holds its input and takes the bytes (see
// write_waiting): the count is short only when the child closed its input or
// ended, or the engine is ending on a signal.
uint32_t process_write(ChildProcess* child, const void* bytes, uint32_t count);
// Closes the child's input so it sees the end of its input. Idempotent.
void process_close_in(ChildProcess* child);
// Waits until the child has ended and returns its exit code (0 when it cannot
// be read, 128 + signal when a signal ended it).
int process_exit_code(ChildProcess* child);
// True when the child has ended (without waiting).
bool process_exited(ChildProcess* child);
uint64_t process_pid(ChildProcess* child);
// Closes every pipe, kills what still runs of the child's group (SIGKILL),
// reaps the child, frees the record and clears the slot. The child is reaped
// here only, so that its group can be signalled until then.
void process_close(ChildProcess** slot);

}  // namespace vexa::io
