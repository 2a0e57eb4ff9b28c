# Compiler flags, warnings and Qt strictness shared by every target of the project.
add_library(qb_flags INTERFACE)
target_compile_features(qb_flags INTERFACE cxx_std_20)
target_compile_definitions(qb_flags INTERFACE
    QT_NO_FOREACH
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_STRICT_ITERATORS
    QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x060000)
if(WIN32)
    target_compile_definitions(qb_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(qb_flags INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
        $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
        -Wno-missing-field-initializers)
    if(QB_WERROR)
        target_compile_options(qb_flags INTERFACE -Werror)
    endif()
endif()

# QB_SANITIZE=address,undefined builds everything with those sanitizers; a finding aborts the process.
set(QB_SANITIZE "" CACHE STRING "Comma-separated sanitizers (e.g. address,undefined)")
if(QB_SANITIZE)
    target_compile_options(qb_flags INTERFACE -fsanitize=${QB_SANITIZE} -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_link_options(qb_flags INTERFACE -fsanitize=${QB_SANITIZE})
endif()

# QB_FAST_LINK links with LLVM's linker where it is installed: the sanitizer build links some sixty
# programs with debug information, which the system's default linker takes minutes over.
option(QB_FAST_LINK "Link with ld.lld when it is installed" OFF)
if(QB_FAST_LINK AND NOT WIN32)
    find_program(QB_LLD ld.lld)
    if(QB_LLD)
        target_link_options(qb_flags INTERFACE -fuse-ld=lld)
    endif()
endif()

# QB_FUZZ builds the libFuzzer targets under fuzz/ (needs clang).
option(QB_FUZZ "Build libFuzzer targets (clang only)" OFF)
