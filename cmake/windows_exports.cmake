# The export table of a Windows DLL is its header's: a module-definition file written from it by
# scripts/exports_def.py (decorated standard-call names on 32-bit Windows, plain names on 64-bit),
# and the DLL named as the header's hosts load it (no "lib" in front).
#   vlnet_windows_exports(TARGET HEADER PREFIX)   PREFIX: the header's PREFIX_API and PREFIX_CALL
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(vlnet_windows_exports target header prefix)
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    add_custom_command(OUTPUT ${def_file}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/exports_def.py ${header}
                ${VLNET_WINDOWS_TARGET} --prefix ${prefix} --library ${target}.dll > ${def_file}
        DEPENDS ${header} ${PROJECT_SOURCE_DIR}/scripts/exports_def.py
        VERBATIM)
    target_sources(${target} PRIVATE ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    if(VLNET_WINDOWS_TARGET STREQUAL "win32")
        # The hosts' import library maps their calls to the decorated exports (the linker's
        # own would not): written by dlltool over the linker's once the DLL is linked.
        find_program(VLNET_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
        set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${target}.import.def)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/exports_def.py ${header}
                    win32 --prefix ${prefix} --library ${target}.dll --import-library
                    > ${import_def}
            COMMAND ${VLNET_DLLTOOL} -d ${import_def} -l $<TARGET_LINKER_FILE:${target}>
            VERBATIM)
    endif()
endfunction()
