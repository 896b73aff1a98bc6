# Man pages: written at build time by help2man from each program's own --help (plus a few
# hand-written sections in packaging/man/*.h2m), so they follow every change of the programs.
find_program(PF_HELP2MAN help2man)
if(PF_SANITIZE)
  return()  # sanitizer builds are for testing, not for installing
endif()
if(NOT PF_HELP2MAN)
  message(STATUS "help2man not found: no man pages are built or installed")
  return()
endif()

set(PF_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(PF_MAN_PAGES)

# pf_man_page(TARGET PROGRAM COMPONENT DESCRIPTION [COMMANDS c...])
function(pf_man_page target program component description)
  cmake_parse_arguments(ARG "" "" "COMMANDS" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  set(include "")
  set(depends ${target} ${PF_PACKAGING_DIR}/man/make_man_page.sh)
  if(EXISTS ${PF_PACKAGING_DIR}/man/${program}.h2m)
    set(include ${PF_PACKAGING_DIR}/man/${program}.h2m)
    list(APPEND depends ${include})
  endif()
  set(page ${PF_MAN_DIR}/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${PF_PACKAGING_DIR}/man/make_man_page.sh $<TARGET_FILE_DIR:${target}> ${program}
            ${page} ${PROJECT_VERSION} "${description}" "${include}" ${ARG_COMMANDS}
    DEPENDS ${depends}
    COMMENT "Writing the man page ${program}.1"
    VERBATIM)
  set(PF_MAN_PAGES ${PF_MAN_PAGES} ${page} PARENT_SCOPE)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

file(MAKE_DIRECTORY ${PF_MAN_DIR})
pf_man_page(qzctl qzctl console "list, inspect, configure and update network devices"
  COMMANDS list info identify nickname interfaces "eth set" tc10 update)
pf_man_page(pelko_flash_host pelko_flash console "program pelko devices through their kernel driver")
pf_man_page(pelkoflash_gui pelkoflash_gui wizard
  "firmware update wizard for CAN-bus and automotive-Ethernet interface devices")
pf_man_page(pelkoflash_headless pelkoflash_headless wizard
  "list the devices of a bench and update their firmware the way the wizard does, without a window"
  COMMANDS list update)
pf_man_page(qz_device_sim qz_device_sim tools "simulated network devices on loopback")
pf_man_page(pelko_lab_program pelko_lab tools "simulated pelko devices in a device folder")
pf_man_page(qz_mdns_announce qz_mdns_announce tools "announce a simulated network device by DNS-SD")
add_custom_target(man_pages ALL DEPENDS ${PF_MAN_PAGES})
