# Compiles every Qt-free source file with Win32 calls against the real Windows headers, with a MinGW
# cross compiler (syntax and types only: nothing is linked). The Windows backends cannot be built here,
# so this is what keeps them honest.
#   cmake -DSOURCE_DIR=<project> -DCOMPILER=<x86_64-w64-mingw32-g++> -P QbWin32Check.cmake
# A file counts when it is named *_win32.cpp or includes a Windows SDK header. Such a file that also
# uses Qt cannot be checked this way and is listed as such; a *_win32.cpp must not use Qt at all.
foreach(var SOURCE_DIR COMPILER)
    if(NOT ${var})
        message(FATAL_ERROR "QbWin32Check.cmake needs -D${var}=...")
    endif()
endforeach()

set(sdk_include "#include <([Ww]indows|[Ww]insock2|[Ss]hellapi|[Ss]hlobj|[Tt]lhelp32|[Ww]inbase|[Pp]rocessthreadsapi)\\.h>")
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp")
list(SORT sources)
set(checked)
foreach(source ${sources})
    file(READ "${source}" text)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    string(REGEX MATCH "_win32\\.cpp$" named_win32 "${source}")
    string(REGEX MATCH "${sdk_include}" has_sdk "${text}")
    string(REGEX MATCH "#include <Q[A-Za-z]" has_qt "${text}")
    if(NOT named_win32 AND NOT has_sdk)
        continue()
    endif()
    if(has_qt)
        if(named_win32)
            message(FATAL_ERROR "${relative} uses Qt; the *_win32.cpp files hold only plain Win32 calls.")
        endif()
        message(STATUS "not checked (uses Qt): ${relative}")
        continue()
    endif()
    list(APPEND checked "${source}")
endforeach()
if(NOT checked)
    message(FATAL_ERROR "No Qt-free source file with Win32 calls was found under ${SOURCE_DIR}/src.")
endif()

foreach(source ${checked})
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    execute_process(
        COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
                -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I "${SOURCE_DIR}/src" "${source}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${relative} does not compile for Windows (see above).")
    endif()
    message(STATUS "checked: ${relative}")
endforeach()
