// vexa: toggle — groups of keyed on/off elements: every off request needs a
// matching on request, and an element can depend on other elements.
class Toggle {
  foreign static create()
  foreign static valid(handle)
  foreign static destroy(handle)
  foreign static set(handle, key, on)
  foreign static get(handle, key)
  foreign static filter(handle, keys)
  foreign static link(handle, from, to)
}
