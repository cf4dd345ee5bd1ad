# tests of the store adapters (real Secret Service, real QSettings files)
tesmo_add_test(tst_secure_credential_store SOURCES tst_secure_credential_store.cpp LIBS tesmo-host)
tesmo_add_test(tst_session_migration SOURCES tst_session_migration.cpp LIBS tesmo-host)
