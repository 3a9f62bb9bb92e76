# Writes a C++ source that carries every file of the base render data folder
# (GLSL sources and the vx description) as text.
#   cmake -DROOT=<folder> -DOUT=<file.cpp> -P embed_render_base.cmake
# The table lists {file name, text, length in bytes}; every text is followed
# by a terminating NUL.
file(GLOB files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(body "// Generated from the files of ${ROOT}; do not edit.\n")
string(APPEND body "#include \"tools/pack/render_base.h\"\n\nnamespace vexa::pack {\nnamespace {\n")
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
string(APPEND body "}  // namespace\n\nconst EmbeddedFile kRenderBaseFiles[] = {\n${entries}    {nullptr, nullptr, 0u},\n};\n")
string(APPEND body "const uint32_t kRenderBaseFilesCount = ${index}u;\n}  // namespace vexa::pack\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")
