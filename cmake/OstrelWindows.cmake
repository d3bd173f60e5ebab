# What the Windows build (cross-built with MinGW-w64) needs to know before its targets: how its
# images are linked, the compiler's runtime DLLs, and how the build tree's programs run under Wine
# (scripts/windows/wine-run.sh, CTest's emulator for this build).

# Every image of the project (ostrel_target_defaults) asks for ASLR with 64-bit addresses and
# for DEP, and keeps its base relocation table, without which Windows cannot move it. Recent
# binutils do all of this by default; the options say so for any linker that does not.
# tests/windows/check-pe-hardening.sh checks the images.
set(OSTREL_WINDOWS_LINK_OPTIONS
    "LINKER:--dynamicbase,--high-entropy-va,--nxcompat,--enable-reloc-section")
set(OSTREL_WINDOWS_RUNTIME_DLLS)
set(OSTREL_WINDOWS_RUNTIME_DIRS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "the compiler's ${dll} was not found (got '${path}')")
    endif()
    list(APPEND OSTREL_WINDOWS_RUNTIME_DLLS ${path})
    get_filename_component(dir ${path} DIRECTORY)
    list(APPEND OSTREL_WINDOWS_RUNTIME_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES OSTREL_WINDOWS_RUNTIME_DIRS)

set(OSTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH
    "The Wine prefix in which the Windows build's tests run")
string(REPLACE ";" ":" dll_dirs "${QT6_INSTALL_PREFIX}/bin;${OSTREL_WINDOWS_RUNTIME_DIRS}")
set(OSTREL_WINE_ENVIRONMENT "OSTREL_WINE_PREFIX=${OSTREL_WINE_PREFIX}"
    "OSTREL_WINE_DLL_DIRS=${dll_dirs}" "OSTREL_WINE_LOG_DIR=${CMAKE_BINARY_DIR}/Testing/wine-logs")

# The programs of the build tree find their Qt plugins through qt.conf, by Wine's drive Z:
# (the Unix root).
foreach(dir ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tests)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/qt.conf "[Paths]\nPrefix=Z:${QT6_INSTALL_PREFIX}\n")
endforeach()
