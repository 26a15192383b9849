# Building solver plug-ins: shared libraries that export entry_point, help and the five
# metering globals, and import the host allocator from the loading process.
#
# Used the same way inside this project and, through find_package(kaz), outside it. The pieces
# are two targets, defined by the project's own folders or by the installed kazConfig.cmake:
#   kaz::plugin_runtime  INTERFACE library: the metering runtime and its support (panic, error
#                        values, the metered allocator front end) as sources, compiled into
#                        every plug-in, and the boundary and support headers (kaz_rt/)
#   kaz::meter           the metering pass, a clang-14 pass plug-in; its property
#                        KAZ_PASS_FILE names its file for what must name it while configuring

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

# The values of the usage requirement <property> (INTERFACE_SOURCES, ...) that `library`
# hands to what links it: its own, then those of the libraries it links in turn, depth first,
# each once, in the order CMake itself gathers them.
function(kaz_usage_requirement out library property)
  set(values)
  set(seen)
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending item)
    # Entries that are not targets ($<LINK_ONLY:...>, flags, plain files) carry no requirements.
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(own ${item} ${property})
    if(own)
      list(APPEND values ${own})
    endif()
    get_target_property(linked ${item} INTERFACE_LINK_LIBRARIES)
    if(linked)
      list(PREPEND pending ${linked})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES values)
  set(${out} ${values} PARENT_SCOPE)
endfunction()

# Every source `target` compiles: its own and those the libraries it links carry.
function(kaz_compiled_sources out target)
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    set(sources)
  endif()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library ${libraries})
    kaz_usage_requirement(carried ${library} INTERFACE_SOURCES)
    list(APPEND sources ${carried})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Puts every source of `target` through the metering pass. Its objects are rebuilt when the
# pass changes (source properties are per directory, so other targets compiling the same
# sources there rebuild too; OBJECT_DEPENDS takes no generator expressions, hence the pass's
# file by name). KAZ_METERED tells the sources that they are metered: code that would choose
# its path by what the processor offers takes the baseline x86-64 path instead, since fuel and
# signature must depend on the binary alone. Call it once the target links its libraries.
function(kaz_meter_target target)
  kaz_require_clang14(${target})
  target_compile_options(${target} PRIVATE -fpass-plugin=$<TARGET_FILE:kaz::meter>)
  target_compile_definitions(${target} PRIVATE KAZ_METERED)
  add_dependencies(${target} kaz::meter)
  get_target_property(pass_file kaz::meter KAZ_PASS_FILE)
  kaz_compiled_sources(sources ${target})
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
               ${pass_file})
endfunction()

# kaz_add_plugin(NAME <target> [METERED] [OUTPUT_NAME <name>] [SOURCES <files...>]
#                [INCLUDES <dirs...>] [LIBRARIES <libs...>])
# Builds lib<name>.so from SOURCES and the sources that LIBRARIES carry (INTERFACE libraries
# with INTERFACE_SOURCES), which together define entry_point and help, and from the metering
# runtime; METERED puts all of it through the metering pass. After linking, the plug-in's
# dynamic symbols are checked against the boundary.
function(kaz_add_plugin)
  cmake_parse_arguments(ARG "METERED" "NAME;OUTPUT_NAME" "SOURCES;INCLUDES;LIBRARIES" ${ARGN})
  if(NOT ARG_NAME OR NOT (ARG_SOURCES OR ARG_LIBRARIES))
    message(FATAL_ERROR "kaz_add_plugin: give NAME <target> and the sources that define "
                        "entry_point and help, as SOURCES <files...> or through LIBRARIES")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kaz_add_plugin(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_compile_features(${ARG_NAME} PRIVATE cxx_std_20)
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDES})
  # The runtime's sources follow those of the plug-in's own libraries.
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} kaz::plugin_runtime)
  target_compile_options(${ARG_NAME} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
                                             -fno-plt)
  # The same sources and toolchain give the same bytes in any folder and at any time: file
  # names are compiled in relative to the top-level project and its build folder (panic
  # reports, debug information), __DATE__ and __TIME__ are refused, and the build-id is a hash
  # of the contents. (The installed kaz::plugin_runtime maps its own folder likewise.)
  target_compile_options(${ARG_NAME} PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                         -ffile-prefix-map=${CMAKE_BINARY_DIR}=. -Werror=date-time)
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
