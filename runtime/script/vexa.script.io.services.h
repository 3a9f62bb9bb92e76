#pragma once
// The IO statics of vexa/io that wrap engine services (files, environment,
// text, hashes, time, images, the log hook, plots, dialogs, lifecycle), and
// the small pure helpers behind them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/vm/wren.h"

namespace vexa::script::io {

// The binding of an IO service static by signature; null when it is not one.
WrenForeignMethodFn bind_service(const char* signature);
// Releases the log hook's handles and ticks (module shutdown).
void services_shutdown();
// The log hook's sink: appends a formatted message to the text collected for
// the next frame. Any thread may call it.
void log_hook_collect(std::string_view text);
// The log hook's shutdown step: the sink writes nowhere, the text is dropped.
void log_hook_shutdown();

// Whole-text match: '?' one byte, '*' any run of bytes (none included).
bool wildcard(const char* pattern, const char* text);
// Standard Base64, padded with '='.
std::string base64_encode(const void* data, size_t length);
// Standard Base64: empty for a length that is not a multiple of 4; bytes
// outside the alphabet are skipped.
std::string base64_decode(const void* data, size_t length);
uint32_t hash_combine_32(uint32_t a, uint32_t b);
uint64_t hash_combine_64(uint64_t a, uint64_t b);
// (x << 16) | (y & 0xFFFF) as a signed 32-bit number, and back.
int32_t pair_16(int32_t x, int32_t y);
void unpair_16(int32_t key, int32_t& x, int32_t& y);

enum class DialogKind : uint8_t { open, save, folder };
enum class DialogOutcome : uint8_t { chosen, cancelled, error };
struct DialogResult {
  DialogOutcome outcome = DialogOutcome::cancelled;
  std::string text;  // the chosen path, or the error's text
};
// Shows a native file dialog through zenity (modal). `filters` is a list text
// such as "png,jpg;txt". An error without a display or without zenity.
DialogResult run_dialog(DialogKind kind, const char* default_path, const char* filters);

}  // namespace vexa::script::io
