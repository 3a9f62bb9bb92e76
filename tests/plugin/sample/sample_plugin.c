/* A plug-in for the registry's tests: registers Sample.add(_,_) and
 * Sample.queue_note(_), logs from its hooks, and counts its updates. */
#include "plugin/vexa_plugin_api.h"

static const VexaScriptAPI* script;
static const VexaRuntimeAPI* runtime;
static int updates;

static void queued(void* user) {
  (void)user;
  runtime->log("sample: queued call ran");
}

/* Sample.add(a, b): a + b, and a call queued for the next tick-queue pass. */
static void sample_add(WrenVM* vm) {
  (void)vm;
  const double a = script->get_slot_double(1);
  const double b = script->get_slot_double(2);
  runtime->queue(queued, 0);
  script->set_slot_double(0, a + b);
}

/* Sample.updates(): how many update hooks have run. */
static void sample_updates(WrenVM* vm) {
  (void)vm;
  script->set_slot_double(0, (double)updates);
}

static void on_init(VexaPlugin* plugin, VexaGetApiFn get_api) {
  script = (const VexaScriptAPI*)get_api(VEXA_API_SCRIPT, 0);
  runtime = (const VexaRuntimeAPI*)get_api(VEXA_API_RUNTIME, 0);
  script->add_method(plugin, "Sample", "add(_,_)", sample_add);
  script->add_method(plugin, "Sample", "updates()", sample_updates);
  updates = 0;
  runtime->log("sample: init");
}
static void on_ready(void) { runtime->log("sample: ready"); }
static void on_update(void) { ++updates; }
static void on_unload(void) { runtime->log("sample: unload"); }

static VexaPluginDescriptor descriptor = {on_init, on_ready, on_unload, on_update};

__attribute__((visibility("default"))) VexaPluginDescriptor* vexa_plugin_init(int reserved) {
  (void)reserved;
  return &descriptor;
}
