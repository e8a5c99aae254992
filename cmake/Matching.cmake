# The matching libraries of the engine. Natively Debian's libpcre2-dev, its 8-bit and its 16-bit
# library (UTF-16 text searched in its own units), and libhyperscan-dev for many literals, through
# pkg-config; for Windows a static PCRE2 built from Debian's own source
# package into the build tree on the first configure (tools/pcre2-mingw.sh), and no Hyperscan,
# whose place the engine's own automaton takes.
if(WIN32)
  set(tarnwick_pcre2_root ${CMAKE_BINARY_DIR}/_deps/pcre2)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/pcre2-mingw.sh ${tarnwick_pcre2_root} ${CMAKE_TOOLCHAIN_FILE}
    RESULT_VARIABLE tarnwick_pcre2_result)
  if(NOT tarnwick_pcre2_result EQUAL 0)
    message(FATAL_ERROR "PCRE2 for mingw-w64 could not be built (tools/pcre2-mingw.sh)")
  endif()
  add_library(tarnwick_pcre2 STATIC IMPORTED)
  set_target_properties(tarnwick_pcre2 PROPERTIES
    IMPORTED_LOCATION ${tarnwick_pcre2_root}/install/lib/libpcre2-8.a
    INTERFACE_INCLUDE_DIRECTORIES ${tarnwick_pcre2_root}/install/include
    INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
  set(tarnwick_have_hyperscan 0)
  set(tarnwick_have_pcre2_16 0)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8 libpcre2-16)
  add_library(tarnwick_pcre2 ALIAS PkgConfig::PCRE2)
  set(tarnwick_have_pcre2_16 1)
  option(TARNWICK_HYPERSCAN "Many-literal matching with Hyperscan (libhyperscan-dev)" ON)
  set(tarnwick_have_hyperscan 0)
  if(TARNWICK_HYPERSCAN)
    pkg_check_modules(HYPERSCAN REQUIRED IMPORTED_TARGET libhs)
    set(tarnwick_have_hyperscan 1)
  endif()
endif()

# tarnwick_link_matching(target): the libraries above, for a library of engine sources.
function(tarnwick_link_matching target)
  target_link_libraries(${target} PRIVATE tarnwick_pcre2)
  target_compile_definitions(${target} PRIVATE TARNWICK_HAVE_HYPERSCAN=${tarnwick_have_hyperscan}
                                                TARNWICK_HAVE_PCRE2_16=${tarnwick_have_pcre2_16})
  if(tarnwick_have_hyperscan)
    target_link_libraries(${target} PRIVATE PkgConfig::HYPERSCAN)
  endif()
endfunction()
