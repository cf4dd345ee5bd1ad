# Credential and preference store adapters.
target_sources(tesmo-host PRIVATE
    secure_credential_store.h secure_credential_store.cpp
    settings_preference_store.h settings_preference_store.cpp)
