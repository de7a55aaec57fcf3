# Runs inside CPack once the files are staged under /usr, and finishes Debian's layout:
# the settings move to /etc/zantik (the conffile), the link beside the programs follows them,
# the programs are stripped and the manual pages and the changelog compressed, the way Debian's
# own packaging tools do it (dh_strip, gzip -9n).
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(usr "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${usr}/lib/zantik/zantik-decode")
  message(FATAL_ERROR "no programs staged under ${usr}/lib/zantik")
endif()

if(EXISTS "${usr}/etc")
  file(RENAME "${usr}/etc" "${root}/etc")
  # Across top-level folders Debian wants the link absolute.
  file(REMOVE "${usr}/lib/zantik/conf.ini")
  file(CREATE_LINK /etc/zantik/conf.ini "${usr}/lib/zantik/conf.ini" SYMBOLIC)
endif()

set(doc "${usr}/share/doc/zantik-decoder")
file(STRINGS "${doc}/changelog" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^zantik-decoder \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${newest}\": "
                      "add an entry for version ${CPACK_PACKAGE_VERSION} on top")
endif()

# Symbols and the compiler's notes are of no use to the operator; a debugger wants the build's
# own programs anyway.
find_program(STRIP strip REQUIRED)
file(GLOB programs "${usr}/lib/zantik/zantik-*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed (${rc})")
  endif()
endforeach()

find_program(GZIP gzip REQUIRED)
file(GLOB man_pages "${usr}/share/man/man1/*.1")
foreach(file IN LISTS man_pages ITEMS "${doc}/changelog")
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed (${rc})")
  endif()
endforeach()
