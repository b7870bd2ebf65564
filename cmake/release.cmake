# The release description, ${CMAKE_BINARY_DIR}/release.json: the version and
# the release time stamped on what a shop receives, written by every
# configure. The scripts and the packaging read this file, through
# scripts/lib/release.py, and compute neither again.
#
# The release time is SOURCE_DATE_EPOCH when the configure is given one, else
# the last commit's time, so that two builds of one commit stamp the same
# bytes; a copy without its history (the second build of scripts/test) is
# given it by SOURCE_DATE_EPOCH, and alone falls back to a fixed day.
set(kelvora_release_epoch 1767225600) # 2026-01-01 00:00:00 UTC

function(kelvora_git result)
  execute_process(COMMAND ${KELVORA_GIT} ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(out "")
  endif()
  string(REPLACE "\n" ";" out "${out}")
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(kelvora_release_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(KELVORA_GIT git)
  if(KELVORA_GIT)
    # This tree's own history only: a copy that lies inside another checkout
    # has none.
    kelvora_git(top rev-parse --show-toplevel)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    if(top)
      file(REAL_PATH "${top}" top)
    endif()
    if(top STREQUAL source)
      kelvora_git(last_commit log -1 --format=%ct)
      if(last_commit)
        set(kelvora_release_epoch ${last_commit})
      endif()
      # A commit moves HEAD or the branch it names: the next build configures
      # again, so that the description follows it.
      kelvora_git(head rev-parse --git-path HEAD --symbolic-full-name HEAD)
      list(POP_FRONT head watched branch)
      if(branch)
        kelvora_git(branch_file rev-parse --git-path ${branch})
        list(APPEND watched ${branch_file})
      endif()
      foreach(file IN LISTS watched)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
        if(EXISTS ${file})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        endif()
      endforeach()
    endif()
  endif()
endif()
if(NOT kelvora_release_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the release time '${kelvora_release_epoch}' is not a number of seconds")
endif()

string(JSON kelvora_release SET "{}" version "\"${PROJECT_VERSION}\"")
string(JSON kelvora_release SET "${kelvora_release}" epoch ${kelvora_release_epoch})
# Written only when it changes, so that nothing that depends on it builds again.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release.json CONTENT "${kelvora_release}\n" @ONLY)
