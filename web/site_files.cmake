# Writes SITE/sw.js from TEMPLATE: FILES, the site's files relative to SITE,
# and a digest of their names and contents, so that the service worker of a
# changed site is a changed file.
#
#   cmake -DSITE=DIR -DFILES=a;b/c -DTEMPLATE=sw.js.in -P site_files.cmake
set(quoted "'./'")
set(digests "")
foreach(file ${FILES})
  file(SHA256 "${SITE}/${file}" digest)
  string(APPEND digests "${file} ${digest}\n")
  string(APPEND quoted ", '${file}'")
endforeach()
string(SHA256 SITE_DIGEST "${digests}")
string(SUBSTRING "${SITE_DIGEST}" 0 16 SITE_DIGEST)
set(SITE_FILES "${quoted}")
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
