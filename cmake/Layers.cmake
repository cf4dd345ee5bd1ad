# The client is built in layers, lowest first: common, platform; session,
# authorization; api; approval; then the QML module's folders ui; inbox,
# signin, consent, quick_account; home; app; and the host above all of them.
#
# Headers are included by folder ("session/session.h"). Each folder is reached
# through an include root of its own that holds nothing but that folder, and a
# target is given only the roots of what it may use: an include that reaches
# up a layer names a folder that is not there, and the build stops.

# tesmo_include_root(<out-var> <folder>): the root through which <folder>'s
# headers are included.
function(tesmo_include_root out folder)
    get_filename_component(abs ${folder} ABSOLUTE)
    get_filename_component(name ${abs} NAME)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
    if(NOT IS_SYMLINK ${root}/${name})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${abs} ${root}/${name} SYMBOLIC)
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# tesmo_layer(<target> [PUBLIC <lib>...] [PRIVATE <lib>...] SOURCES <file>...):
# the static library of the current folder, which sees its own root and those
# of the libraries it links.
function(tesmo_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE;SOURCES")
    add_library(${target} STATIC ${arg_SOURCES})
    tesmo_include_root(root ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()
