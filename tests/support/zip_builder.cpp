/*
 * Creates a ZIP file through libzip, adding folder and file entries in the order given and setting
 * the compression of each. Failures are thrown as std::runtime_error.
 */
#include "support/zip_builder.hpp"

#include <zip.h>

#include <stdexcept>

namespace pagelark::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const auto& member : members) {
    zip_int64_t index = -1;
    if (member.name.ends_with("/")) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer owned by the member. libzip reads it only in zip_close, so
      // members must stay unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
      index =
          zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add hands the source to the archive; only after a failed one must it be freed
      // here.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("cannot add " + member.name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace pagelark::testing
