# Redocly's command line, which lints the print service's API document
# (tools/serve/openapi.yaml) for the e2e.serve.openapi_lint test. Like
# SQLite's sources it is not kept in the tree: the first configure installs
# this one version from npm once into KELVORA_DEPS_DIR, where every tree that
# shares it and every later configure, online or not, finds it. It is only a test's tool: when it
# cannot be installed the build goes on and that test fails, saying why.
set(KELVORA_REDOCLY_VERSION 2.77.0)
set(KELVORA_REDOCLY_DIR ${KELVORA_DEPS_DIR}/redocly-${KELVORA_REDOCLY_VERSION})
set(KELVORA_REDOCLY ${KELVORA_REDOCLY_DIR}/node_modules/.bin/redocly)

function(kelvora_redocly_is_installed result)
  set(installed FALSE)
  set(manifest ${KELVORA_REDOCLY_DIR}/node_modules/@redocly/cli/package.json)
  if(EXISTS ${KELVORA_REDOCLY} AND EXISTS ${manifest})
    file(READ ${manifest} text)
    string(JSON version ERROR_VARIABLE unreadable GET "${text}" version)
    if(NOT unreadable AND version STREQUAL KELVORA_REDOCLY_VERSION)
      set(installed TRUE)
    endif()
  endif()
  set(${result} ${installed} PARENT_SCOPE)
endfunction()

# Trees are configured side by side: one installs while the others wait.
file(MAKE_DIRECTORY ${KELVORA_REDOCLY_DIR})
file(LOCK ${KELVORA_REDOCLY_DIR} DIRECTORY GUARD FILE TIMEOUT 900)
kelvora_redocly_is_installed(redocly_installed)
if(NOT redocly_installed)
  find_program(KELVORA_NPM npm)
  if(KELVORA_NPM)
    message(STATUS "Installing @redocly/cli ${KELVORA_REDOCLY_VERSION} into ${KELVORA_REDOCLY_DIR}")
    # A half-done earlier install is started afresh.
    file(REMOVE_RECURSE ${KELVORA_REDOCLY_DIR}/node_modules)
    execute_process(COMMAND ${KELVORA_NPM} install --prefix ${KELVORA_REDOCLY_DIR} --no-audit --no-fund
                            --loglevel=error @redocly/cli@${KELVORA_REDOCLY_VERSION}
                    RESULT_VARIABLE npm_result OUTPUT_QUIET ERROR_VARIABLE npm_error)
    kelvora_redocly_is_installed(redocly_installed)
    string(STRIP "npm: ${npm_result} ${npm_error}" npm_error)
  else()
    set(npm_error "npm is missing")
  endif()
  if(NOT redocly_installed)
    message(WARNING "@redocly/cli ${KELVORA_REDOCLY_VERSION} could not be installed (${npm_error}); "
                    "e2e.serve.openapi_lint will fail until a configure installs it")
  endif()
endif()
file(LOCK ${KELVORA_REDOCLY_DIR} DIRECTORY RELEASE)
