# Building solver plug-ins: shared libraries that export entry_point, help and the five
# metering globals, and import the host allocator from the loading process.

set(KAZ_PLUGIN_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin.map)

# Compile options every piece of plug-in code gets, metered or not.
function(kaz_plugin_code_options target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
                                           -fno-plt)
endfunction()

# kaz_add_plugin(NAME <target> [METERED] OUTPUT_NAME <name> SOURCES <files...>
#                [INCLUDES <dirs...>])
function(kaz_add_plugin)
  cmake_parse_arguments(ARG "METERED" "NAME;OUTPUT_NAME" "SOURCES;INCLUDES;LIBRARIES" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES})
  kaz_plugin_code_options(${ARG_NAME})
  target_link_options(${ARG_NAME} PRIVATE -Wl,--version-script=${KAZ_PLUGIN_EXPORT_MAP}
                      -Wl,--no-undefined-version)
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${KAZ_PLUGIN_EXPORT_MAP})
  if(ARG_METERED)
    if(KAZ_SANITIZE)
      target_compile_options(${ARG_NAME} PRIVATE -fno-sanitize=all)
    endif()
    kaz_meter_target(${ARG_NAME})
  endif()
endfunction()
