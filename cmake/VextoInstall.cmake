# cmake --install: the program tree as it runs in the build (bin/), under
# <prefix>/lib/vexto/, with a launcher link <prefix>/bin/vexto, the desktop
# entry and the icon. Everything finds the rest relative to itself ($ORIGIN).
# cpack -G DEB: the same tree as a Debian package under /usr.
set(VEXTO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VEXTO_PACKAGING_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS Vexto vexto-sip-engine RUNTIME DESTINATION ${VEXTO_INSTALL_TREE})
install(TARGETS vexto-runtime vexto-http vexto-webengine vexto-ringtone
    LIBRARY DESTINATION ${VEXTO_INSTALL_TREE}
    RUNTIME DESTINATION ${VEXTO_INSTALL_TREE})
install(DIRECTORY ${VEXTO_BIN_DIR}/ringtone DESTINATION ${VEXTO_INSTALL_TREE})
install(PROGRAMS ${VEXTO_PACKAGING_DIR}/vexto-certificate DESTINATION ${VEXTO_INSTALL_TREE})

file(MAKE_DIRECTORY ${VEXTO_PACKAGING_BUILD_DIR})
file(CREATE_LINK ../${VEXTO_INSTALL_TREE}/Vexto ${VEXTO_PACKAGING_BUILD_DIR}/vexto SYMBOLIC)
install(FILES ${VEXTO_PACKAGING_BUILD_DIR}/vexto DESTINATION bin)

