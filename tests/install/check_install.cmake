# Installs the build into a fresh prefix and checks what an operator gets: the layout and its
# links, the manual pages, the desktop entry, and that the installed programs run.
# Called by CTest with -DBUILD_DIR=... -DPREFIX=... -DVERSION=...
function(install_tree)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
  endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
install_tree()

set(programs zantik-decode zantik-decoder)

# Links are relative, so that the tree works wherever the prefix is; the window finds conf.ini
# beside its real file, which is why that folder holds a link to the settings under etc/.
set(links
    "bin/zantik-decode|../lib/zantik/zantik-decode"
    "bin/zantik-decoder|../lib/zantik/zantik-decoder"
    "lib/zantik/conf.ini|../../etc/zantik/conf.ini")
foreach(entry IN LISTS links)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 link)
  list(GET entry 1 expected)
  if(NOT IS_SYMLINK "${PREFIX}/${link}")
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${PREFIX}/${link}" target)
  if(NOT target STREQUAL expected OR NOT EXISTS "${PREFIX}/${link}")
    message(FATAL_ERROR "${link} points to ${target}, not to ${expected}")
  endif()
endforeach()

foreach(path IN ITEMS etc/zantik/conf.ini share/applications/zantik-decoder.desktop
                      share/pixmaps/zantik-decoder.png share/doc/zantik-decoder/copyright
                      share/man/man1/zantik-decode.1 share/man/man1/zantik-decoder.1)
  if(NOT EXISTS "${PREFIX}/${path}" OR IS_SYMLINK "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed as a file: ${path}")
  endif()
endforeach()

# Each program runs from its link in bin/, and tells its version. The window must not need a
# display for that; the offscreen platform keeps it from failing where there is none, and the
# time limit from waiting forever should it open its window instead.
set(ENV{QT_QPA_PLATFORM} offscreen)
foreach(program IN LISTS programs)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --version TIMEOUT 60
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^[^\n]* ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version gave ${rc}: ${out}${err}")
  endif()
endforeach()

# The manual pages: the NAME line that whatis and apropos read, every long option that --help
# lists, and no complaint from the formatter (the check lintian makes, when man is here).
find_program(MAN man)
find_program(GROFF groff)
foreach(program IN LISTS programs)
  set(page "${PREFIX}/share/man/man1/${program}.1")
  file(READ "${page}" text)
  string(REPLACE "-" "\\-" escaped_name "${program}")
  string(FIND "${text}" "\n.SH NAME\n${escaped_name} \\- " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program}.1: the NAME section does not read '${program} \\- summary'")
  endif()

  execute_process(COMMAND "${PREFIX}/bin/${program}" --help TIMEOUT 60
                  OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed ${program} --help gave ${rc}")
  endif()
  string(REGEX MATCHALL "(^|[ \t,])--[a-z][a-z-]*" options "${help}")
  foreach(option IN LISTS options)
    string(REGEX REPLACE "^[ \t,]" "" option "${option}")
    string(REPLACE "-" "\\-" escaped "${option}")
    string(FIND "${text}" "${escaped}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program}.1 does not describe ${option}, which --help lists")
    endif()
  endforeach()

  if(MAN)
    set(render "${MAN}" --warnings -E UTF-8 -l -Tutf8 -Z "${page}")
  elseif(GROFF)
    set(render "${GROFF}" -man -ww -z -Tutf8 "${page}")
  else()
    continue()
  endif()
  execute_process(COMMAND ${render} OUTPUT_QUIET ERROR_VARIABLE complaints RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR complaints)
    message(FATAL_ERROR "${program}.1 does not render cleanly (${rc}):\n${complaints}")
  endif()
endforeach()

# The desktop entry: the menu starts the program found in bin/ with the chosen file, offers it
# for plain text and recordings, and passes the freedesktop.org checker when that is installed.
set(desktop "${PREFIX}/share/applications/zantik-decoder.desktop")
file(READ "${desktop}" entry)
foreach(line IN ITEMS "Exec=zantik-decoder %f"
                      "MimeType=text/plain;audio/x-wav;audio/flac;audio/ogg;audio/mpeg;"
                      "Icon=zantik-decoder" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks the line ${line}")
  endif()
endforeach()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}" OUTPUT_VARIABLE complaints
                  ERROR_VARIABLE complaints RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR complaints)
    message(FATAL_ERROR "desktop-file-validate (${rc}):\n${complaints}")
  endif()
endif()

# Installing again over the tree (after a rebuild, say) keeps the operator's settings.
set(settings "${PREFIX}/etc/zantik/conf.ini")
file(APPEND "${settings}" "SCREENSHOT = NO\n")
install_tree()
file(READ "${settings}" text)
if(NOT text MATCHES "\nSCREENSHOT = NO\n$")
  message(FATAL_ERROR "installing again replaced the edited ${settings}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
