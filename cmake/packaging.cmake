# `cpack -G DEB` in a release build folder makes a Debian package of everything installed, with
# its library dependencies computed by dpkg-shlibdeps (Debian package dpkg-dev).
set(CPACK_PACKAGE_NAME "pagelark")
set(CPACK_PACKAGE_VENDOR "Pagelark")
set(CPACK_PACKAGE_CONTACT "Pagelark developers <pagelark@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "comic and manga converter for e-readers")
set(CPACK_PACKAGE_DESCRIPTION
    "Turns folders of page images, comic archives, PDFs and EPUBs into books tuned to one
e-reader: Kindle MOBI/AZW3 and EPUB, Kobo KEPUB, CBZ, PDF and EPUB for Send to Kindle.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine library is the package's own; dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/src/engine")
# Outside archive tools: faster packing and fallback readers, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "p7zip-full, libarchive-tools, unrar-free")

include(CPack)
