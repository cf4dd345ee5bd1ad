# Credential and preference store adapters.
target_sources(tesmo-host PRIVATE host.h)
