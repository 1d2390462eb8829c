# Compiles every runtime unit for a 64-bit Windows target, syntax and warnings
# only, so that the Windows branches stay buildable from Linux.
#   cmake -DCLANG=<clang> -DRUNTIME=<runtime folder> -DHEADERS=<mingw-w64 include> -P windows_syntax.cmake
file(GLOB sources "${RUNTIME}/*.c")
foreach(src IN LISTS sources)
  execute_process(
    COMMAND "${CLANG}" --target=x86_64-w64-windows-gnu -std=c11 -Wall -Wextra -Werror
            -fsyntax-only -isystem "${HEADERS}" -I "${RUNTIME}" "${src}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${src} does not compile for Windows:\n${err}")
  endif()
endforeach()
