# vlnet_qt_translations(TARGET NAME): compiles translations/NAME_en.ts and NAME_zh.ts of the
# calling folder with lrelease and puts the .qm files into TARGET's resources under :/i18n.
find_program(QT6_LRELEASE NAMES lrelease lrelease-qt6 HINTS /usr/lib/qt6/bin REQUIRED)

function(vlnet_qt_translations target name)
    set(qm_files)
    foreach(language en zh)
        set(ts ${CMAKE_CURRENT_SOURCE_DIR}/translations/${name}_${language}.ts)
        set(qm ${CMAKE_CURRENT_BINARY_DIR}/${name}_${language}.qm)
        add_custom_command(OUTPUT ${qm} COMMAND ${QT6_LRELEASE} -silent ${ts} -qm ${qm}
            DEPENDS ${ts} VERBATIM)
        list(APPEND qm_files ${qm})
    endforeach()
    qt_add_resources(${target} ${name}_translations PREFIX /i18n
        BASE ${CMAKE_CURRENT_BINARY_DIR} FILES ${qm_files})
endfunction()
