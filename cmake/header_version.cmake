# A library's version has one home, its public header (PREFIX_VERSION_MAJOR, _MINOR, _PATCH);
# the SONAME, the pkg-config and CMake package files and the Debian packages take it from there.
#   vlnet_header_version(HEADER PREFIX OUT_VAR) sets OUT_VAR to "MAJOR.MINOR.PATCH" and
#   OUT_VAR_MAJOR to MAJOR.
function(vlnet_header_version header prefix out)
    file(STRINGS ${header} lines REGEX "^#define ${prefix}_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "_VERSION_([A-Z]+) ([0-9]+)$" _ "${line}")
        set(part_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endforeach()
    if(NOT DEFINED part_MAJOR OR NOT DEFINED part_MINOR OR NOT DEFINED part_PATCH)
        message(FATAL_ERROR "${header} does not define ${prefix}_VERSION_MAJOR, _MINOR and _PATCH")
    endif()
    set(${out} ${part_MAJOR}.${part_MINOR}.${part_PATCH} PARENT_SCOPE)
    set(${out}_MAJOR ${part_MAJOR} PARENT_SCOPE)
endfunction()
