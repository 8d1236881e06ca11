// The entry point the engine looks up when it loads this module.
#include "libzip/libzip_module.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_libzip() {
  using namespace pagelark;
  static const LibzipModule module{&libzip::open, &libzip::stream, &libzip::discard,
                                   &libzip::extract_zip};
  return &module;
}
