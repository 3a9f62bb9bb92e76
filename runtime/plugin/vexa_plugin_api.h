/* The interface a vexa plug-in library is built against (C, also usable from
 * C++). A plug-in is a shared library (.so) exporting
 *
 *     VexaPluginDescriptor* vexa_plugin_init(int reserved);   (reserved is 0)
 *
 * which returns its hooks. The engine calls `init` once right after loading,
 * with the plug-in's record and `get_api`; `ready` when the game becomes ready
 * (or right after init when it already is); `update` every frame; `unload`
 * before the library is closed. Every hook may be null.
 *
 * `get_api(id, version)` returns one of the API tables below (version 0 is
 * the only version) or null. All entries are for the main thread: call them
 * from hooks, from the plug-in's foreign methods, or from queued functions.
 *
 * Foreign methods: in `init`, register them with the script table's
 * `add_method`; a script module named after the plug-in ("name", or
 * "name: anything") declares them as foreign methods of the class given.
 * They read their arguments from slots 1..n and leave a result in slot 0.
 */
#ifndef VEXA_PLUGIN_API_H
#define VEXA_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;
typedef void (*WrenForeignMethodFn)(WrenVM* vm);

/* The engine's record of one loaded plug-in; opaque to the plug-in. */
typedef struct VexaPlugin VexaPlugin;

enum {
  VEXA_API_RENDER = 1,
  VEXA_API_SCRIPT = 2,
  VEXA_API_WORLD = 3,
  VEXA_API_RUNTIME = 4
};

typedef void* (*VexaGetApiFn)(uint8_t api, int32_t version);

typedef struct VexaPluginDescriptor {
  void (*init)(VexaPlugin* plugin, VexaGetApiFn get_api);
  void (*ready)(void);
  void (*unload)(void);
  void (*update)(void);
} VexaPluginDescriptor;

typedef VexaPluginDescriptor* (*VexaPluginInitFn)(int reserved);

/* Render table (id 1): paths of the game's renderer. `create_path` makes an
 * empty path (0, logged, while no renderer runs); `destroy_path` frees a path
 * the plug-in made (a handle that is not live is logged and ignored). */
typedef struct VexaRenderAPI {
  uint32_t (*create_path)(void);
  void (*destroy_path)(uint32_t path);
} VexaRenderAPI;

/* Script table (id 2): entry 0 registers a foreign method; the others are the
 * embedding interface applied to the engine's VM. `type` values: bool 0,
 * num 1, foreign 2, list 3, map 4, null 5, string 6, unknown 7. `call`
 * returns 0 on success, 1 for a compile error, 2 for a runtime error. */
typedef struct VexaScriptAPI {
  void (*add_method)(VexaPlugin* plugin, const char* class_name, const char* signature, WrenForeignMethodFn fn);
  void (*collect_garbage)(void);
  void (*release_handle)(WrenHandle* handle);
  int (*get_slot_count)(void);
  void (*ensure_slots)(int count);
  int (*get_slot_type)(int slot);
  bool (*get_slot_bool)(int slot);
  const char* (*get_slot_bytes)(int slot, int* length);
  double (*get_slot_double)(int slot);
  void* (*get_slot_foreign)(int slot);
  const char* (*get_slot_string)(int slot);
  WrenHandle* (*get_slot_handle)(int slot);
  void (*set_slot_bool)(int slot, int value);
  void (*set_slot_bytes)(int slot, const char* bytes, size_t length);
  void (*set_slot_double)(int slot, double value);
  void* (*set_slot_new_foreign)(int slot, int class_slot, size_t size);
  void (*set_slot_new_list)(int slot);
  void (*set_slot_null)(int slot);
  void (*set_slot_string)(int slot, const char* text);
  void (*set_slot_handle)(int slot, WrenHandle* handle);
  int (*get_list_count)(int slot);
  void (*get_list_element)(int list_slot, int index, int element_slot);
  void (*insert_in_list)(int list_slot, int index, int element_slot);
  void (*get_variable)(const char* module, const char* name, int slot);
  void (*abort_fiber)(int slot);
  int (*call)(WrenHandle* method);
  WrenHandle* (*make_call_handle)(const char* signature);
} VexaScriptAPI;

/* World table (id 3): an entity's local x and y position in its world's
 * transform store (setting needs a live entity with a transform; otherwise
 * the call is logged and ignored, and a getter answers 0), and the fields of
 * a typed block's slot by field name, with the user handle stored per slot. */
typedef struct VexaWorldAPI {
  void (*set_pos_x)(uint32_t entity, float x);
  void (*set_pos_y)(uint32_t entity, float y);
  float (*get_pos_x)(uint32_t entity);
  float (*get_pos_y)(uint32_t entity);
  bool (*block_get_bool)(uint32_t block, uint32_t slot, const char* field);
  void (*block_set_bool)(uint32_t block, uint32_t slot, const char* field, bool value);
  double (*block_get_number)(uint32_t block, uint32_t slot, const char* field);
  void (*block_set_number)(uint32_t block, uint32_t slot, const char* field, double value);
  uint32_t (*block_get_handle)(uint32_t block, uint32_t slot);
  void (*block_set_handle)(uint32_t block, uint32_t slot, uint32_t handle);
} VexaWorldAPI;

/* Runtime table (id 4): `queue` runs fn(user) once, on the main thread, at
 * the frame's next tick-queue pass; `log` writes a line at info level. */
typedef struct VexaRuntimeAPI {
  void (*queue)(void (*fn)(void* user), void* user);
  void (*log)(const char* text);
} VexaRuntimeAPI;

#ifdef __cplusplus
}
#endif

#endif /* VEXA_PLUGIN_API_H */
