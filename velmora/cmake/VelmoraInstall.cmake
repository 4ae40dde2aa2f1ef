# `cmake --install <build> --component velmora-dev --prefix <prefix>` installs Velmora, the engine
# pieces it stands on and the enumeration generator, with a CMake package:
#
#   find_package(Velmora REQUIRED)        # finds spdlog, nlohmann_json, SDL2 ... for the user
#   target_link_libraries(mygame PRIVATE Velmora::velmora)
#   velmora_generate_enums(TARGET mygame SETTINGS assets/Settings)
#
# Headers go under <prefix>/include/velmora (included as "velmora/..." and "engine/..."),
# libraries under <prefix>/lib, the package under <prefix>/lib/cmake/Velmora.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_ENGINE_PIECES
  engine_core engine_ecs engine_async engine_tween engine_app engine_scene engine_ui engine_render
  engine_audio engine_scene_audio engine_platform engine_di engine_behaviour engine_settings)
set(VELMORA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)

foreach(t ${VELMORA_ENGINE_PIECES} velmora)
  if(NOT TARGET ${t})
    message(FATAL_ERROR "Velmora's package needs the engine piece ${t}")
  endif()
  # The source root in this tree, the package's include folder once installed.
  set_property(TARGET ${t} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               "$<BUILD_INTERFACE:${KIVO_ROOT}>;$<INSTALL_INTERFACE:${VELMORA_INSTALL_INCLUDEDIR}>")
endforeach()

install(TARGETS ${VELMORA_ENGINE_PIECES} velmora velmora_enumgen
  EXPORT VelmoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT velmora-dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT velmora-dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/velmora COMPONENT velmora-dev)

foreach(t ${VELMORA_ENGINE_PIECES})
  string(REPLACE "engine_" "" piece ${t})
  if(piece STREQUAL "scene_audio")
    continue()  # its headers are in engine/audio
  endif()
  install(DIRECTORY ${KIVO_ROOT}/engine/${piece}/ DESTINATION ${VELMORA_INSTALL_INCLUDEDIR}/engine/${piece}
          COMPONENT velmora-dev FILES_MATCHING PATTERN "*.hpp" PATTERN "tests" EXCLUDE PATTERN "tools" EXCLUDE)
endforeach()
install(DIRECTORY ${KIVO_ROOT}/velmora/ DESTINATION ${VELMORA_INSTALL_INCLUDEDIR}/velmora COMPONENT velmora-dev
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "tests" EXCLUDE PATTERN "demo" EXCLUDE PATTERN "template" EXCLUDE PATTERN "tools" EXCLUDE
        PATTERN "cmake" EXCLUDE)

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${VELMORA_INSTALL_CMAKEDIR} COMPONENT velmora-dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake
  VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/VelmoraEnums.cmake
        DESTINATION ${VELMORA_INSTALL_CMAKEDIR} COMPONENT velmora-dev)
