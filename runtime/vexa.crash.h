#pragma once
// Crash reporting.
//
// Set-up installs a crash handler for the fatal signals. When the process
// crashes the handler writes a crash record into the crash database
// (`.crash/db` under the game's folder, which start-up passes to set-up) and
// starts the crash reporter `.crash/crash_reporter` (resolved against the
// working folder at the time of the crash, which by then is the executable's
// folder), using only async-signal-safe calls. The record stays pending until
// it is uploaded. Uploads happen only when the settings name both an endpoint
// (`engine.crash.endpoint`) and an access token (`engine.crash.token`); the
// token is never built in and never logged, and the joined command line is
// left out of the uploaded log.
//
// Messages of this module go to standard output with printf: crash set-up
// runs before the logger exists and the exit-code report after it is gone.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa::crash {

// Setting keys for uploads (both must be non-empty strings).
constexpr const char* kEndpointSetting = "engine.crash.endpoint";
constexpr const char* kTokenSetting = "engine.crash.token";

// Crash set-up (start-up step 1): creates the crash database, installs the
// crash handler and prints "vexa / crash / initialized the crash handler = yes|no".
// `joined_args` (may be null) is the joined command line that start-up logs;
// only its length is kept, to cut it out of uploaded logs. The database goes
// under `folder` (the game's folder) when given, else under the working
// folder. Returns whether the handler is installed. Calling it again does
// nothing.
bool init(const char* joined_args = nullptr, const char* folder = nullptr);
// Releases what set-up kept (start-up's end). The handler stays installed.
void release();
// Whether the crash handler is installed.
bool initialized();

// The first-chance step of a crash: prints "vexa / crash / locating crash
// reporter" and starts the crash reporter detached. Async-signal-safe.
// Returns false: the crash is not handled here and goes on.
bool on_first_chance(int signal_number);

// For the scripts' `report_crashes()`: counts the pending crash records of the
// database, prints their number and uploads them when the settings name an
// endpoint and a token. Returns the number found, or -1 when the database
// cannot be opened.
int report_pending();

// Exit-code report (the last step of destruction): for a non-zero code prints
// "vexa / crash / non zero exit code, reporting %d", writes a crash record
// and starts the crash reporter. Code 0 does nothing.
void report_exit_code(int code);

// A log's text with the logged command line ("vexa / Engine / args `...`")
// cut out; `args_length` is the command line's length (0: unknown, the rest of
// that log line goes).
std::string strip_arguments(const std::string& log, size_t args_length);

// The crash database folder (absolute once set-up has run).
const char* database_path();

}  // namespace vexa::crash
