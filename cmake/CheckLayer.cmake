# Checks that the sources of one layer include only what the layer may use, and writes STAMP
# when they do. Run by the build for each layer's target (ostrel_layer_check in
# OstrelTargets.cmake), and by the test of the check itself.
#   -DLAYER=model               the layer's name, for the message
#   -DSOURCES=a.cpp|a.h|...     the files to check
#   -DALLOWED=model/|platform/  what a quoted include of the project's sources may start with
#   -DFORBIDDEN_QT=QtGui|...    Qt modules whose headers must not be included by module path
#   -DSTAMP=path                written when every file passes
# Lists are joined by "|", as a command line keeps them whole.
# The project's headers are included from src/ by layer ("model/ByteSpool.h"); a quoted include
# that names no layer (a moc file, a test's own header) is not the layer's business.
cmake_minimum_required(VERSION 3.25)
foreach(list SOURCES ALLOWED FORBIDDEN_QT)
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(layers protocol platform model widgets connection app)
set(faults "")
foreach(file IN LISTS SOURCES)
    if(NOT file MATCHES "\\.(h|cpp)$")
        continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]" found "${line}")
        set(included "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]+" first "${included}")
        if(included MATCHES "/" AND first IN_LIST layers)
            # The project's headers by layer, in quotes or in angle brackets.
            set(ok FALSE)
            foreach(prefix IN LISTS ALLOWED)
                string(FIND "${included}" "${prefix}" at)
                if(at EQUAL 0)
                    set(ok TRUE)
                endif()
            endforeach()
            if(NOT ok)
                string(APPEND faults "\n  ${file}: includes \"${included}\"")
            endif()
        elseif(line MATCHES "<" AND first IN_LIST FORBIDDEN_QT)
            string(APPEND faults "\n  ${file}: includes a header of ${first}")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "The ${LAYER} layer may include only ${ALLOWED}"
        " (and no header of ${FORBIDDEN_QT}):${faults}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
