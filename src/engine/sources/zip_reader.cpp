// CBZ, ZIP and EPUB files are extracted by the careful ZIP reader of the libzip module.
#include "libzip/libzip_module.hpp"
#include "sources/archive_readers.hpp"

namespace pagelark::archive_detail {

ReadResult extract_zip(const std::filesystem::path& archive,
                       const std::filesystem::path& targetdir) {
  return libzip_module().extract(archive, targetdir);
}

}  // namespace pagelark::archive_detail
