// vexa: id — random base-62 identifiers, version-4 UUID texts, short stable
// texts for indices, and the combination of two UUIDs.
class ID {
  foreign static unique()
  foreign static unique(length)
  foreign static index(value)
  foreign static uuid()
  foreign static uuid_base62()
  foreign static uuid_combine(a, b)
}
