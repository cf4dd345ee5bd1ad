# TESMO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the test that caused it.
option(TESMO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESMO_SANITIZE)
    set(tesmo_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
    add_compile_options(${tesmo_sanitizers})
    add_link_options(${tesmo_sanitizers})
endif()
