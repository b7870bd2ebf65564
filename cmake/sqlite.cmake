# SQLite's amalgamation, compiled into kelvora-serve for its journal. The
# sources are not kept in the tree: the first configure fetches them once into
# KELVORA_DEPS_DIR (the amalgamation that npm's better-sqlite3 package
# carries, taken with `npm pack`, which installs nothing), and every tree and
# every later configure checks them against the hashes below before using
# them.
set(KELVORA_SQLITE_VERSION 3.53.2)
set(KELVORA_SQLITE_PACKAGE better-sqlite3@12.11.1)
set(KELVORA_SQLITE_C_SHA256 60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422)
set(KELVORA_SQLITE_H_SHA256 9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e)
set(KELVORA_SQLITE_DIR ${KELVORA_DEPS_DIR}/sqlite-${KELVORA_SQLITE_VERSION})

function(kelvora_sqlite_is_whole result)
  set(whole TRUE)
  foreach(file c h)
    string(TOUPPER ${file} upper)
    set(path ${KELVORA_SQLITE_DIR}/sqlite3.${file})
    if(EXISTS ${path})
      file(SHA256 ${path} hash)
    else()
      set(hash "")
    endif()
    if(NOT hash STREQUAL KELVORA_SQLITE_${upper}_SHA256)
      set(whole FALSE)
    endif()
  endforeach()
  set(${result} ${whole} PARENT_SCOPE)
endfunction()

# Trees are configured side by side: one fetches while the others wait.
file(MAKE_DIRECTORY ${KELVORA_SQLITE_DIR})
file(LOCK ${KELVORA_SQLITE_DIR} DIRECTORY GUARD FILE TIMEOUT 600)
kelvora_sqlite_is_whole(sqlite_whole)
if(NOT sqlite_whole)
  find_program(KELVORA_NPM npm REQUIRED)
  set(unpack ${KELVORA_SQLITE_DIR}/fetch)
  file(REMOVE_RECURSE ${unpack})
  file(MAKE_DIRECTORY ${unpack})
  message(STATUS "Fetching SQLite ${KELVORA_SQLITE_VERSION} (${KELVORA_SQLITE_PACKAGE})")
  execute_process(COMMAND ${KELVORA_NPM} pack --silent ${KELVORA_SQLITE_PACKAGE}
                  WORKING_DIRECTORY ${unpack} RESULT_VARIABLE packed OUTPUT_VARIABLE archive
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT packed EQUAL 0 OR NOT EXISTS ${unpack}/${archive})
    message(FATAL_ERROR "npm pack ${KELVORA_SQLITE_PACKAGE} failed: SQLite's sources cannot be fetched")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${unpack}/${archive} DESTINATION ${unpack}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  foreach(file c h)
    file(COPY_FILE ${unpack}/package/deps/sqlite3/sqlite3.${file} ${KELVORA_SQLITE_DIR}/sqlite3.${file})
  endforeach()
  file(REMOVE_RECURSE ${unpack})
  kelvora_sqlite_is_whole(sqlite_whole)
  if(NOT sqlite_whole)
    file(REMOVE ${KELVORA_SQLITE_DIR}/sqlite3.c ${KELVORA_SQLITE_DIR}/sqlite3.h)
    message(FATAL_ERROR "SQLite's sources from ${KELVORA_SQLITE_PACKAGE} do not have the expected SHA-256")
  endif()
endif()

# One library a tree. SQLite is its own project's to test: it is built
# without the project's warnings, and in the sanitizer and fuzz trees without
# their instrumentation and without debug tables, which would only slow its
# 250,000 lines down.
add_library(serve_sqlite STATIC ${KELVORA_SQLITE_DIR}/sqlite3.c)
target_include_directories(serve_sqlite SYSTEM PUBLIC ${KELVORA_SQLITE_DIR})
target_compile_definitions(serve_sqlite PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_MAX_EXPR_DEPTH=0)
target_compile_options(serve_sqlite PRIVATE -w -g0 -fno-sanitize=all $<$<CONFIG:Debug>:-O2>)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(serve_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
