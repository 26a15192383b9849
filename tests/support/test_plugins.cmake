# kaz_add_test_plugins(<source> <name> <macro> <mode>...): one stand-in plug-in per mode, all from
# <source>, each built as kaz_<name>_<mode> with <MACRO>_<MODE> defined, into this folder's
# build directory.
function(kaz_add_test_plugins source name macro)
  foreach(mode ${ARGN})
    add_library(kaz_${name}_${mode} MODULE ${source})
    string(TOUPPER ${macro}_${mode} selected)
    target_compile_definitions(kaz_${name}_${mode} PRIVATE ${selected})
    target_link_libraries(kaz_${name}_${mode} PRIVATE kaz_test_support kaz_plugin_header)
    set_target_properties(kaz_${name}_${mode} PROPERTIES
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
