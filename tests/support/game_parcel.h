#pragma once
// Entry parcels of small games for the engine executable, as the tests that
// run it write them: the API modules' release parcel, a settings item and the
// game's scripts.
#include <string>
#include <utility>
#include <vector>

#include "tools/pack/script_modules.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.types.h"

namespace vexa::test {

// A renderer module whose Renderer does nothing.
inline const char* const kIdleRenderer = "class Renderer {\n  construct new() {}\n  ready() {}\n  tick(delta) {}\n}\n";

// Settings of a game on the null render device that never sleeps between
// frames in the background.
inline vexa::pack::SettingsItemWriter null_device_settings() {
  vexa::pack::SettingsItemWriter settings;
  settings.add_string("engine.render.device", "none");
  settings.add_number("engine.runtime.window.background_sleep", 0.0);
  return settings;
}

// The entry parcel of a game that starts at the module `entry` with the
// renderer module `renderer` ("none": no renderer script), with `settings`
// as its settings item "settings" and the scripts given as (name, source),
// each item named in the parcel's names.
inline vexa::pack::EntryParcel game_parcel(const vexa::pack::SettingsItemWriter& settings, const std::string& entry,
                                           const std::string& renderer,
                                           const std::vector<std::pair<std::string, std::string>>& scripts) {
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_api_release_parcel();
  p.entry_script = entry;
  p.renderer_script = renderer;
  p.settings_item_id = vexa::hash32("settings");
  p.items.push_back({vexa::hash32("settings"), vexa::pack::AssetType::settings, settings.finish()});
  for (const auto& [name, source] : scripts) {
    const vexa::ID32 id = vexa::hash32(name.c_str(), name.size());
    p.names.push_back({id, name});
    p.items.push_back({id, vexa::pack::AssetType::script, {source.begin(), source.end()}});
  }
  return p;
}

}  // namespace vexa::test
