/* A plug-in for the renderer's tests: makes a render path through the render
 * table when the game is ready, hands its handle to the test through
 * `path_plugin_path`, and frees it when unloaded. */
#include "plugin/vexa_plugin_api.h"

static const VexaRenderAPI* render;
static uint32_t path;

static void on_init(VexaPlugin* plugin, VexaGetApiFn get_api) {
  (void)plugin;
  render = (const VexaRenderAPI*)get_api(VEXA_API_RENDER, 0);
  path = 0;
}
static void on_ready(void) { path = render->create_path(); }
static void on_unload(void) {
  if (path) render->destroy_path(path);
  path = 0;
}

static VexaPluginDescriptor descriptor = {on_init, on_ready, on_unload, 0};

__attribute__((visibility("default"))) uint32_t path_plugin_path(void) { return path; }

__attribute__((visibility("default"))) VexaPluginDescriptor* vexa_plugin_init(int reserved) {
  (void)reserved;
  return &descriptor;
}
