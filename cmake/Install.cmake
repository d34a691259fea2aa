include(CMakePackageConfigHelpers)

install(TARGETS zelmora EXPORT zelmoraTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/zelmora DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/generated/zelmora/Version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelmora)
install(DIRECTORY ${ZELMORA_RESOURCE_BUNDLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/zelmora)
install(EXPORT zelmoraTargets NAMESPACE zelmora:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmora)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zelmoraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmora
  PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelmoraConfig.cmake ${PROJECT_BINARY_DIR}/zelmoraConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmora)

configure_file(${PROJECT_SOURCE_DIR}/cmake/zelmora.pc.in ${PROJECT_BINARY_DIR}/zelmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
