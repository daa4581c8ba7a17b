# cmake --install: the program with its loader module in a folder of their
# own, a command link, the desktop entry and the hicolor icons.
include(GNUInstallDirs)
set(LANXI_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/lanxi)
install(TARGETS lanxi RUNTIME DESTINATION ${LANXI_INSTALL_DIR})
install(FILES ${LANXI_LOADER_FILE} DESTINATION ${LANXI_INSTALL_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK \"../${LANXI_INSTALL_DIR}/lanxi\" \"\${bin}/lanxi\" SYMBOLIC)
")
# The desktop entry's name carries the version the program shows.
configure_file(${CMAKE_SOURCE_DIR}/icons/com.morva.lanxi.desktop.in ${CMAKE_BINARY_DIR}/generated/com.morva.lanxi.desktop
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/com.morva.lanxi.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME lanxi.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME lanxi.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME lanxi.svg)
