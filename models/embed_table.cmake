# Writes one trained table as a C++ constant array, at build time and with
# CMake alone (a cross build needs no program built for the host).
#   cmake -DIN=TABLE.bin -DOUT=FILE.cpp -DNAME=SYMBOL -DKIND=bytes|words
#         -DHEADER=models/x.h -P embed_table.cmake
# bytes: const MUInt8 NAME[n] and const MInt32 NAMESize = n (face tables).
# words: alignas(4) const MInt32 NAME[n / 4], the file read as little-endian
#        32-bit words, and const MUInt32 NAMESize = n (smile/blink tables).
# NAMESize is the file's length in bytes either way.
cmake_minimum_required(VERSION 3.18)
foreach(v IN ITEMS IN OUT NAME KIND HEADER)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "embed_table.cmake: -D${v}= is missing")
  endif()
endforeach()
file(SIZE "${IN}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "${IN} is empty")
endif()
file(READ "${IN}" hex HEX)

set(h "[0-9a-f][0-9a-f]")
if(KIND STREQUAL "bytes")
  set(line_bytes 24)
  set(item "(${h})")
  set(written "0x\\1,")
  set(decl "const MInt32 ${NAME}Size = ${size};\nconst MUInt8 ${NAME}[${size}] = {\n")
  set(tail "")
elseif(KIND STREQUAL "words")
  math(EXPR rest "${size} % 4")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "${IN}: ${size} bytes, not a whole number of 32-bit words")
  endif()
  math(EXPR words "${size} / 4")
  set(line_bytes 32)
  # Little-endian: the word's first byte is its lowest.
  set(item "(${h})(${h})(${h})(${h})")
  set(written "W(\\4\\3\\2\\1),")
  set(decl "#define W(x) ((MInt32)0x##x##u)\nalignas(4) const MInt32 ${NAME}[${words}] = {\n")
  set(tail "#undef W\nconst MUInt32 ${NAME}Size = ${size}u;\n")
else()
  message(FATAL_ERROR "embed_table.cmake: KIND is bytes or words, not ${KIND}")
endif()
string(REPEAT "${h}" ${line_bytes} line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "${item}" "${written}" body "${hex}")

file(RELATIVE_PATH shown "${CMAKE_CURRENT_LIST_DIR}/.." "${IN}")
set(text "// ${NAME}: the bytes of ${shown}, written by models/embed_table.cmake; do not edit.\n")
string(STRIP "${body}" body)
string(APPEND text "#include \"${HEADER}\"\n\n${decl}${body}\n};\n${tail}")
file(WRITE "${OUT}" "${text}")
