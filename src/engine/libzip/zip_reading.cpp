// ZipReader's access to the archive through libzip.
#include <zip.h>

#include <array>

#include "core/errors.hpp"
#include "libzip/libzip_module.hpp"

namespace pagelark::libzip {

// The caller owns the returned handle and must give it to discard(). Entries are appended, so
// whatever the vector already holds stays in front.
void* open(const std::filesystem::path& path, std::vector<ZipReader::Entry>& entries) {
  int error_code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    // Copied into a string because zip_error_fini releases what the error holds.
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw io_failure(reason);
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A member that cannot be examined is left out, so a position in `entries` may differ from the
    // archive index. If member 1 of 0, 1, 2 fails, entries[1] describes member 2, which is why the
    // index is stored below.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    ZipReader::Entry entry;
    entry.name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
    entry.is_dir = !entry.name.empty() && entry.name.back() == '/';
    entry.stored = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_STORE;
    entry.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    // Zero can mean an empty member or a size that is not known.
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    entry.index = static_cast<std::uint64_t>(i);
    entries.push_back(std::move(entry));
  }
  return archive;
}

// Closes without writing anything back, and accepts null.
void discard(void* archive) {
  if (archive != nullptr) zip_discard(static_cast<zip_t*>(archive));
}

// `index` is the archive's own number, as kept in Entry::index, not a position in the list.
// Failures are reported in the result's error text rather than thrown.
ZipReader::Read stream(void* archive, std::uint64_t index, const ZipReader::Sink& sink) {
  auto* zip = static_cast<zip_t*>(archive);
  ZipReader::Read result;
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (file == nullptr) {
    result.error = zip_strerror(zip);
    return result;
  }
  std::array<char, 65536> buffer{};
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      // This error lives inside the file handle, so its code and text are taken before zip_fclose
      // frees it.
      zip_error_t* error = zip_file_get_error(file);
      result.crc_error = zip_error_code_zip(error) == ZIP_ER_CRC;
      result.error = zip_error_strerror(error);
      zip_fclose(file);
      return result;
    }
    if (n == 0) break;
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) {
      zip_fclose(file);
      result.error = "too large to read";
      return result;
    }
  }
  // The close returns a bare error code, so an error object is built from it to obtain the text.
  // The handle is gone even if closing fails.
  const int close_error = zip_fclose(file);
  if (close_error != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, close_error);
    result.crc_error = close_error == ZIP_ER_CRC;
    result.error = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  return result;
}

}  // namespace pagelark::libzip
