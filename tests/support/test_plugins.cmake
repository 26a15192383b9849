# kaz_add_test_plugins(<source> <name> <macro> <mode>...): one stand-in plug-in per mode, all from
# <source>, each built as kaz_<name>_<mode> with <MACRO>_<MODE> defined, into this folder's
# build directory. Sets, in the caller, <name>_targets to the targets and <name>_paths to a
# <NAME>_<MODE>="<plug-in file>" definition per mode, for the tests that load them.
function(kaz_add_test_plugins source name macro)
  set(targets)
  set(paths)
  foreach(mode ${ARGN})
    add_library(kaz_${name}_${mode} MODULE ${source})
    string(TOUPPER ${macro}_${mode} selected)
    target_compile_definitions(kaz_${name}_${mode} PRIVATE ${selected})
    target_link_libraries(kaz_${name}_${mode} PRIVATE kaz_test_support kaz_plugin_header)
    set_target_properties(kaz_${name}_${mode} PROPERTIES
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND targets kaz_${name}_${mode})
    string(TOUPPER ${name}_${mode} path_name)
    list(APPEND paths ${path_name}="$<TARGET_FILE:kaz_${name}_${mode}>")
  endforeach()
  set(${name}_targets ${targets} PARENT_SCOPE)
  set(${name}_paths ${paths} PARENT_SCOPE)
endfunction()
