// vexa: vx — reads vx text into script values (maps, lists, strings, numbers,
// bools, null and Option); the result is Ok with the value or Err with the
// list of parse messages.
class VX {
  foreign static parse_bytes(source_name, data)
}
