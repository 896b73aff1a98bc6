# The product's name and version, written once: the version is the project's (project() in the
# top CMakeLists.txt), the name the wizard window's title. Programs take both from the generated
# header <pelkoflash/version.h> (target pelkoflash_version); the desktop entry and the AppStream
# metainfo are configured from the same values (packaging/desktop/*.in).
set(PF_PRODUCT_NAME "Wendrix Firmware update")
set(PF_PRODUCT_PACKAGE ${PROJECT_NAME})
set(PF_DESKTOP_ID org.pelkoflash.wizard)
# The day this version was released, for the metainfo's release entry.
set(PF_RELEASE_DATE 2026-12-13)

set(PF_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
               ${PF_GENERATED_INCLUDE_DIR}/pelkoflash/version.h @ONLY)
add_library(pelkoflash_version INTERFACE)
target_include_directories(pelkoflash_version INTERFACE ${PF_GENERATED_INCLUDE_DIR})

# The wizard's desktop entry and AppStream metainfo, with the name and version filled in.
set(PF_DESKTOP_DATA_DIR ${PROJECT_BINARY_DIR}/packaging/desktop)
foreach(file IN ITEMS ${PF_DESKTOP_ID}.desktop ${PF_DESKTOP_ID}.metainfo.xml)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop/${file}.in ${PF_DESKTOP_DATA_DIR}/${file}
                 @ONLY)
endforeach()
