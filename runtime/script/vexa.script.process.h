#pragma once
// Child processes for vexa/io: `Proc` (on the I/O loop, output logged),
// detached children, and the `Process` foreign class with its pipes.
#include "script/vm/wren.h"

namespace vexa::script::io {

// The binding of a Proc static, a Process method or one of the IO statics
// process_exec_detached / process_exec_running; null otherwise.
WrenForeignMethodFn bind_process(const char* class_name, const char* signature);
// The allocator and finalizer of the Process foreign class.
WrenForeignClassMethods process_class();
// Drops both child tables (module shutdown); children that still run go on.
void processes_shutdown();
// Ends the child of every Process object that still has one, and the
// programs it runs (the scripts' end: a Process's child ends with the engine).
void end_process_children();

}  // namespace vexa::script::io
