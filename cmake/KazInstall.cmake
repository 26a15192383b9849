# What `cmake --install` puts under the prefix:
#   bin/kaz, lib/libkaz_native_knapsack.so     the tool and the native plug-in it loads by default
#   lib/kaz/libkaz_meter.so                    the metering pass
#   include/kaz/                               kaz_plugin.h and kaz_rt/, for plug-in sources
#   share/kaz/runtime/                         the metering runtime, compiled into each plug-in
#   lib/cmake/kaz/                             find_package(kaz): kaz_add_metered_plugin
#   share/man/man1/, share/bash-completion/     kaz's manual pages and its bash completion
# The runtime goes as sources so that each plug-in meters it with the same pass and flags as
# its own code.
include(CMakePackageConfigHelpers)

get_target_property(kaz_pass_file kaz_meter KAZ_PASS_FILE)
get_filename_component(kaz_pass_name ${kaz_pass_file} NAME)
set(KAZ_INSTALLED_TOOL bin/kaz)
set(KAZ_INSTALLED_PASS lib/kaz/${kaz_pass_name})
set(KAZ_INSTALLED_INCLUDES include/kaz)
set(KAZ_INSTALLED_RUNTIME share/kaz/runtime)
set(kaz_installed_package lib/cmake/kaz)

install(TARGETS kaz RUNTIME DESTINATION bin)
install(TARGETS kaz_native_knapsack LIBRARY DESTINATION lib)
install(TARGETS kaz_meter LIBRARY DESTINATION lib/kaz)

# The metering runtime as kaz_plugin_runtime and the libraries it links carry it.
kaz_usage_requirement(kaz_runtime_includes kaz_plugin_runtime INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir ${kaz_runtime_includes})
  install(DIRECTORY ${dir}/ DESTINATION ${KAZ_INSTALLED_INCLUDES})
endforeach()
kaz_usage_requirement(kaz_runtime_sources kaz_plugin_runtime INTERFACE_SOURCES)
install(FILES ${kaz_runtime_sources} DESTINATION ${KAZ_INSTALLED_RUNTIME})
set(KAZ_RUNTIME_FILE_NAMES "")
foreach(file ${kaz_runtime_sources})
  get_filename_component(name ${file} NAME)
  list(APPEND KAZ_RUNTIME_FILE_NAMES ${name})
endforeach()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kazConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/kazConfig.cmake
                              INSTALL_DESTINATION ${kaz_installed_package}
                              PATH_VARS KAZ_INSTALLED_TOOL KAZ_INSTALLED_PASS
                                        KAZ_INSTALLED_INCLUDES KAZ_INSTALLED_RUNTIME)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kazConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kazConfig.cmake
              ${PROJECT_BINARY_DIR}/package/kazConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/KazPlugin.cmake
              ${CMAKE_CURRENT_LIST_DIR}/plugin.map
              ${CMAKE_CURRENT_LIST_DIR}/check_plugin_symbols.sh
        DESTINATION ${kaz_installed_package})

# The manual pages and the bash completion, written from kaz's --help texts (tool_docs.sh).
find_program(KAZ_HELP2MAN help2man REQUIRED)
set(kaz_docs ${PROJECT_BINARY_DIR}/share)
add_custom_command(OUTPUT ${kaz_docs}/docs.stamp
                   COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tool_docs.sh $<TARGET_FILE:kaz>
                           ${KAZ_HELP2MAN} ${CMAKE_CURRENT_LIST_DIR}/kaz.h2m ${kaz_docs}
                   COMMAND ${CMAKE_COMMAND} -E touch ${kaz_docs}/docs.stamp
                   DEPENDS kaz kaz_native_knapsack ${CMAKE_CURRENT_LIST_DIR}/tool_docs.sh
                           ${CMAKE_CURRENT_LIST_DIR}/kaz.h2m
                   COMMENT "Writing kaz's manual pages and bash completion")
add_custom_target(kaz_docs ALL DEPENDS ${kaz_docs}/docs.stamp)
install(DIRECTORY ${kaz_docs}/man1 DESTINATION share/man)
install(FILES ${kaz_docs}/bash-completion/kaz DESTINATION share/bash-completion/completions)

# `make package`: what is installed, as a Debian package under /usr. Its dependencies are
# read from the programs' libraries; building plug-ins of one's own needs clang-14 and CMake.
set(KAZ_PACKAGE_MAINTAINER "kaz maintainers" CACHE STRING "the Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "metered knapsack solver plug-ins, and the tool that runs, checks and compares them")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAZ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "clang-14, llvm-14-dev, cmake (>= 3.25), ninja-build")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(CPack)
