# velmora_generate_enums(TARGET <target> SETTINGS <folder>)
#
# Generates the game's Velmora enumerations (ResourceType, GlobalEventType, GameFeatureType,
# RewardType, Sound, Music) from the settings files in <folder> (ResourcesSystemSettings.json,
# GlobalEventsSettings.json, ProgressSettings.json, RewardsSystemSettings.json, SoundSettings.json;
# a missing file gives the framework's own names only) into
# <binary dir>/velmora_enums/<target>/velmora/generated/enums.hpp, which <target> (and, for a
# library, what links it) includes as "velmora/generated/enums.hpp". A bad name stops the build
# with an error naming the file and the entry. The settings are read again when they change.
function(velmora_generate_enums)
  cmake_parse_arguments(VGE "" "TARGET;SETTINGS" "" ${ARGN})
  if(NOT VGE_TARGET OR NOT VGE_SETTINGS OR VGE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_generate_enums(TARGET <target> SETTINGS <folder>): "
                        "both TARGET and SETTINGS are needed (got: ${ARGN})")
  endif()
  if(NOT TARGET ${VGE_TARGET})
    message(FATAL_ERROR "velmora_generate_enums: no target \"${VGE_TARGET}\" (call it after add_executable/add_library)")
  endif()
  get_filename_component(dir "${VGE_SETTINGS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "velmora_generate_enums(${VGE_TARGET}): the settings folder ${dir} does not exist")
  endif()
  if(TARGET Velmora::velmora_enumgen)
    set(tool Velmora::velmora_enumgen)
  else()
    message(FATAL_ERROR "velmora_generate_enums: the generator Velmora::velmora_enumgen is not known (find_package(Velmora) first)")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/velmora_enums/${VGE_TARGET}")
  set(header "${out}/velmora/generated/enums.hpp")
  set(source "${out}/velmora_enums.cpp")
  set(inputs)
  foreach(f ResourcesSystemSettings GlobalEventsSettings ProgressSettings RewardsSystemSettings SoundSettings)
    if(EXISTS "${dir}/${f}.json")
      list(APPEND inputs "${dir}/${f}.json")
    endif()
  endforeach()
  # A settings file added later changes the folder: configure again to depend on it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${tool} ${dir} ${header} ${source}
    DEPENDS ${tool} ${inputs}
    COMMENT "Velmora enumerations of ${VGE_TARGET} from ${dir}"
    VERBATIM)
  add_custom_target(${VGE_TARGET}_velmora_enums DEPENDS ${header} ${source})
  add_dependencies(${VGE_TARGET} ${VGE_TARGET}_velmora_enums)
  get_target_property(type ${VGE_TARGET} TYPE)
  # The source only includes the header, whose names register before main(); every program that
  # links a library compiles it, so the names are there whichever objects the linker keeps.
  if(type STREQUAL "EXECUTABLE")
    target_sources(${VGE_TARGET} PRIVATE ${source})
    target_include_directories(${VGE_TARGET} PRIVATE ${out})
  else()
    target_sources(${VGE_TARGET} INTERFACE ${source})
    target_include_directories(${VGE_TARGET} PUBLIC ${out})
  endif()
endfunction()
