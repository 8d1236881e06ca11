# Where `cmake --install` puts things, in the usual places of the prefix. Each front end's
# CMakeLists.txt installs its own targets and files with these folders (the desktop application
# adds its program, .desktop file, icons and AppStream metadata the same way).
include(GNUInstallDirs)

# The engine is a private library of the front ends, not one for other programs to link.
set(PAGELARK_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/pagelark")
# Installed programs find it relative to themselves, wherever the prefix is.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${PAGELARK_INSTALL_LIBDIR}")
