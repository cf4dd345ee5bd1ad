# tests of the store adapters
