# Writes a C++ source that carries every .wren file under a folder as text.
#   cmake -DROOT=<folder> -DOUT=<file.cpp> -DTABLE=<name> -P embed_wren.cmake
# The table lists {path relative to ROOT, text, length in bytes}; every text
# is followed by a terminating NUL.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.wren)
list(SORT files)
set(body "// Generated from the .wren files of ${ROOT}; do not edit.\n")
string(APPEND body "#include \"script/vexa.script.embedded.h\"\n\nnamespace vexa::script::embedded {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(f ${files})
  file(READ ${ROOT}/${f} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char k${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "    {\"${f}\", k${index}, ${length}u},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst File ${TABLE}[] = {\n${entries}    {nullptr, nullptr, 0u},\n};\n")
string(APPEND body "const uint32_t ${TABLE}Count = ${index}u;\n}  // namespace vexa::script::embedded\n")
# Rewrite only when the text changed, so that dependants are not rebuilt.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")
