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

# qb_resource_folder(<target>...)
# Gives programs built here the resource folder an installed program has beside it (assets/ next to the
# binary), so they run in place without reading the source tree. The copy is redone whenever an asset
# changes, and files removed from assets/ disappear from it.
function(qb_resource_folder)
    # The folders count too: their times change when a file is added or removed.
    file(GLOB_RECURSE assets CONFIGURE_DEPENDS LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/assets/*")
    list(APPEND assets "${PROJECT_SOURCE_DIR}/assets")
    foreach(target ${ARGN})
        get_target_property(dir ${target} BINARY_DIR)
        string(MAKE_C_IDENTIFIER "qb_assets_${dir}" copy_target)
        if(NOT TARGET ${copy_target})
            add_custom_command(OUTPUT "${dir}/assets.stamp"
                COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}/assets"
                COMMAND "${CMAKE_COMMAND}" -E copy_directory "${PROJECT_SOURCE_DIR}/assets" "${dir}/assets"
                COMMAND "${CMAKE_COMMAND}" -E touch "${dir}/assets.stamp"
                DEPENDS ${assets}
                COMMENT "Copying the data files beside the programs in ${dir}"
                VERBATIM)
            add_custom_target(${copy_target} DEPENDS "${dir}/assets.stamp")
        endif()
        add_dependencies(${target} ${copy_target})
    endforeach()
endfunction()
