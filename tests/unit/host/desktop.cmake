# tests of the desktop adapters
