# Desktop integration: the launcher (which also claims the tesmo link scheme),
# the AppStream description and the icon theme entries, all named by the
# application id; and the entry that starts it with the session, for the user
# to copy into $XDG_CONFIG_HOME/autostart.
set(TESMO_APP_ID org.tesmo.Desktop)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TESMO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tesmo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TESMO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tesmo)
foreach(size 64 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${TESMO_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TESMO_APP_ID}.png COMPONENT tesmo)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${TESMO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tesmo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/autostart/${TESMO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tesmo/autostart COMPONENT tesmo)
