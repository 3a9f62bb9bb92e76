#pragma once
// The script host as the runtime drives it.
#include <cstdint>

namespace vexa::script {
// Creates the script virtual machine and its configuration.
void init();
// Constructs the scripts' `Runtime` entry class with the entry script id, the
// renderer script id and the joined command line.
void create_runtime(const char* entry_script, const char* renderer_script, const char* args);
// Input and I/O ready steps, then the entry class's ready().
void ready();
// A collector step within its budget, then the entry class's tick(_).
void tick(double delta);
// The entry class's destroy() and the module shutdown steps.
void shutdown();
// Bytes the virtual machine counts as allocated.
uint64_t bytes_allocated();
}  // namespace vexa::script