# The entry names the launcher by the prefix it is installed under.
install(CODE "
    set(VEXTO_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/bin/vexto\")
    configure_file(\"${VEXTO_PACKAGING_DIR}/vexto.desktop.in\" \"${VEXTO_PACKAGING_BUILD_DIR}/vexto.desktop\" @ONLY)")
install(FILES ${VEXTO_PACKAGING_BUILD_DIR}/vexto.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/shell/resources/icons/vexto_logo.svg
    DESTINATION share/icons/hicolor/scalable/apps RENAME vexto.svg)

# An install straight into its prefix makes the tree's own certificate, as
# the package's set-up does: the machine's key, readable by every local user,
# since each user's program serves the secure local servers with it. One into
# a staging DESTDIR (cpack, a packager) makes none: the package's set-up makes
# it on each machine, so that no two machines share a key.
set(VEXTO_MACHINE_KEY_MODE 644)
install(CODE "
    if(NOT DEFINED ENV{DESTDIR} OR \"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND sh \"${VEXTO_PACKAGING_DIR}/vexto-certificate\"
            \"\${CMAKE_INSTALL_PREFIX}/${VEXTO_INSTALL_TREE}/certificate\" ${VEXTO_CERTIFICATE_NAME}
            ${VEXTO_MACHINE_KEY_MODE} COMMAND_ERROR_IS_FATAL ANY)
    endif()")

# The installed components in the form the Plugin Manager page reads
# (components.xml in the program's folder): the program and each plugin with
# its version. The build's copy is dated when configured, an installed one
# when installed.
get_property(VEXTO_PLUGIN_COMPONENTS GLOBAL PROPERTY VEXTO_COMPONENTS)
set(VEXTO_COMPONENTS_XML "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Packages>\n")
foreach(component "Vexto|${PROJECT_VERSION}|The program" ${VEXTO_PLUGIN_COMPONENTS})
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 0 title)
    list(GET fields 1 version)
    list(GET fields 2 description)
    string(APPEND VEXTO_COMPONENTS_XML "    <Package>\n        <Title>${title}</Title>\n"
        "        <Description>${description}</Description>\n        <Version>${version}</Version>\n"
        "        <InstallDate>@DATE@</InstallDate>\n        <LastUpdateDate>@DATE@</LastUpdateDate>\n    </Package>\n")
endforeach()
string(APPEND VEXTO_COMPONENTS_XML "</Packages>\n")
file(WRITE ${VEXTO_PACKAGING_BUILD_DIR}/components.xml.in "${VEXTO_COMPONENTS_XML}")
string(TIMESTAMP DATE "%Y-%m-%d")
configure_file(${VEXTO_PACKAGING_BUILD_DIR}/components.xml.in ${VEXTO_BIN_DIR}/components.xml @ONLY)
install(CODE "
    string(TIMESTAMP DATE \"%Y-%m-%d\")
    configure_file(\"${VEXTO_PACKAGING_BUILD_DIR}/components.xml.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEXTO_INSTALL_TREE}/components.xml\" @ONLY)")

# What Debian asks of a package: its copyright and changelog, a manual page.
set(VEXTO_DEBIAN_RELEASE 1)
set(VEXTO_DEBIAN_VERSION ${PROJECT_VERSION}-${VEXTO_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvalent Network Systems <vexto@corvalent.invalid>")
configure_file(${VEXTO_PACKAGING_DIR}/changelog.in ${VEXTO_PACKAGING_BUILD_DIR}/changelog.Debian @ONLY)
find_program(VEXTO_GZIP gzip REQUIRED)
foreach(source ${VEXTO_PACKAGING_BUILD_DIR}/changelog.Debian ${VEXTO_PACKAGING_DIR}/vexto.1)
    get_filename_component(name ${source} NAME)
    execute_process(COMMAND ${VEXTO_GZIP} -9nc ${source} OUTPUT_FILE ${VEXTO_PACKAGING_BUILD_DIR}/${name}.gz
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEXTO_PACKAGING_DIR}/vexto.1
    ${VEXTO_PACKAGING_DIR}/changelog.in)
install(FILES ${VEXTO_PACKAGING_DIR}/copyright ${VEXTO_PACKAGING_BUILD_DIR}/changelog.Debian.gz
    DESTINATION share/doc/vexto)
install(FILES ${VEXTO_PACKAGING_BUILD_DIR}/vexto.1.gz DESTINATION share/man/man1)

# cpack packages what is built; it builds nothing itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_VEXTO_INSTALL_TREE ${VEXTO_INSTALL_TREE})
set(VEXTO_PACKAGE_CONFIG_DIR /etc/vexto)
set(CPACK_VEXTO_CERTIFICATE_DIR ${VEXTO_PACKAGE_CONFIG_DIR}/certificate)
set(VEXTO_PACKAGE_CERTIFICATE_DIR ${CPACK_VEXTO_CERTIFICATE_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(VEXTO_PACKAGE_TREE ${CPACK_PACKAGING_INSTALL_PREFIX}/${VEXTO_INSTALL_TREE})
configure_file(${VEXTO_PACKAGING_DIR}/postinst.in ${VEXTO_PACKAGING_BUILD_DIR}/postinst @ONLY)
configure_file(${VEXTO_PACKAGING_DIR}/postrm.in ${VEXTO_PACKAGING_BUILD_DIR}/postrm @ONLY)

set(CPACK_PRE_BUILD_SCRIPTS ${VEXTO_PACKAGING_DIR}/certificatelink.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvalent Network Systems")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Omni-Channel desktop client for Harbrix agents")
set(CPACK_PACKAGE_DESCRIPTION "Vexto is the desktop client that contact-centre agents keep open all day:
calls through a built-in SIP softphone, chats, screen pops in an embedded
browser, contacts, a CRM connector and recorded-audio playback.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEXTO_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Stripped: debug symbols stay in the build tree.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program opens at run time rather than links: QML modules, the
# SQLite and multimedia plugins of Qt, the SIP stack's grammars and openssl
# for the postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml-module-qtquick-controls, qml-module-qtquick-controls2, \
qml-module-qtquick-dialogs, qml-module-qtquick-extras, qml-module-qtquick-layouts, \
qml-module-qtquick-xmllistmodel, qml-module-qtquick-window2, qml-module-qtquick-templates2, \
qml-module-qtqml-models2, libqt5sql5-sqlite, libqt5multimedia5-plugins, openssl, linphone-common")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VEXTO_PACKAGING_BUILD_DIR}/postinst ${VEXTO_PACKAGING_BUILD_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
