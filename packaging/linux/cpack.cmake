# Debian packages (cpack -G DEB): tesmo, the desktop program, and
# tesmo-service, the reference service with its systemd unit. Shared-library
# dependencies are computed by dpkg-shlibdeps; what Qt loads at run time
# (QML modules, the platform plugin, libsecret) no linker sees, so it is named.
include(GNUInstallDirs)

install(TARGETS tesmo-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/service/tesmo-service.service
        DESTINATION lib/systemd/system COMPONENT service)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/service/tesmo-service.sysusers
        DESTINATION lib/sysusers.d RENAME tesmo-service.conf COMPONENT service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesmo)
set(CPACK_PACKAGE_VENDOR "Tesmo")
set(CPACK_PACKAGE_CONTACT "Tesmo developers <dev@tesmo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tesmo service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tesmo.invalid/")

set(CPACK_DEBIAN_TESMO_PACKAGE_NAME tesmo)
set(CPACK_DEBIAN_TESMO_DESCRIPTION "Desktop client of the Tesmo notification service
 Shows the notifications other applications send to your Tesmo account in a
 searchable inbox, raises a desktop notification for each new one, and signs
 you in to client applications through tesmo: links.")
set(CPACK_DEBIAN_TESMO_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtquick, qml6-module-qtqml-models, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qt6-qpa-plugins, libqt6svg6, libsecret-1-0")
set(CPACK_DEBIAN_TESMO_PACKAGE_RECOMMENDS
    "qt6-wayland, desktop-file-utils, xdg-utils, gnome-keyring | kwalletmanager, fonts-noto-cjk")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME tesmo-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Tesmo notification service
 The reference Tesmo service: accounts, applications, messages and their
 event stream over HTTP, kept in SQLite under /var/lib/tesmo-service.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libqt6sql6-sqlite, adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/service/postinst
    ${CMAKE_CURRENT_LIST_DIR}/service/prerm
    ${CMAKE_CURRENT_LIST_DIR}/service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
