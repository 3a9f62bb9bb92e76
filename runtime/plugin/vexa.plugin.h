#pragma once
// The plug-in registry: libraries loaded on request of the scripts, with their
// ready, per-frame update and unload hooks.
namespace vexa::plugin {
void init();
void ready();
void update();
void shutdown();
}  // namespace vexa::plugin
