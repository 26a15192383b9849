# Building solver plug-ins: shared libraries that export entry_point, help and the five
# metering globals, and import the host allocator from the loading process.
#
# Used the same way inside this project and, through find_package(kaz), outside it. Where the
# pieces live is read from global properties, set by the project's own directories or by the
# installed kazConfig.cmake:
#   KAZ_PLUGIN_RUNTIME_SOURCES   the metering runtime and its support (panic, error values,
#                                the metered allocator front end), compiled into every plug-in
#   KAZ_PLUGIN_RUNTIME_INCLUDES  the boundary header and the support headers (kaz_rt/)
#   KAZ_METER_PASS               the metering pass, a clang-14 pass plug-in
#   KAZ_METER_PASS_TARGET        the target that builds the pass, when it is built here
#   KAZ_PLUGIN_PREFIX_MAPS       OLD=NEW folder renamings for the names compiled into a
#                                plug-in, beyond those of its own project (the installed package)

set(KAZ_PLUGIN_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin.map)
set(KAZ_PLUGIN_SYMBOL_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_plugin_symbols.sh)

# The pass runs inside the compiler's own pipeline, so nothing but clang 14 can load it.
function(kaz_require_clang14 target)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION MATCHES "^14\\."))
    message(FATAL_ERROR
      "${target}: metering needs clang 14, whose optimisation pipeline loads the metering pass, "
      "but CMAKE_CXX_COMPILER is ${CMAKE_CXX_COMPILER} "
      "(${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}). Configure a fresh build "
      "directory with -DCMAKE_CXX_COMPILER=clang++-14.")
  endif()
endfunction()

# Puts every source of `target` through the metering pass. Its objects are rebuilt when the
# pass changes (source properties are per directory, so other targets compiling the same
# sources there rebuild too). KAZ_METERED tells the sources that they are metered: code that
# would choose its path by what the processor offers takes the baseline x86-64 path instead,
# since fuel and signature must depend on the binary alone.
function(kaz_meter_target target)
  kaz_require_clang14(${target})
  get_property(pass GLOBAL PROPERTY KAZ_METER_PASS)
  get_property(pass_target GLOBAL PROPERTY KAZ_METER_PASS_TARGET)
  target_compile_options(${target} PRIVATE -fpass-plugin=${pass})
  target_compile_definitions(${target} PRIVATE KAZ_METERED)
  if(pass_target)
    add_dependencies(${target} ${pass_target})
  endif()
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${pass})
endfunction()

# kaz_add_plugin(NAME <target> [METERED] [OUTPUT_NAME <name>] SOURCES <files...>
#                [INCLUDES <dirs...>] [LIBRARIES <libs...>])
# Builds lib<name>.so from SOURCES (which define entry_point and help) and the metering
# runtime; METERED puts all of it through the metering pass. After linking, the plug-in's
# dynamic symbols are checked against the boundary.
function(kaz_add_plugin)
  cmake_parse_arguments(ARG "METERED" "NAME;OUTPUT_NAME" "SOURCES;INCLUDES;LIBRARIES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kaz_add_plugin: give NAME <target> and SOURCES <files...>")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kaz_add_plugin(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_property(runtime_sources GLOBAL PROPERTY KAZ_PLUGIN_RUNTIME_SOURCES)
  get_property(runtime_includes GLOBAL PROPERTY KAZ_PLUGIN_RUNTIME_INCLUDES)

  add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${runtime_sources})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_compile_features(${ARG_NAME} PRIVATE cxx_std_20)
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDES} ${runtime_includes})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${ARG_NAME} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
                                             -fno-plt)
  # The same sources and toolchain give the same bytes in any folder and at any time: file
  # names are compiled in relative to the top-level project and its build folder (panic
  # reports, debug information), __DATE__ and __TIME__ are refused, and the build-id is a hash
  # of the contents.
  get_property(prefix_maps GLOBAL PROPERTY KAZ_PLUGIN_PREFIX_MAPS)
  list(TRANSFORM prefix_maps PREPEND -ffile-prefix-map=)
  target_compile_options(${ARG_NAME} PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                         -ffile-prefix-map=${CMAKE_BINARY_DIR}=. ${prefix_maps}
                         -Werror=date-time)
  target_link_options(${ARG_NAME} PRIVATE -Wl,--build-id=sha1)
  # -Bsymbolic: the plug-in's references to its own globals bind inside it, even when the
  # loading process exports globals of the same names.
  target_link_options(${ARG_NAME} PRIVATE -Wl,--version-script=${KAZ_PLUGIN_EXPORT_MAP}
                      -Wl,--no-undefined-version -Wl,-Bsymbolic)
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS ${KAZ_PLUGIN_EXPORT_MAP})
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
                     COMMAND bash ${KAZ_PLUGIN_SYMBOL_CHECK} $<TARGET_FILE:${ARG_NAME}>
                     VERBATIM)
  if(ARG_METERED)
    if(KAZ_SANITIZE)
      # Metered code stays uninstrumented, and links none of the sanitizer's own helpers,
      # which the pass never saw.
      target_compile_options(${ARG_NAME} PRIVATE -fno-sanitize=all)
      target_link_options(${ARG_NAME} PRIVATE -fno-sanitize=all)
    endif()
    kaz_meter_target(${ARG_NAME})
  endif()
endfunction()

# kaz_add_metered_plugin(NAME <target> [OUTPUT_NAME <name>] SOURCES <files...>
#                        [INCLUDES <dirs...>] [LIBRARIES <libs...>])
# A metered plug-in from one's own solver: SOURCES define entry_point and help as
# extern "C" KAZ_PLUGIN_EXPORT functions of the types KazEntryPointFn and KazHelpFn
# (kaz_plugin.h), and may use kaz_rt (Vec, KAZ_PANIC, make_error). Needs clang 14.
function(kaz_add_metered_plugin)
  kaz_add_plugin(METERED ${ARGN})
endfunction()
