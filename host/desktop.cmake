# Window, tray, notifier, links, opener and clipboard adapters; the program tesmo.
include(GNUInstallDirs)
target_sources(tesmo-host PRIVATE
    quick_window_manager.h quick_window_manager.cpp
    system_tray.h system_tray.cpp
    xembed_tray.h xembed_tray.cpp
    dbus_notifier.h dbus_notifier.cpp
    single_instance.h single_instance.cpp
    command_line.h command_line.cpp
    activation_token.h activation_token.cpp
    portal_url_opener.h portal_url_opener.cpp
    sandbox.h sandbox.cpp
    program_sandbox.h program_sandbox.cpp
    system_clipboard.h system_clipboard.cpp
    application_lifecycle.h application_lifecycle.cpp
    reachability_watch.h reachability_watch.cpp
    clock_change_watch.h clock_change_watch.cpp
    system_wake_monitor.h system_wake_monitor.cpp
    time_limited_credential_store.h time_limited_credential_store.cpp
    scene_renderer.h scene_renderer.cpp)
# The X11 tray's selection is read without Qt's tray (see xembed_tray.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(tesmo-host PUBLIC Qt6::Quick QCoro6::DBus PRIVATE PkgConfig::XCB)

# The program is main.cpp; test and bench hosts build their own main around the
# same HostApplication, with their probes.
target_sources(tesmo-host PRIVATE host_application.h host_application.cpp)
qt_add_executable(tesmo main.cpp)
target_link_libraries(tesmo PRIVATE tesmo-host tesmo-app tesmo-qml-modules)
target_compile_definitions(tesmo PRIVATE TESMO_VERSION="${PROJECT_VERSION}")

# The opener process tesmo starts before its sandbox, and what of it the host
# uses: Qt Core only (the UrlOpener interface is a header of the platform layer).
add_library(tesmo-desktop-opener STATIC
    scheme_handlers.h scheme_handlers.cpp
    desktop_url_opener.h desktop_url_opener.cpp
    opener_process.h opener_process.cpp)
tesmo_include_root(_platform_root ${PROJECT_SOURCE_DIR}/src/platform)
target_include_directories(tesmo-desktop-opener PUBLIC ${_root} ${_platform_root})
target_link_libraries(tesmo-desktop-opener PUBLIC Qt6::Core QCoro6::Core)
target_link_libraries(tesmo-host PUBLIC tesmo-desktop-opener)
add_executable(tesmo-opener opener_main.cpp)
target_link_libraries(tesmo-opener PRIVATE tesmo-desktop-opener)
add_dependencies(tesmo tesmo-opener)
file(RELATIVE_PATH _opener_from_program ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tesmo/tesmo-opener)
target_compile_definitions(tesmo-host PRIVATE TESMO_OPENER_FROM_PROGRAM="${_opener_from_program}")
install(TARGETS tesmo-opener RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tesmo COMPONENT tesmo)

install(TARGETS tesmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tesmo)
include(${PROJECT_SOURCE_DIR}/packaging/linux/install.cmake)
