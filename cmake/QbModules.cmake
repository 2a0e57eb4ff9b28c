# qb_module(<name> SOURCES ... [DIR <folder>] [DEPS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Defines the static library qb_<name> for src/<folder> (<name> unless DIR says otherwise). DEPS are the
# other qb_ modules it may call. Headers are included as "<folder>/header.h" relative to src/; a file
# may include its own module and the modules it depends on, which qb_check_module_includes() below
# checks.
function(qb_module name)
    cmake_parse_arguments(M "" "DIR" "SOURCES;DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(NOT M_DIR)
        set(M_DIR ${name})
    endif()
    add_library(qb_${name} STATIC ${M_SOURCES})
    target_include_directories(qb_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    set(deps)
    foreach(dep ${M_DEPS})
        list(APPEND deps qb_${dep})
    endforeach()
    target_link_libraries(qb_${name} PUBLIC qb_flags Qt6::Core ${deps} ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
    qb_declare_module(${name} DIR ${M_DIR} DEPS ${M_DEPS})
endfunction()

# qb_program(<target> <name> DEPS ...)
# A program of src/<name> (the desktop application, the command line): its own folder and the modules
# it links, nothing else.
function(qb_program target name)
    cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
    foreach(dep ${P_DEPS})
        target_link_libraries(${target} PRIVATE qb_${dep})
    endforeach()
    qb_declare_module(${name} DIR ${name} DEPS ${P_DEPS})
endfunction()

# qb_declare_module(<name> DIR <folder> [DEPS ...])
# Records a folder of src/ and the modules its files may include, for the include check. qb_module
# declares its library; front ends that are not libraries (the programs) declare themselves.
function(qb_declare_module name)
    cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY QB_MODULES ${name})
    set_property(GLOBAL PROPERTY QB_MODULE_DIR_${name} ${M_DIR})
    set_property(GLOBAL PROPERTY QB_MODULE_DEPS_${name} ${M_DEPS})
endfunction()

# qb_check_module_includes(<test name>)
# Writes every declared module's folder and the modules it may include (its own and, through its
# dependencies, theirs) to module_map.cmake, and adds a test that reads every source file and fails on
# an include of a module its target does not depend on, naming the file and the module.
function(qb_check_module_includes test_name)
    get_property(modules GLOBAL PROPERTY QB_MODULES)
    set(text "# Written by qb_check_module_includes: each module's folder and what it may include.\n")
    string(APPEND text "set(QB_MODULES ${modules})\n")
    foreach(module ${modules})
        get_property(dir GLOBAL PROPERTY QB_MODULE_DIR_${module})
        # Everything reachable through the dependencies, the module itself included.
        set(allowed ${module})
        set(pending ${module})
        while(pending)
            list(POP_FRONT pending current)
            get_property(deps GLOBAL PROPERTY QB_MODULE_DEPS_${current})
            foreach(dep ${deps})
                if(NOT dep IN_LIST allowed)
                    list(APPEND allowed ${dep})
                    list(APPEND pending ${dep})
                endif()
            endforeach()
        endwhile()
        string(APPEND text "set(QB_MODULE_DIR_${module} ${dir})\nset(QB_MODULE_ALLOWED_${module} ${allowed})\n")
    endforeach()
    file(WRITE "${PROJECT_BINARY_DIR}/module_map.cmake" "${text}")
    add_test(NAME ${test_name}
             COMMAND "${CMAKE_COMMAND}" -DMAP=${PROJECT_BINARY_DIR}/module_map.cmake
                     -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src -P "${PROJECT_SOURCE_DIR}/cmake/QbCheckIncludes.cmake")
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
