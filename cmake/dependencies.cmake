# Imported targets for the libraries the engine links. Debian's MuPDF ships static archives and
# a pkg-config file that lacks its private dependencies, so the link line is spelled out here.
find_package(PkgConfig REQUIRED)

find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY mupdf REQUIRED)
find_library(MUPDF_THIRD_LIBRARY mupdf-third REQUIRED)
add_library(pagelark::mupdf INTERFACE IMPORTED)
target_include_directories(pagelark::mupdf INTERFACE "${MUPDF_INCLUDE_DIR}")
target_link_libraries(pagelark::mupdf INTERFACE
  "${MUPDF_LIBRARY}" "${MUPDF_THIRD_LIBRARY}"
  harfbuzz freetype openjp2 jbig2dec jpeg mujs gumbo z m)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# Archives: libzip for the careful ZIP reader (its CMake package config is broken on Debian
# without extra packages, so pkg-config it is), libarchive for everything else in-process.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# CRC-32 (the built-in ZIP packer's, where the processor cannot fold it itself).
find_package(ZLIB REQUIRED)
# ComicInfo.xml reading and writing.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# The spreads side file the spread-labelling dialog writes.
find_package(nlohmann_json 3 REQUIRED)
# Image codecs: each format through its own library.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl)
# The rainbow eraser's FFT (single precision).
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# giflib ships no pkg-config file on every distribution; find it directly.
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY gif REQUIRED)
add_library(pagelark::gif INTERFACE IMPORTED)
target_include_directories(pagelark::gif INTERFACE "${GIF_INCLUDE_DIR}")
target_link_libraries(pagelark::gif INTERFACE "${GIF_LIBRARY}")
# Page buffers are tens of megabytes and live for one step. glibc hands each one a fresh mapping
# (a page fault per 4 KiB on first touch, an unmap on free) or fragments its per-thread arenas;
# mimalloc reuses freed segments across pages and threads, so memory stays flat in book length.
# Linked into the engine (and so into every program using it) it replaces malloc process-wide.
# Not with the sanitizers, which bring their own allocator.
if(NOT PAGELARK_SANITIZE)
  find_package(mimalloc 2 REQUIRED)
endif()
