# The launcher, the icon and the Debian package.
#
# cmake --install (the folder install of scripts/run.sh) puts the launcher
# and the icons into the prefix's share/applications and share/icons/hicolor,
# the launcher naming the program and the icon by their full paths there. The
# component "system" is the package's layout: the program in bin/, found on
# the search path, the icon by its name in the icon theme.
set(WM_DATA ${CMAKE_SOURCE_DIR}/data)
set(WM_ICON_SIZES 16 32 48 64 128 256)

# Folder install: the launcher made at install time, when the prefix is known.
install(CODE "
  set(WM_DESKTOP_EXEC \"\\\"\${CMAKE_INSTALL_PREFIX}/wendriskmail\\\"\")
  set(WM_DESKTOP_ICON \"\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/scalable/apps/wendriskmail.svg\")
  configure_file(\"${WM_DATA}/wendriskmail.desktop.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/wendriskmail.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/wendriskmail.desktop\")
")

# System install: the launcher made now.
set(WM_DESKTOP_EXEC wendriskmail)
set(WM_DESKTOP_ICON wendriskmail)
configure_file(${WM_DATA}/wendriskmail.desktop.in ${CMAKE_BINARY_DIR}/package/wendriskmail.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/wendriskmail.desktop DESTINATION share/applications
  COMPONENT system EXCLUDE_FROM_ALL)

# The icons, in both installs.
foreach(component IN ITEMS Unspecified system)
  if(component STREQUAL system)
    set(exclude EXCLUDE_FROM_ALL)
  else()
    set(exclude)
  endif()
  install(FILES ${WM_DATA}/icons/wendriskmail.svg DESTINATION share/icons/hicolor/scalable/apps
    COMPONENT ${component} ${exclude})
  foreach(size IN LISTS WM_ICON_SIZES)
    install(FILES ${WM_DATA}/icons/wendriskmail-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
      RENAME wendriskmail.png COMPONENT ${component} ${exclude})
  endforeach()
endforeach()

# The package's papers: manual page, copyright and changelog, the compressed
# ones reproducible (no name or time in the gzip header).
configure_file(${WM_DATA}/wendriskmail.1 ${CMAKE_BINARY_DIR}/package/wendriskmail.1 @ONLY)
configure_file(${WM_DATA}/changelog ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
foreach(paper IN ITEMS wendriskmail.1 changelog)
  execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/${paper}
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/${paper}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/package/wendriskmail.1.gz DESTINATION share/man/man1
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${WM_DATA}/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION share/doc/wendriskmail
  COMPONENT system EXCLUDE_FROM_ALL)

# cpack -G DEB: wendriskmail_<version>_amd64.deb of the system install, its
# dependencies found by dpkg-shlibdeps from the program and its libraries.
set(CPACK_PACKAGE_NAME wendriskmail)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "WendriskMail developers <dev@wendriskmail.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop e-mail client with its own mail store")
set(CPACK_PACKAGE_DESCRIPTION "WendriskMail fetches mail from POP3 accounts, sends it through SMTP and
keeps everything in an embedded store of its own: messages with their
attachments, the address book, a to-do list, a calendar with alarms and the
settings. It opens mailto: links and tells of new mail on the desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL system)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME wendriskmail)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.wendriskmail.example/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# cpack packs the build as it stands (scripts/build.sh first) rather than
# building every test and benchmark on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
