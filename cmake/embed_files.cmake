# Writes a C++ source that carries the files of a folder as text:
#   cmake -DROOT=<folder> -DOUT=<file.cpp> -DTABLE=<name> -DGLOB=<pattern>
#         -DHEADER=<include> -DNAMESPACE=<ns> -DTYPE=<record type> -P embed_files.cmake
# GLOB is a pattern below ROOT (with GLOB_RECURSE when RECURSE is ON). The
# table lists {path relative to ROOT, text, length in bytes} and ends with a
# null record; every text is followed by a terminating NUL. With
# -DNAMES_ONLY=ON the table lists the paths alone (no text, length 0).
if(RECURSE)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${GLOB})
else()
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${GLOB})
endif()
list(SORT files)
set(body "// Generated from the files of ${ROOT}; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(f ${files})
  if(NAMES_ONLY)
    string(APPEND entries "    {\"${f}\", nullptr, 0u},\n")
    math(EXPR index "${index} + 1")
    continue()
  endif()
  file(READ ${ROOT}/${f} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char k${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "    {\"${f}\", k${index}, ${length}u},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst ${TYPE} ${TABLE}[] = {\n${entries}    {nullptr, nullptr, 0u},\n};\n")
string(APPEND body "const uint32_t ${TABLE}Count = ${index}u;\n}  // namespace ${NAMESPACE}\n")
# Rewrite only when the text changed, so that dependants are not rebuilt.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")
