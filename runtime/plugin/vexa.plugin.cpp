// The plug-in registry: loading and closing plug-in libraries with dlopen,
// running their hooks in registry order, answering the script host's
// foreign-method requests for plug-in modules, and taking a closed plug-in's
// methods out of the script classes that bound them.
#include "plugin/vexa.plugin.h"

#include <dlfcn.h>

#include <cstring>

#include "io/vexa.io.h"

#include "script/vexa.script.h"
#include "script/vm/wren_vm.h"
#include "vexa.log.h"
#include "vexa.runtime.tick.h"
#include "vexa.types.h"

namespace vexa::plugin {

namespace {

struct State {
  bool created = false;
  bool ready = false;
  // Registry entries in hook order; an unload moves the last entry into the
  // freed place.
  std::vector<Plugin*> plugins;
};
State g_state;

std::string last_error() {
  const char* e = dlerror();
  return e ? e : "";
}

int find(uint32_t id) {
  for (size_t i = 0; i < g_state.plugins.size(); ++i)
    if (g_state.plugins[i]->id == id) return (int)i;
  return -1;
}

// What a method of a closed plug-in does when a script still calls it.
void method_of_unloaded_plugin(WrenVM* vm) {
  vexa::script::abort_fiber(vm, "this foreign method's plug-in was unloaded");
}

// Replaces the plug-in's functions in every script class that bound them, so
// that no call jumps into the closed library.
void unbind_methods(const Plugin& p) {
  WrenVM* vm = vexa::script::get_vm();
  if (!vm || p.methods.empty()) return;
  for (Obj* obj = vm->first; obj; obj = obj->next) {
    if (obj->type != OBJ_CLASS) continue;
    ObjClass* cls = (ObjClass*)obj;
    for (int i = 0; i < cls->methods.count; ++i) {
      Method& m = cls->methods.data[i];
      if (m.type != METHOD_FOREIGN) continue;
      for (const Plugin::Method& pm : p.methods)
        if (m.as.foreign == pm.fn) m.as.foreign = method_of_unloaded_plugin;
    }
  }
}

// Unload hook, methods out of the classes, library closed, record freed.
void close_plugin(Plugin* p) {
  if (p->descriptor && p->descriptor->unload) p->descriptor->unload();
  unbind_methods(*p);
  if (p->handle) dlclose(p->handle);
  delete p;
}

void remove_at(size_t i) {
  Plugin* p = g_state.plugins[i];
  g_state.plugins[i] = g_state.plugins.back();
  g_state.plugins.pop_back();
  close_plugin(p);
}

Plugin empty_record(std::string error) {
  Plugin r;
  r.error = std::move(error);
  return r;
}

}  // namespace

void init() {
  g_state.created = true;
  g_state.ready = false;
  g_state.plugins.clear();
}

void shutdown() {
  // Entry order, as for the other hooks; each is closed and freed.
  std::vector<Plugin*> plugins;
  plugins.swap(g_state.plugins);
  for (Plugin* p : plugins) close_plugin(p);
  g_state.created = false;
}

void ready() {
  if (!g_state.created) return;
  g_state.ready = true;
  for (size_t i = 0; i < g_state.plugins.size(); ++i) {
    Plugin* p = g_state.plugins[i];
    if (p->handle && p->descriptor && p->descriptor->ready) p->descriptor->ready();
  }
}

void update() {
  for (size_t i = 0; i < g_state.plugins.size(); ++i) {
    Plugin* p = g_state.plugins[i];
    if (p->handle && p->descriptor && p->descriptor->update) p->descriptor->update();
  }
}

uint32_t count() { return (uint32_t)g_state.plugins.size(); }

Plugin load(const char* path, uint32_t id) {
  if (!g_state.created) {
    vexa::log::error("vexa / plugin / load `{}` before the registry exists\n", path ? path : "");
    return empty_record("the plug-in registry does not exist");
  }
  if (!path || !*path) return empty_record("no path");
  // A plug-in loaded under the same id goes first, hooks and all.
  const int old = find(id);
  if (old >= 0) remove_at((size_t)old);

  // A path with a folder part (one the loader does not search for) names a
  // regular file or is refused (see vexa::io::is_regular).
  unsigned type = 0;
  if (std::strchr(path, '/') && !vexa::io::is_regular(path, nullptr, &type) && type != 0) {
    vexa::log::error("failed to load plugin `{}`\n", path);
    vexa::log::error("vexa / plugin / `{}` is not a regular file\n", path);
    return empty_record("not a regular file");
  }
  dlerror();
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const std::string error = last_error();
    vexa::log::error("failed to load plugin `{}`\n", path);
    vexa::log::error("{}", error);
    return empty_record(error);
  }
  dlerror();
  void* symbol = dlsym(handle, "vexa_plugin_init");
  if (!symbol) {
    const std::string error = last_error();
    vexa::log::error("unable to load plugin `{}`, vexa_plugin_init not found\n", path);
    vexa::log::error("{}", error);
    dlclose(handle);
    return empty_record(error);
  }
  auto* p = new Plugin;
  p->id = id;
  p->handle = handle;
  VexaPluginInitFn init_fn = nullptr;
  static_assert(sizeof(init_fn) == sizeof(symbol));
  std::memcpy(&init_fn, &symbol, sizeof(symbol));
  p->descriptor = init_fn(0);
  if (p->descriptor && p->descriptor->init) p->descriptor->init(p, get_api);
  if (g_state.ready && p->descriptor && p->descriptor->ready) p->descriptor->ready();
  g_state.plugins.push_back(p);
  return *p;
}

bool unload(uint32_t id) {
  const int i = find(id);
  if (i < 0) {
    vexa::log::error("plugin not found to have been loaded? {}\n", id);
    return false;
  }
  remove_at((size_t)i);
  return true;
}

void add_method(Plugin* plugin, const char* class_name, const char* signature, WrenForeignMethodFn fn) {
  if (!plugin || !class_name || !signature) return;
  if (plugin->methods.size() >= kMaxPluginMethods) {
    vexa::log::error("vexa / plugin / {} registers more than {} methods; `{}` `{}` is ignored\n", plugin->id,
                     kMaxPluginMethods, class_name, signature);
    return;
  }
  plugin->methods.push_back(Plugin::Method{class_name, signature, fn});
}

WrenForeignMethodFn bind_method(const char* module, const char* class_name, bool, const char* signature) {
  if (!g_state.created || !module || !class_name || !signature) return nullptr;
  // The plug-in's name: the module name, or its part before ": " with white
  // space trimmed.
  const char* begin = module;
  const char* end = module + std::strlen(module);
  if (const char* sep = std::strstr(module, ": ")) {
    end = sep;
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  }
  const int i = find(vexa::hash32(begin, (size_t)(end - begin)));
  if (i < 0) return nullptr;
  for (const Plugin::Method& m : g_state.plugins[(size_t)i]->methods)
    if (m.class_name == class_name && m.signature == signature) return m.fn;
  return nullptr;
}

void runtime_queue(void (*fn)(void*), void* user) {
  if (!fn) return;
  vexa::runtime::tick_queue([fn, user]() {
    // The function's library may have been closed since it was queued.
    Dl_info info{};
    void* address = nullptr;
    std::memcpy(&address, &fn, sizeof(address));
    if (dladdr(address, &info) == 0) {
      vexa::log::error("vexa / plugin / a queued call's plug-in was unloaded; the call is skipped\n");
      return;
    }
    fn(user);
  });
}

}  // namespace vexa::plugin
