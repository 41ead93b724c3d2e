# Writes CP437_TABLE, a C++ header with kCp437ToUnicode: the code point of
# each byte of CP437, the zip format's own character set, as the build
# machine's iconv (the C library of the Linux program, glibc) converts it, so
# that a web build that converts names by this table reads them as the Linux
# program does. Byte 0 is 0.
#
#   include(cmake/cp437_table.cmake) with CP437_TABLE set
find_program(TRAILMARK_ICONV iconv REQUIRED)
set(cp437_dir ${PROJECT_BINARY_DIR}/cp437)
file(MAKE_DIRECTORY ${cp437_dir})
set(bytes "")
foreach(byte RANGE 1 255)
  string(ASCII ${byte} character)
  string(APPEND bytes "${character}")
endforeach()
file(WRITE ${cp437_dir}/bytes "${bytes}")
execute_process(COMMAND ${TRAILMARK_ICONV} -f CP437 -t UTF-32LE INPUT_FILE ${cp437_dir}/bytes
                OUTPUT_FILE ${cp437_dir}/utf32 RESULT_VARIABLE failed)
file(READ ${cp437_dir}/utf32 hex HEX)
string(LENGTH "${hex}" digits)
if(failed OR NOT digits EQUAL 2040)
  message(FATAL_ERROR "${TRAILMARK_ICONV} cannot convert CP437 to UTF-32LE")
endif()
set(entries "0x0")
foreach(at RANGE 0 2032 8)
  # Four bytes, lowest first.
  set(code "")
  foreach(byte 6 4 2 0)
    math(EXPR from "${at} + ${byte}")
    string(SUBSTRING "${hex}" ${from} 2 pair)
    string(APPEND code "${pair}")
  endforeach()
  string(APPEND entries ", 0x${code}")
endforeach()
file(CONFIGURE OUTPUT ${CP437_TABLE} CONTENT
     "// Written by cmake/cp437_table.cmake from ${TRAILMARK_ICONV}.\n#pragma once\n\n\
inline constexpr char32_t kCp437ToUnicode[256] = {${entries}};\n")
