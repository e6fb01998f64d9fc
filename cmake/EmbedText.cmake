# Writes a C++ source whose one function returns the bytes of a file, so that the file
# travels inside the executable. Run at build time by a custom command:
#   cmake -DINPUT=data.json -DOUTPUT=data.cpp -DHEADER=app/data.h -DNAMESPACE=app
#         -DFUNCTION=Data -P cmake/EmbedText.cmake
# HEADER declares `std::string_view FUNCTION();` in NAMESPACE. The bytes are written as
# numbers, so any content (quotes, backslashes, non-ASCII text) comes out unchanged; a
# final 0 keeps the array non-empty for an empty file and is not part of the text.
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
# 24 bytes a line, each as 0xNN.
string(LENGTH "${hex}" length)
set(bytes "")
set(position 0)
while(position LESS length)
  string(SUBSTRING "${hex}" ${position} 48 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
  string(APPEND bytes "  ${line}\n")
  math(EXPR position "${position} + 48")
endwhile()
cmake_path(GET INPUT FILENAME name)

set(text "// Generated from ${name} by cmake/EmbedText.cmake at build time: edit ${name}, not this file.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

const unsigned char kBytes[] = {
${bytes}  0x00};

}  // namespace

std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(kBytes), sizeof(kBytes) - 1}; }

}  // namespace ${NAMESPACE}
")
# Written only when it changed, so an unchanged file costs no compilation.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
