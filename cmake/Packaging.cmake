# What `cmake --install` puts where, and the Debian package CPack builds from it
# (make install, make package).
include(GNUInstallDirs)

set(VANTREL_APP_ID org.vantrel.Vantrel)
set(VANTREL_RELEASE_DATE 2026-12-12)
set(VANTREL_RELEASE_TIME "Sat, 12 Dec 2026 12:00:00 +0000")
set(VANTREL_MAINTAINER
    "The Vantrel developers <maintainers@users.noreply.c-seed-cc7565c7.example>")

set(VANTREL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(VANTREL_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(VANTREL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vantrel)

# The programs look for their decoder in ../libexec/vantrel beside their own folder.
file(RELATIVE_PATH bin_to_libexec ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR})
if(NOT bin_to_libexec STREQUAL "../libexec")
  message(FATAL_ERROR "The decoder is found only in BINDIR/../libexec/vantrel; "
                      "CMAKE_INSTALL_LIBEXECDIR is ${CMAKE_INSTALL_FULL_LIBEXECDIR}")
endif()

install(TARGETS vantrel vantrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vantrel-decode RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrel)

install(FILES ${VANTREL_DATA_DIR}/${VANTREL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${VANTREL_DATA_DIR}/${VANTREL_APP_ID}.metainfo.xml.in
               ${VANTREL_PACKAGING_DIR}/${VANTREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${VANTREL_PACKAGING_DIR}/${VANTREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${VANTREL_DATA_DIR}/icons/vantrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${VANTREL_DATA_DIR}/icons/vantrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vantrel.png)
endforeach()

install(FILES ${VANTREL_DATA_DIR}/vantrel-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vantrel-cli)

# Man pages and the changelog go in compressed, as Debian has them.
configure_file(${VANTREL_DATA_DIR}/changelog.in ${VANTREL_PACKAGING_DIR}/changelog @ONLY)
set(compressed)
foreach(source man/vantrel.1 man/vantrel-cli.1 ${VANTREL_PACKAGING_DIR}/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  add_custom_command(OUTPUT ${VANTREL_PACKAGING_DIR}/${name}.gz
                     COMMAND gzip -9 -n -c ${path} > ${VANTREL_PACKAGING_DIR}/${name}.gz
                     DEPENDS ${path} VERBATIM)
  list(APPEND compressed ${VANTREL_PACKAGING_DIR}/${name}.gz)
endforeach()
add_custom_target(vantrel_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${VANTREL_PACKAGING_DIR}/vantrel.1.gz ${VANTREL_PACKAGING_DIR}/vantrel-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VANTREL_PACKAGING_DIR}/changelog.gz ${VANTREL_DATA_DIR}/copyright
        DESTINATION ${VANTREL_DOC_DIR})

# vantrel_<version>_amd64.deb: the runtime libraries by their Debian packages (dpkg-shlibdeps),
# ExifTool recommended; nothing needed only to build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rescue previews, ratings and RAW files of a Lightroom Classic catalog")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel works on the files of an Adobe Lightroom Classic catalog without
Lightroom. Extract Previews rescues the JPEG previews Lightroom cached for
every image, named after their images and with their metadata. Ratings to
Sidecar writes .xmp sidecars with the ratings embedded in a folder of RAW,
JPEG or TIFF files. Convert RAW to JPEG converts a catalog's RAW files of
chosen ratings and points the catalog at the JPEGs. Every job runs in a
window (vantrel) and from the vantrel-cli command.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libimage-exiftool-perl)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
