# Installation layout and the Debian package of the shell.
#
# Component "app": what every Linux package installs, relative to its
# prefix (/usr for the Debian package, a staging folder for the per-user
# installer):
#   lib/wrenfold-reader/wrenfold-reader           the shell
#   lib/wrenfold-reader/libwrenfold-updater.so    the updater's module (HTTP,
#                                                 ZIP), loaded from beside the
#                                                 shell when an update runs
#   lib/wrenfold-reader/web-process/libwrenfold-navigation-guard.so
#                                                 the web process's navigation
#                                                 guard, which WebKitGTK loads
#                                                 into the web view's processes
#   lib/wrenfold-reader/core/wrenfold-reader-core the reader core (the demo's
#                                                 or WRENFOLD_SHIPPED_CORE)
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml
#   share/icons/hicolor/<n>x<n>/apps/<id>.png
# Component "deb": what only the Debian package adds: the link
# /usr/bin/wrenfold-reader, its manual page, the copyright file and the
# changelog.
set(WRENFOLD_APP_ID com.harlowmede.wrenfoldreader)
set(WRENFOLD_PACKAGE_NAME wrenfold-reader)
set(WRENFOLD_MAINTAINER "Harlowmede Releases <releases@harlowmede.example>")
set(WRENFOLD_HICOLOR_SIZES 16 22 24 32 48 64 128 256 512)
set(packaging ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS wrenfold-reader RUNTIME DESTINATION lib/${WRENFOLD_PACKAGE_NAME} COMPONENT app)
# Beside the shell, where it looks for it. The Debian package's dependencies
# are computed from it too (libcurl's and libzip's packages).
install(TARGETS wrenfold-updater LIBRARY DESTINATION lib/${WRENFOLD_PACKAGE_NAME} COMPONENT app)
# In its own folder beside the shell: WebKitGTK loads every module there.
install(TARGETS wrenfold-navigation-guard
        LIBRARY DESTINATION lib/${WRENFOLD_PACKAGE_NAME}/${WRENFOLD_WEB_PROCESS_FOLDER} COMPONENT app)
# The reader core shipped: the demo core built here, or the publisher's
# program (WRENFOLD_SHIPPED_CORE, as tools/release.sh --core gives it),
# installed as it is (not stripped). The Debian package's dependencies are
# computed from what is installed, so they follow the core shipped.
set(WRENFOLD_SHIPPED_CORE "" CACHE FILEPATH "The reader core the packages ship (empty: the demo core)")
if(WRENFOLD_SHIPPED_CORE)
  install(PROGRAMS ${WRENFOLD_SHIPPED_CORE} DESTINATION lib/${WRENFOLD_PACKAGE_NAME}/core
          RENAME wrenfold-reader-core COMPONENT app)
else()
  install(TARGETS wrenfold-reader-core RUNTIME DESTINATION lib/${WRENFOLD_PACKAGE_NAME}/core COMPONENT app)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/res/linux/${WRENFOLD_APP_ID}.desktop DESTINATION share/applications COMPONENT app)
string(TIMESTAMP WRENFOLD_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/res/linux/${WRENFOLD_APP_ID}.metainfo.xml.in
               ${packaging}/${WRENFOLD_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging}/${WRENFOLD_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT app)
foreach(size IN LISTS WRENFOLD_HICOLOR_SIZES)
  install(FILES ${CMAKE_SOURCE_DIR}/res/hicolor/${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${WRENFOLD_APP_ID}.png COMPONENT app)
endforeach()

# Debian versions sort "~" before anything, as a pre-release should.
string(REPLACE "-" "~" WRENFOLD_DEB_VERSION "${WRENFOLD_VERSION}")
file(CREATE_LINK ../lib/${WRENFOLD_PACKAGE_NAME}/wrenfold-reader ${packaging}/wrenfold-reader SYMBOLIC)
install(FILES ${packaging}/wrenfold-reader DESTINATION bin COMPONENT deb)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${packaging}/changelog
  "${WRENFOLD_PACKAGE_NAME} (${WRENFOLD_DEB_VERSION}) stable; urgency=medium\n\n"
  "  * Wrenfold Reader ${WRENFOLD_VERSION}.\n\n"
  " -- ${WRENFOLD_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf ${packaging}/changelog)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/res/linux/wrenfold-reader.1
                OUTPUT_FILE ${packaging}/wrenfold-reader.1.gz)
install(FILES ${packaging}/wrenfold-reader.1.gz DESTINATION share/man/man1 COMPONENT deb)
install(FILES ${CMAKE_SOURCE_DIR}/res/linux/copyright ${packaging}/changelog.gz
        DESTINATION share/doc/${WRENFOLD_PACKAGE_NAME} COMPONENT deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WRENFOLD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${WRENFOLD_VERSION})
set(CPACK_PACKAGE_VENDOR Harlowmede)
set(CPACK_PACKAGE_CONTACT "${WRENFOLD_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${WRENFOLD_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WRENFOLD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "document reader with text recognition")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Wrenfold Reader opens documents in one window and reads them with its
reader core, which also recognises the text of scanned pages. The
application keeps itself current with signed updates.")
include(CPack)
