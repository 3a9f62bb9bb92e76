#pragma once
// The plug-in registry: shared libraries loaded on request of the scripts,
// with their init, ready, per-frame update and unload hooks, the foreign
// methods they register for script modules named after them, and the API
// tables they reach the engine through (vexa.plugin.api.cpp).
//
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vexa_plugin_api.h"
#include "script/vm/wren.h"

// One loaded plug-in (the record the plug-in's init receives).
struct VexaPlugin {
  struct Method {
    std::string class_name;
    std::string signature;
    WrenForeignMethodFn fn = nullptr;
  };
  uint32_t id = 0;
  void* handle = nullptr;
  VexaPluginDescriptor* descriptor = nullptr;
  std::vector<Method> methods;
  // Why a load gave an empty record (the loader's error text).
  std::string error;
};

namespace vexa::plugin {

using Plugin = ::VexaPlugin;
using PluginDescriptor = ::VexaPluginDescriptor;
using RenderAPI = ::VexaRenderAPI;
using ScriptAPI = ::VexaScriptAPI;
using WorldAPI = ::VexaWorldAPI;
using RuntimeAPI = ::VexaRuntimeAPI;

// The most methods one plug-in may register.
inline constexpr uint32_t kMaxPluginMethods = 256;

// Creates the registry (game init) / unloads every plug-in and frees it.
void init();
void shutdown();
// Sets the ready flag and runs every plug-in's ready hook.
void ready();
// Runs every plug-in's update hook (once per frame).
void update();

// Loads the library at `path` under `id` (an earlier plug-in of that id is
// unloaded first). A copy of the new record; an empty record (id 0, no
// handle) with the error text when the library or its init export is missing.
Plugin load(const char* path, uint32_t id);
// Runs the unload hook, unbinds the plug-in's methods from the script classes
// and closes the library; false when no plug-in of that id is loaded.
bool unload(uint32_t id);
// Number of loaded plug-ins.
uint32_t count();

// The function a plug-in registered for the module's class and signature,
// or null. The module names the plug-in: "name" or "name: anything".
WrenForeignMethodFn bind_method(const char* module, const char* class_name, bool is_static, const char* signature);
// Records a method of the plug-in (entry 0 of the script table).
void add_method(Plugin* plugin, const char* class_name, const char* signature, WrenForeignMethodFn fn);

// The API table of that id and version, or null (vexa.plugin.api.cpp).
void* get_api(uint8_t api, int32_t version);
// Queues fn(user) on the runtime's tick queue; skipped with an error when the
// function's library is no longer loaded when it comes to run.
void runtime_queue(void (*fn)(void*), void* user);

}  // namespace vexa::plugin
