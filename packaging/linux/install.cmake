# Desktop integration: the launcher (which also claims the tesmo link scheme),
# the AppStream description and the icon theme entries.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tesmo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tesmo.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 64 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/tesmo-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tesmo.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/tesmo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
