# Run by `cpack -G DEB` on the staged files before they are packed: what
# Debian asks of a package beyond the files `cmake --install` puts under a
# prefix. The manual page is compressed, and the changelog and the
# copyright file join the documentation, all with gzip -9n so that the same
# sources give the same package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/trailmark")
foreach(file "${root}/share/man/man1/trailmark.1" "${CPACK_TRAILMARK_CHANGELOG}")
  get_filename_component(name "${file}" NAME)
  set(target "${root}/share/man/man1/${name}.gz")
  if(name STREQUAL "changelog")
    set(target "${doc}/changelog.gz")
  endif()
  execute_process(COMMAND "${CPACK_TRAILMARK_GZIP}" -9n -c "${file}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endforeach()
file(REMOVE "${root}/share/man/man1/trailmark.1")
# The copyright file holds the licence of the program beside those of the
# libraries linked into it; Debian wants no second copy.
file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CPACK_TRAILMARK_COPYRIGHT}" "${doc}/copyright")
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" "${root}/share/man/man1/trailmark.1.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
