# Installs a shared library as hosts look for it: the versioned library in the runtime component;
# its header, the unversioned link, a pkg-config file and a CMake package (an imported target
# NAME::NAME) in the development component. Every file finds the prefix from where it lies, so
# the installed tree can be moved.
#   vlnet_install_library(NAME RUNTIME_COMPONENT C DEV_COMPONENT D DESCRIPTION TEXT)
include(CMakePackageConfigHelpers)

function(vlnet_install_library name)
    cmake_parse_arguments(L "" "RUNTIME_COMPONENT;DEV_COMPONENT;DESCRIPTION" "" ${ARGN})
    install(TARGETS ${name} EXPORT ${name}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_RUNTIME_COMPONENT}
                NAMELINK_COMPONENT ${L_DEV_COMPONENT}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${L_DEV_COMPONENT})

    set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${package_dir}
        COMPONENT ${L_DEV_COMPONENT})
    set(VLNET_PACKAGE_NAME ${name})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/library-config.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake INSTALL_DESTINATION ${package_dir})
    get_target_property(version ${name} VERSION)
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        VERSION ${version} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        DESTINATION ${package_dir} COMPONENT ${L_DEV_COMPONENT})

    set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH VLNET_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
    set(VLNET_PC_NAME ${name})
    set(VLNET_PC_DESCRIPTION ${L_DESCRIPTION})
    set(VLNET_PC_VERSION ${version})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${pc_dir}
        COMPONENT ${L_DEV_COMPONENT})
endfunction()
