# cmake --install: what each deliverable installs, in components (debian/*.install cuts the same
# files into Debian packages).
#
#   qz_api_runtime       libqz_api.so.<major> and its versioned file
#   qz_api_dev           qz_api.h, the libqz_api.so link, qz_api.pc, the CMake package qz_api
#   pelko_flash_runtime  libpelko_flash.so.<major> and its versioned file
#   pelko_flash_dev      pelko_flash.h, the libpelko_flash.so link, pelko_flash.pc, CMake package
#   wizard               pelkoflash_gui, the stand-ins it links, desktop entry, metainfo, icons
#   console              pelko_flash, qzctl (and further command-line programs), bash completion,
#                        the udev rules for the pelko device nodes
#   tools                the simulators: qz_device_sim, pelko_lab, qz_mdns_announce
# Man pages go with their program's component.
include(CMakePackageConfigHelpers)

# Versions: libpelko_flash follows the project; libqz_api follows the API version that its C header
# states (and qz_get_api_version reports), which changes only with the API. The file version, the
# pkg-config file and the CMake package of each library carry that version.
file(STRINGS ${PROJECT_SOURCE_DIR}/dll/qzdll/include/qz_api.h _pf_qz_version_lines
     REGEX "^#define QZ_API_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+);[^;]*PATCH ([0-9]+)" "\\1.\\2.\\3"
       PF_QZ_API_VERSION "${_pf_qz_version_lines}")
if(NOT PF_QZ_API_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "qz_api.h states no API version (QZ_API_VERSION_MAJOR, _MINOR, _PATCH)")
endif()

set(PF_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake")
set(PF_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(PF_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING "udev rules folder, relative to the prefix")
set(PF_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")

# pf_install_sdk_library(TARGET VERSION HEADER DESCRIPTION): the shared library with its SONAME
# links, its header, a pkg-config file and a CMake package with the imported target
# TARGET::TARGET, all of library version VERSION (its major number is the SONAME's).
function(pf_install_sdk_library target version header description)
  string(REGEX MATCH "^[0-9]+" major "${version}")
  set_target_properties(${target} PROPERTIES
    VERSION ${version}
    SOVERSION ${major}
    INSTALL_RPATH "")
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${target}_runtime
            NAMELINK_COMPONENT ${target}_dev)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${target}_dev)

  # pkg-config: the prefix is the one cmake --install installs to (--prefix), written when the
  # file is installed, so that pkg-config drops the system folders (/usr/include, the multiarch
  # library folder) from its output. A staged tree is read with PKG_CONFIG_SYSROOT_DIR.
  set(PF_PC_PREFIX "@PF_PC_PREFIX@")
  set(PF_PC_NAME ${target})
  set(PF_PC_DESCRIPTION "${description}")
  set(PF_PC_VERSION ${version})
  set(pc_template ${PROJECT_BINARY_DIR}/install/${target}.pc.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${pc_template} @ONLY)
  install(CODE "
    set(PF_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${pc_template}\" \"${PROJECT_BINARY_DIR}/install/${target}.pc\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/install/${target}.pc\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${PF_INSTALL_PKGCONFIGDIR}\")"
    COMPONENT ${target}_dev)

  install(EXPORT ${target}Targets NAMESPACE ${target}::
          DESTINATION ${PF_INSTALL_CMAKEDIR}/${target} COMPONENT ${target}_dev)
  set(PF_PACKAGE_NAME ${target})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in
    ${PROJECT_BINARY_DIR}/install/${target}Config.cmake
    INSTALL_DESTINATION ${PF_INSTALL_CMAKEDIR}/${target})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/${target}ConfigVersion.cmake
    VERSION ${version} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/install/${target}Config.cmake
                ${PROJECT_BINARY_DIR}/install/${target}ConfigVersion.cmake
          DESTINATION ${PF_INSTALL_CMAKEDIR}/${target} COMPONENT ${target}_dev)
endfunction()

# pf_install_program(TARGET COMPONENT): a program on PATH.
function(pf_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()

if(TARGET qz_api)
  pf_install_sdk_library(qz_api ${PF_QZ_API_VERSION} ${PROJECT_SOURCE_DIR}/dll/qzdll/include/qz_api.h
    "Network device client: DNS-SD discovery, command protocol and firmware update")
endif()
if(TARGET pelko_flash)
  pf_install_sdk_library(pelko_flash ${PROJECT_VERSION}
    ${PROJECT_SOURCE_DIR}/pelko_flash/include/pelko_flash.h
    "Flash programmer of pelko devices behind their kernel driver")
  # The kernel driver's side of the interface, for driver authors.
  install(FILES ${PROJECT_SOURCE_DIR}/platform/pelko_driver/include/pelko_driver/driver_abi.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelko_driver COMPONENT pelko_flash_dev)
endif()

# Command-line programs for test benches and shells (component console). A new command-line
# program adds its line here.
foreach(program IN ITEMS pelko_flash_host qzctl)
  if(TARGET ${program})
    pf_install_program(${program} console)
  endif()
endforeach()
install(FILES ${PF_PACKAGING_DIR}/udev/60-pelko.rules ${PF_PACKAGING_DIR}/udev/70-pelko-uaccess.rules
        DESTINATION ${PF_INSTALL_UDEVRULESDIR} COMPONENT console)
if(TARGET qzctl_bash_completion)  # written at build time (tools/qzctl)
  install(FILES ${PROJECT_BINARY_DIR}/completion/qzctl
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT console)
endif()

# The wizard's libraries: the outside libraries' stand-ins that the window and its headless
# front end link.
if(TARGET pelkoflash_gui OR TARGET pelkoflash_headless)
  foreach(library IN ITEMS halvo32 vomb_flash)
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "")
    install(TARGETS ${library} LIBRARY DESTINATION ${PF_INSTALL_PRIVATE_LIBDIR} COMPONENT wizard)
  endforeach()
endif()

# The wizard without its window: its list and update from a shell or Ansible.
if(TARGET pelkoflash_headless)
  pf_install_program(pelkoflash_headless wizard)
endif()

# The wizard, with its desktop integration.
if(TARGET pelkoflash_gui)
  pf_install_program(pelkoflash_gui wizard)
  install(FILES ${PF_DESKTOP_DATA_DIR}/${PF_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT wizard)
  install(FILES ${PF_DESKTOP_DATA_DIR}/${PF_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT wizard)
  install(FILES ${PF_PACKAGING_DIR}/icons/pelkoflash.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT wizard)
  install(FILES ${PF_PACKAGING_DIR}/icons/48x48/pelkoflash.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps COMPONENT wizard)
endif()

# Simulators for test benches and application developers.
foreach(program IN ITEMS qz_device_sim pelko_lab_program qz_mdns_announce)
  if(TARGET ${program})
    pf_install_program(${program} tools)
  endif()
endforeach()

include(ManPages)
