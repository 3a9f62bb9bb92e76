#pragma once
// Wren source files carried inside the program as text, generated at build
// time from the .wren files of a folder.
#include <cstdint>

namespace vexa::script::embedded {

struct File {
  const char* path;  // relative to the folder, e.g. "io.wren" or "ui/button.wren"
  const char* text;  // followed by a NUL
  uint32_t length;   // bytes, without the NUL
};

// runtime/script/modules: the engine's own modules (vexa/, vexa/io, ...),
// linked into the engine.
extern const File kEngineModules[];
extern const uint32_t kEngineModulesCount;

// runtime/script/api: the engine's script API modules (`vexa: settings`,
// `vexa: id`, ...), which games carry as script artifacts of their release
// parcel. Linked into the packing library only.
extern const File kApiModules[];
extern const uint32_t kApiModulesCount;

// The same files' paths alone (no text), linked into the engine: the names
// of the API modules a game can import.
extern const File kApiModuleNames[];
extern const uint32_t kApiModuleNamesCount;

}  // namespace vexa::script::embedded
