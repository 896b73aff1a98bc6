# Install folders after the GNU conventions, and the run path of installed programs.
#
# On a multiarch system the libraries go to lib/<triplet> under every prefix (also /usr/local,
# which the dynamic linker searches there too), so a tree built for /usr/local packages for /usr
# unchanged. Installed programs carry the run path $ORIGIN/<bin to lib> (and the private folder
# of the outside libraries' stand-ins), so an installed or unpacked tree finds its own libraries
# wherever it lies; under /usr that is the system library folder itself.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
      CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

# The stand-ins of the outside CAN library and vomb programmer that the wizard links: not part
# of the SDK, so they live in a folder of their own.
set(PF_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/pelkoflash")

if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(CMAKE_INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}" "${CMAKE_INSTALL_PREFIX}/${PF_INSTALL_PRIVATE_LIBDIR}")
else()
  file(RELATIVE_PATH _pf_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set(CMAKE_INSTALL_RPATH "\$ORIGIN/${_pf_bin_to_lib}" "\$ORIGIN/${_pf_bin_to_lib}/pelkoflash")
  unset(_pf_bin_to_lib)
endif()
