# Tests of the desktop adapters: a notification server of our own on the test
# session bus, a second launch of the test program for the single instance, a
# stand-in tray host.
tesmo_add_test(tst_dbus_notifier SOURCES tst_dbus_notifier.cpp notification_server.h
    LIBS tesmo-host)
tesmo_add_test(tst_command_line SOURCES tst_command_line.cpp LIBS tesmo-host)
tesmo_add_test(tst_scene_renderer SOURCES tst_scene_renderer.cpp LIBS tesmo-host)
tesmo_add_test(tst_single_instance SOURCES tst_single_instance.cpp LIBS tesmo-host)
tesmo_add_test(tst_quick_window_manager SOURCES tst_quick_window_manager.cpp LIBS tesmo-host)
tesmo_add_test(tst_scheme_handlers SOURCES tst_scheme_handlers.cpp LIBS tesmo-host)
# On the session's X display, with a stand-in tray host of its own on the bus.
tesmo_add_test(tst_system_tray SOURCES tst_system_tray.cpp stand_in_tray_host.h LIBS tesmo-host E2E)
set_tests_properties(tst_system_tray PROPERTIES RESOURCE_LOCK tray-host)
tesmo_add_test(tst_time_limited_credential_store SOURCES tst_time_limited_credential_store.cpp
    LIBS tesmo-host)
# Owns org.freedesktop.Notifications on the shared test bus while it runs.
set_tests_properties(tst_dbus_notifier PROPERTIES RESOURCE_LOCK notification-server)
# Sleep and network signals: logind on the system bus when there is one, and
# a network reachability backend when Qt has one.
tesmo_add_test(tst_reachability_watch SOURCES tst_reachability_watch.cpp LIBS tesmo-host)
tesmo_add_test(tst_wake_monitor SOURCES tst_wake_monitor.cpp LIBS tesmo-host)
# The sandbox's rules, read from the environment, and its opener process.
tesmo_add_test(tst_program_sandbox SOURCES tst_program_sandbox.cpp LIBS tesmo-host)
tesmo_add_test(tst_opener_process SOURCES tst_opener_process.cpp LIBS tesmo-host)
target_compile_definitions(tst_opener_process PRIVATE TESMO_OPENER="$<TARGET_FILE:tesmo-opener>")
add_dependencies(tst_opener_process tesmo-opener)
# The portal opener against a stand-in portal on the test session bus.
tesmo_add_test(tst_portal_url_opener SOURCES tst_portal_url_opener.cpp LIBS tesmo-host)
