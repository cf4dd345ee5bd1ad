# tests of the store adapters (real Secret Service, real QSettings files)
tesmo_add_test(tst_secure_credential_store SOURCES tst_secure_credential_store.cpp LIBS tesmo-host)
tesmo_add_test(tst_session_migration SOURCES tst_session_migration.cpp LIBS tesmo-host)
# Both use the one keyring of the test session, as does the real program under
# end-to-end tests: tests that touch "Tesmo" items must not overlap.
set_tests_properties(tst_secure_credential_store tst_session_migration
    PROPERTIES RESOURCE_LOCK tesmo-keychain)
target_compile_definitions(tst_secure_credential_store PRIVATE
    TESMO_TEST_BUS_CONFIG="${PROJECT_SOURCE_DIR}/scripts/session-bus.conf")
