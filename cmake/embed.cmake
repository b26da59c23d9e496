# wrenfold_embed(<target> <symbol> <file> [<symbol> <file> ...])
# Builds a static library that holds each file's bytes as
#   extern const std::string_view <symbol>;   (namespace wrenfold::resources)
# declared in the generated header "resources.h".
function(wrenfold_embed target)
  set(args ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(header "${out_dir}/resources.h")
  set(header_text "// Generated: files embedded into the program at build time.\n#pragma once\n#include <string_view>\nnamespace wrenfold::resources {\n")
  set(sources)
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} symbol)
    list(GET args ${j} file)
    set(source "${out_dir}/embed_${symbol}.cc")
    add_custom_command(OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DOUTPUT=${source}
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      COMMENT "Embedding ${file}")
    list(APPEND sources ${source})
    string(APPEND header_text "extern const std::string_view ${symbol};\n")
  endforeach()
  string(APPEND header_text "}  // namespace wrenfold::resources\n")
  file(CONFIGURE OUTPUT ${header} CONTENT "${header_text}")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
