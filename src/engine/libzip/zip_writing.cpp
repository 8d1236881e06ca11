// The built-in packer's writing, through libzip: every member stored.
#include <zip.h>

#include "core/errors.hpp"
#include "libzip/libzip_module.hpp"

namespace pagelark::libzip {

// Queues the members on an open archive; zip_close then reads and writes them all. `archive` is
// the path written to, while `zipfilename` serves only to name the archive in error messages.
void pack(const std::filesystem::path& archive, const std::vector<ZipMember>& members,
          const std::filesystem::path& zipfilename) {
  int open_error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (zip == nullptr) {
    // A failed open leaves no handle to ask, so the reason is built from the bare code. It is
    // copied before zip_error_fini releases the text.
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw io_failure("Failed to create the archive " + zipfilename.string() + ".", reason);
  }
  // Ends in a throw, so the code after a check can rely on it having passed. The message is copied
  // before zip_discard frees the handle that owns it.
  const auto fail = [&](const std::string& what) {
    const std::string reason = what + ": " + zip_error_strerror(zip_get_error(zip));
    zip_discard(zip);
    throw io_failure("Failed to create the archive " + zipfilename.string() + ".", reason);
  };
  for (const ZipMember& member : members) {
    // Both kinds of source are read when the archive is closed; `members` outlives that.
    zip_source_t* source = member.file.empty() ? zip_source_buffer(zip, member.content.data(),
                                                                   member.content.size(), 0)
                                               : zip_source_file(zip, member.file.c_str(), 0, 0);
    if (source == nullptr) fail("cannot read " + member.name);
    const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over a source only when zip_file_add succeeds, so here it is still ours
      // to free.
      zip_source_free(source);
      fail("cannot add " + member.name);
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      fail("cannot store " + member.name);
    }
  }
  // libzip itself writes to a temporary and renames.
  if (zip_close(zip) != 0) fail("cannot write the archive");
}

}  // namespace pagelark::libzip
