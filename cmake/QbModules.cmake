# qb_module(<name> SOURCES ... [DEPS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Defines the static library qb_<name> for src/<name>. DEPS are other qb_ modules it may call;
# headers are included as "<name>/header.h" relative to src/.
function(qb_module name)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(qb_${name} STATIC ${M_SOURCES})
    target_include_directories(qb_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    set(deps)
    foreach(dep ${M_DEPS})
        list(APPEND deps qb_${dep})
    endforeach()
    target_link_libraries(qb_${name} PUBLIC qb_flags Qt6::Core ${deps} ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
endfunction()

# qb_test(<name> SOURCES ... LIBS ... [GUI])
# One GoogleTest executable; each test case becomes its own CTest test, run in a private temporary
# home so nothing touches the real user folders.
function(qb_test name)
    cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(T_GUI)
        target_link_libraries(${name} PRIVATE qb_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE qb_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${T_TIMEOUT}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
