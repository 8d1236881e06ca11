// The entry point the engine looks up when it loads this module.
#include "sources/archive_readers.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_libarchive_readers() {
  using namespace pagelark::archive_detail;
  static const LibarchiveReaders readers{&loaded::extract_libarchive, &loaded::is_refused_format,
                                         &loaded::libarchive_type, &loaded::libarchive_read_entry};
  return &readers;
}
