// vexa: settings — typed reads and writes of the engine's settings store by
// dotted key name, and applying or removing whole settings assets or vx text.
class Settings {
  foreign static apply(name)
  foreign static apply(source_name, vx_text)
  foreign static unapply(name)
  foreign static forget(key)
  foreign static has(key)
  foreign static get(key, default)
  foreign static set_number(key, value)
  foreign static set_string(key, value, unused)
  foreign static set_bool(key, value)
  foreign static set_float2(key, x, y)
  foreign static set_float3(key, x, y, z)
  foreign static set_float4(key, x, y, z, w)
}
