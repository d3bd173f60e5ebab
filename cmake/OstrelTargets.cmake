# Debian's build flags: the Debian package is made from this build (scripts/package.sh, the
# default preset), so its objects are compiled and linked with what dpkg-buildflags gives a
# package's build, as debian/rules would have them: fortify, the stack protector, format checks,
# full RELRO with immediate binding (PIE is the compiler's default). Asked at configure time, in
# the source folder (its -ffile-prefix-map names it); DEB_BUILD_MAINT_OPTIONS, DEB_BUILD_OPTIONS,
# DEB_*FLAGS_APPEND and /etc/dpkg/buildflags.conf apply as they do to any package. Not for the
# sanitizer or fuzz builds, nor Windows.
option(OSTREL_DPKG_BUILDFLAGS
    "Compile and link with the flags dpkg-buildflags gives a Debian package's build" OFF)
set(OSTREL_DEB_BUILD_MAINT_OPTIONS "hardening=+all" CACHE STRING
    "DEB_BUILD_MAINT_OPTIONS for dpkg-buildflags (hardening=+all adds immediate binding)")
set(OSTREL_DPKG_COMPILE_OPTIONS)
set(OSTREL_DPKG_LINK_OPTIONS)
if(OSTREL_DPKG_BUILDFLAGS)
    if(OSTREL_SANITIZE OR OSTREL_FUZZ OR WIN32)
        message(FATAL_ERROR "OSTREL_DPKG_BUILDFLAGS is for the Linux package build only")
    endif()
    # _FORTIFY_SOURCE does nothing without optimisation.
    if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
        message(FATAL_ERROR "OSTREL_DPKG_BUILDFLAGS needs CMAKE_BUILD_TYPE Release or "
            "RelWithDebInfo (fortify needs optimisation), not '${CMAKE_BUILD_TYPE}'")
    endif()
    find_program(OSTREL_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
    if(NOT OSTREL_DPKG_BUILDFLAGS_PROGRAM)
        message(FATAL_ERROR "OSTREL_DPKG_BUILDFLAGS: dpkg-buildflags is missing (Debian package "
            "dpkg-dev; scripts/install-packages.sh scripts/debian-packages.txt)")
    endif()
    foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env
                "DEB_BUILD_MAINT_OPTIONS=${OSTREL_DEB_BUILD_MAINT_OPTIONS}"
                ${OSTREL_DPKG_BUILDFLAGS_PROGRAM} --get ${flags}
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${flags} failed (${status})")
        endif()
        separate_arguments(value UNIX_COMMAND "${value}")
        if(flags STREQUAL "LDFLAGS")
            list(APPEND OSTREL_DPKG_LINK_OPTIONS ${value})
        else()
            list(APPEND OSTREL_DPKG_COMPILE_OPTIONS ${value})
        endif()
    endforeach()
    message(STATUS "dpkg-buildflags: compile ${OSTREL_DPKG_COMPILE_OPTIONS}; "
        "link ${OSTREL_DPKG_LINK_OPTIONS}")
endif()

# Common settings for every target of the project: warnings, Debian's build flags, the Windows
# images' link options (cmake/OstrelWindows.cmake) and the sanitizers when asked for.
function(ostrel_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(WIN32)
        target_link_options(${target} PRIVATE ${OSTREL_WINDOWS_LINK_OPTIONS})
    endif()
    if(OSTREL_DPKG_BUILDFLAGS)
        target_compile_options(${target} PRIVATE ${OSTREL_DPKG_COMPILE_OPTIONS})
        target_link_options(${target} PRIVATE ${OSTREL_DPKG_LINK_OPTIONS})
    endif()
    if(OSTREL_SANITIZE)
        target_compile_options(${target} PRIVATE
            -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# A QtTest executable registered with CTest; it runs on the offscreen platform.
function(ostrel_add_qtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    # The shared fixtures, "support/...", from any folder of the tests.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    ostrel_target_defaults(${name})
    # On Windows, CTest runs it under Wine (the build's emulator), whose prefix gives it the
    # offscreen platform.
    add_test(NAME ${name} COMMAND ${name})
    if(WIN32)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${OSTREL_WINE_ENVIRONMENT}")
    else()
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# The rule of the layers (docs/architecture.md), checked when target is built: its sources
# include only the project's headers that start with one of ALLOWED ("model/", "platform/"...)
# and no header of the Qt modules in FORBIDDEN_QT. A Qt header named alone (<QWidget>) is kept
# out by the include folders themselves: a layer that links only Qt Core does not see the
# others.
function(ostrel_layer_check target)
    cmake_parse_arguments(ARG "" "LAYER" "ALLOWED;FORBIDDEN_QT" ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE file)
        list(APPEND files ${file})
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-checked)
    # Lists go to the script joined by "|", which no path here holds.
    string(REPLACE ";" "|" files_arg "${files}")
    string(REPLACE ";" "|" allowed_arg "${ARG_ALLOWED}")
    string(REPLACE ";" "|" forbidden_arg "${ARG_FORBIDDEN_QT}")
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DLAYER=${ARG_LAYER} "-DSOURCES=${files_arg}"
            "-DALLOWED=${allowed_arg}" "-DFORBIDDEN_QT=${forbidden_arg}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayer.cmake
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayer.cmake
        COMMENT "Checking the includes of the ${ARG_LAYER} layer"
        VERBATIM)
    add_custom_target(${target}_layer_check DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layer_check)
endfunction()
