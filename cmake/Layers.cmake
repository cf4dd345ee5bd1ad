# The client is built in layers, lowest first: common, platform; session,
# authorization; api; approval; then the folders with views, each a QML
# module too: ui; inbox, signin, consent, quick_account; home; app; and the
# host above all of them.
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

# tesmo_qml_layer(<target> URI <uri> [PUBLIC <lib>...] [PRIVATE <lib>...]
#                 SOURCES <file>... [QML_FILES <file>...] [SINGLETONS <file>...]
#                 [RESOURCES <file>...]): a folder with views, as a layer and
# a static QML module (qrc:/Tesmo/<Name>/). As each folder has an include
# root, each module has an import root of its own (build/qml-roots/<folder>),
# and its views are compiled and linted with only the roots of the modules it
# links: an import that reaches up names a module that is not there.
function(tesmo_qml_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI"
                          "PUBLIC;PRIVATE;SOURCES;QML_FILES;SINGLETONS;RESOURCES")
    qt_add_library(${target} STATIC)
    tesmo_include_root(root ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

    set(imports)
    set(depends)
    foreach(lib IN LISTS arg_PUBLIC arg_PRIVATE)
        if(TARGET ${lib})
            get_target_property(roots ${lib} TESMO_QML_IMPORT_ROOTS)
            get_target_property(uri ${lib} QT_QML_MODULE_URI)
            if(roots)
                list(APPEND imports ${roots})
                list(APPEND depends ${uri})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES imports)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(own ${CMAKE_BINARY_DIR}/qml-roots/${folder})
    string(REPLACE "." "/" path ${arg_URI})

    foreach(f IN LISTS arg_SINGLETONS)
        set_source_files_properties(${f} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
    endforeach()
    qt_add_qml_module(${target}
        URI ${arg_URI}
        VERSION 1.0
        RESOURCE_PREFIX /
        OUTPUT_DIRECTORY ${own}/${path}
        IMPORT_PATH ${imports}
        # Their C++ types may derive from Qt Quick's items.
        DEPENDENCIES QtQuick ${depends}
        SOURCES ${arg_SOURCES}
        QML_FILES ${arg_SINGLETONS} ${arg_QML_FILES}
        RESOURCES ${arg_RESOURCES})
    set(imports ${own} ${imports})
    set_target_properties(${target} PROPERTIES TESMO_QML_IMPORT_ROOTS "${imports}")
    # What scripts/lint.sh and tests/layers hand qmllint for this folder's views.
    list(JOIN imports "\n" lines)
    file(CONFIGURE OUTPUT ${own}.imports CONTENT "${lines}\n")
endfunction()
