# Installs the build into a fresh prefix, checks the installed tree, and runs the installed
# command line. Called by CTest with -DBUILD_DIR=... -DPREFIX=... -DVERSION=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

foreach(path IN ITEMS bin/zantik-decode bin/zantik-decoder bin/conf.ini
                      share/applications/zantik-decoder.desktop share/pixmaps/zantik-decoder.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(READ "${PREFIX}/share/applications/zantik-decoder.desktop" desktop)
foreach(line IN ITEMS "Exec=zantik-decoder" "Icon=zantik-decoder" "Type=Application")
  string(FIND "${desktop}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/zantik-decode" --version
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^zantik-decode ${VERSION}")
  message(FATAL_ERROR "installed zantik-decode --version gave ${rc}: ${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
