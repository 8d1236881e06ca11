# Standard warning set for every target of the project.
add_library(pagelark_warnings INTERFACE)
target_compile_options(pagelark_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wformat=2)
