# Runs inside CPack after the files are staged under /opt/zantik: adds the /usr/bin links and
# moves the desktop entry and icon to /usr/share, so the package owns all of them.
file(GLOB_RECURSE staged_programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/opt/zantik/bin/zantik-*")
if(NOT staged_programs)
  message(FATAL_ERROR "no programs staged under ${CPACK_TEMPORARY_DIRECTORY}/opt/zantik/bin")
endif()
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/usr/bin")
foreach(program IN LISTS staged_programs)
  get_filename_component(name "${program}" NAME)
  file(CREATE_LINK "/opt/zantik/bin/${name}" "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/${name}"
       SYMBOLIC)
endforeach()
set(staged_share "${CPACK_TEMPORARY_DIRECTORY}/opt/zantik/share")
if(EXISTS "${staged_share}")
  file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/usr")
  file(RENAME "${staged_share}" "${CPACK_TEMPORARY_DIRECTORY}/usr/share")
endif()
