# Choosing the Python interpreter the kaz module is built for. Also run as a script by tests:
#   cmake [-DKAZ_PYTHON=<python3>] -P KazPython.cmake   prints the choice, or stops as the build does

# Sets `out` to TRUE when `python` imports NumPy and has Python's headers.
function(kaz_python_usable python out)
  execute_process(COMMAND "${python}" -c "import numpy, os, sysconfig
raise SystemExit(not os.path.isfile(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))"
                  RESULT_VARIABLE lacking OUTPUT_QUIET ERROR_QUIET)
  if(lacking EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to `given` when it is usable, and stops saying what to do when it is not; with
# `given` empty, to the first python3 on PATH that is usable, else to Debian's /usr/bin/python3.
function(kaz_python_interpreter given out)
  if(given)
    kaz_python_usable("${given}" usable)
    if(NOT usable)
      message(FATAL_ERROR "kaz Python module: ${given} cannot import NumPy or lacks Python's "
                          "headers (for Debian's python3: apt-get install python3-numpy "
                          "python3-dev); name another with make PYTHON=/path/to/python3")
    endif()
    set(${out} "${given}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE ":" ";" dirs "$ENV{PATH}")
  foreach(dir ${dirs})
    if(EXISTS "${dir}/python3")
      kaz_python_usable("${dir}/python3" usable)
      if(usable)
        set(${out} "${dir}/python3" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} /usr/bin/python3 PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kaz_python_interpreter("${KAZ_PYTHON}" chosen)
  message("${chosen}")
endif()
