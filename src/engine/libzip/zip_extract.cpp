// The careful ZIP reader: CBZ, ZIP and EPUB files are read in-process with libzip.
#include <zip.h>

#include <array>
#include <memory>

#include "core/errors.hpp"
#include "libzip/libzip_module.hpp"
#include "sources/archive_readers.hpp"
#include "sources/comic_archive.hpp"

namespace pagelark::libzip {

using archive_detail::ENCRYPTED_REASON;
using archive_detail::ExtractionBudget;
using archive_detail::MemberFile;
using archive_detail::ReadResult;
using archive_detail::refuse_archive;
using archive_detail::safe_destination;
using archive_detail::saturating_add;

namespace fs = std::filesystem;

namespace {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// Its return type drops the result of zip_fclose, so this deleter serves the early exits.
// read_member closes the file itself where the result matters.
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// Unix mode bits in octal: the mask keeps the file type and drops the permissions, so 0120777
// becomes 0120000, a symbolic link.
constexpr std::uint32_t FILE_TYPE_MASK = 0170000;
constexpr std::uint32_t SYMLINK_TYPE = 0120000;

// Accepts a backslash as well as a slash at the end. The empty check must come first, since back()
// on an empty string is undefined.
bool is_folder_name(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Reads member `index` to its end, handing each chunk to `sink`. libzip checks the CRC when the
// last byte has been read. Returns the error text, empty on success.
template <typename Sink>
std::string read_member(zip_t* archive, zip_uint64_t index, Sink&& sink) {
  ZipFile file(zip_fopen_index(archive, index, 0));
  // With no file handle to ask, the reason comes from the archive; once the member is open, read
  // errors are kept on the file handle instead.
  if (!file) return zip_error_strerror(zip_get_error(archive));
  std::array<char, 65536> buffer{};
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return zip_error_strerror(zip_file_get_error(file.get()));
    if (n == 0) break;
    sink(buffer.data(), static_cast<std::size_t>(n));
  }
  // release() gives up ownership before the explicit close, so the deleter cannot close the handle
  // a second time and the close result can still be reported.
  if (zip_fclose(file.release()) != 0) return "damaged member";
  return {};
}

}  // namespace

// Makes three passes over the members: check the directory entries, read everything without
// writing, then write. Unreadable or damaged archives come back as false with a reason, while a
// folder that cannot be created throws. The target folder must already exist, because canonical()
// throws otherwise.
ReadResult extract_zip(const fs::path& archive, const fs::path& targetdir) {
  const fs::path root = fs::canonical(fs::absolute(targetdir));
  int open_error = 0;
  ZipArchive zip(zip_open(archive.c_str(), ZIP_RDONLY, &open_error));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    // The text belongs to `error`, so it is copied into the result before zip_error_fini releases
    // it.
    ReadResult result{false, std::string("not a valid ZIP: ") + zip_error_strerror(&error)};
    zip_error_fini(&error);
    return result;
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  ExtractionBudget budget(archive, root);
  std::uint64_t declared = 0;

  // The refusals depend only on the central directory; make them before anything else so that
  // a hostile archive is refused as a whole and never handed on.
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) return {false, "unreadable member name"};
    // A member without a destination skips the link, encryption and size checks here and is passed
    // over again when writing, but the verifying pass still reads it.
    if (!safe_destination(root, name)) continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes);
    // The upper 16 bits hold the Unix mode. For example, attributes 0xA1FF0000 shift down to
    // 0xA1FF, which is 0120777 in octal, and the mask leaves 0120000: a link.
    if (((attributes >> 16U) & FILE_TYPE_MASK) == SYMLINK_TYPE) {
      refuse_archive(std::string("the member ") + name + " is a link");
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A failed stat clears the valid bits, so neither test below uses its fields.
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0) stat.valid = 0;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
      refuse_archive(ENCRYPTED_REASON);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0) declared = saturating_add(declared, stat.size);
  }
  budget.check_declared(declared);

  // Verify every member before writing, so a damaged archive leaves nothing half-written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Building a string from a null name would be undefined; the first pass has already returned
    // if a name was null.
    const std::string name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (is_folder_name(name)) continue;
    const std::string error = read_member(zip.get(), index, [](const char*, std::size_t) {});
    if (!error.empty()) return {false, "CRC check failed for " + name + " (" + error + ")"};
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    const auto destination = safe_destination(root, name);
    if (!destination) continue;
    if (is_folder_name(name)) {
      std::error_code ec;
      fs::create_directories(*destination, ec);
      if (ec) throw io_failure(EXTRACTION_ERROR, "cannot create " + destination->string());
      continue;
    }
    // One budget object is shared by the files of the whole archive, not started afresh for each
    // member.
    MemberFile out(*destination, budget);
    const std::string error = read_member(
        zip.get(), index, [&](const char* data, std::size_t size) { out.write(data, size); });
    // Members written by earlier rounds stay on disk when a later one fails here.
    if (!error.empty()) return {false, "cannot read " + name + " (" + error + ")"};
    out.close();
  }
  return {true, {}};
}

}  // namespace pagelark::libzip
