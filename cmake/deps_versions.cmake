# The versions of the libraries a cross build links, as scripts/cross-deps
# recorded them in the versions.txt of their prefix (TRAILMARK_DEPS_VERSIONS):
#
# - TRAILMARK_DEPS_PREFIX, the prefix, whose share/licenses the package holds;
# - a WARNING at configure time for each library built from an older source
#   than the newest in the package sources (a line `older NAME BUILT NEWEST`),
#   whose fixes the program then lacks;
# - libraries.txt in the build folder, for the package: the versions linked
#   into the program and the same warnings.
get_filename_component(versions_file "${TRAILMARK_DEPS_VERSIONS}" ABSOLUTE)
get_filename_component(TRAILMARK_DEPS_PREFIX "${versions_file}" DIRECTORY)
file(STRINGS "${versions_file}" version_lines)

set(linked_text "")
set(warning_text "")
foreach(line IN LISTS version_lines)
  if(line MATCHES "^older ([^ ]+) ([^ ]+) ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    set(built "${CMAKE_MATCH_2}")
    set(newest "${CMAKE_MATCH_3}")
    set(warning "${name} ${built} is linked into this program, not ${newest}, the newest ${name} "
                "in the package sources, whose source package did not download: the fixes of "
                "the versions after ${built} are missing from this build.")
    string(JOIN "" warning ${warning})
    message(WARNING "${warning}\n(${versions_file})")
    string(APPEND warning_text "\nWARNING: ${warning}\n")
  elseif(line MATCHES "^(expat|libarchive|utf8proc|zlib) (.+)$")
    string(APPEND linked_text "  ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  endif()
endforeach()

file(WRITE "${PROJECT_BINARY_DIR}/libraries.txt"
     "The libraries linked into this program, each from Debian's package of it:\n\n"
     "${linked_text}${warning_text}")
