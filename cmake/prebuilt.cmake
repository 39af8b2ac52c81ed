# The libraries of the prebuilt module (scripts/prebuild): everything but the
# C library, libm and the C++ runtime is linked in, so that a copy loads on any
# Linux x64 with glibc whatever versions of libgit2, PCRE2 or ICU it has.
#   ENGINE_LIBGIT2_PREFIX    where a static libgit2 without network transports
#                            (no TLS, SSH or GSSAPI) is installed
#   ENGINE_ICUUC_ARCHIVE     ICU's common library, built position-independent
#   ENGINE_ICU_INCLUDE_DIR   its headers
#   ENGINE_ICU_DATA_OBJECT   an object file holding ICU's data, cut down to the
#                            converters of commit-message encodings
# The C++ runtime is linked statically as well: the module then needs nothing
# newer than the glibc it was built on.
set(ENGINE_LIBGIT2_PREFIX "" CACHE PATH "Install prefix of a static libgit2 built without network transports")
set(ENGINE_ICUUC_ARCHIVE "" CACHE FILEPATH "ICU's common library, position-independent")
set(ENGINE_ICU_INCLUDE_DIR "" CACHE PATH "The headers of that ICU")
set(ENGINE_ICU_DATA_OBJECT "" CACHE FILEPATH "Object file with ICU's converter data")
foreach(file "${ENGINE_LIBGIT2_PREFIX}/lib/libgit2.a" "${ENGINE_ICUUC_ARCHIVE}" "${ENGINE_ICU_INCLUDE_DIR}/unicode/ucnv.h"
        "${ENGINE_ICU_DATA_OBJECT}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "ENGINE_PREBUILT: ${file} is missing; scripts/prebuild builds the module with its libraries")
  endif()
endforeach()

function(engine_static_archive var name)
  find_library(${var} NAMES ${name} REQUIRED NO_CACHE)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
engine_static_archive(ENGINE_PCRE2_ARCHIVE libpcre2-8.a)
engine_static_archive(ENGINE_ZLIB_ARCHIVE libz.a)
engine_static_archive(ENGINE_HTTP_PARSER_ARCHIVE libhttp_parser.a)

add_library(engine_libgit2 INTERFACE)
target_include_directories(engine_libgit2 INTERFACE "${ENGINE_LIBGIT2_PREFIX}/include")
# libgit2 still carries its plain-HTTP transport, hence http-parser; it is never used.
target_link_libraries(engine_libgit2 INTERFACE "${ENGINE_LIBGIT2_PREFIX}/lib/libgit2.a"
  ${ENGINE_PCRE2_ARCHIVE} ${ENGINE_HTTP_PARSER_ARCHIVE} ${ENGINE_ZLIB_ARCHIVE} Threads::Threads)
# Every open() in libgit2 goes through the engine's openForReading, as in the
# development build (see engine_libgit2_target in the top CMakeLists.txt).
target_link_options(engine_libgit2 INTERFACE ${ENGINE_LIBGIT2_WRAPS})

add_library(engine_pcre2 INTERFACE)
target_link_libraries(engine_pcre2 INTERFACE ${ENGINE_PCRE2_ARCHIVE})
target_compile_definitions(engine_pcre2 INTERFACE PCRE2_STATIC)

add_library(engine_icu INTERFACE)
target_include_directories(engine_icu BEFORE INTERFACE "${ENGINE_ICU_INCLUDE_DIR}")
target_compile_definitions(engine_icu INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(engine_icu INTERFACE "${ENGINE_ICUUC_ARCHIVE}" "${ENGINE_ICU_DATA_OBJECT}")

add_link_options(-static-libstdc++ -static-libgcc)
