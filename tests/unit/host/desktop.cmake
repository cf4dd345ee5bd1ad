# Tests of the desktop adapters: a notification server of our own on the test
# session bus, a second launch of the test program for the single instance.
tesmo_add_test(tst_dbus_notifier SOURCES tst_dbus_notifier.cpp notification_server.h
    LIBS tesmo-host)
tesmo_add_test(tst_single_instance SOURCES tst_single_instance.cpp LIBS tesmo-host)
tesmo_add_test(tst_quick_window_manager SOURCES tst_quick_window_manager.cpp LIBS tesmo-host)
tesmo_add_test(tst_scheme_handlers SOURCES tst_scheme_handlers.cpp LIBS tesmo-host)
tesmo_add_test(tst_time_limited_credential_store SOURCES tst_time_limited_credential_store.cpp
    LIBS tesmo-host)
# Owns org.freedesktop.Notifications on the shared test bus while it runs.
set_tests_properties(tst_dbus_notifier PROPERTIES RESOURCE_LOCK notification-server)
