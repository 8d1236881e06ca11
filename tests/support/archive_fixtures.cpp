/*
 * Builds archives on disk from members held in memory, and stands in for outside archive tools
 * with shell scripts. ZIP files go through libzip, tar and 7z files through libarchive; a file
 * that cannot be created raises std::runtime_error. Damage is done afterwards, by rewriting a
 * finished archive whose content was stored uncompressed. The scripts log their calls to a file,
 * and ScopedPath can point PATH at their folder for as long as a test needs it.
 */
#include "support/archive_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pagelark::testing {

namespace fs = std::filesystem;

// Replaces a file already at `path`. There is no hard link case here: such a member becomes a
// regular file holding its `content`.
void write_zip(const fs::path& path, const std::vector<Member>& members, bool deflate) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const auto& member : members) {
    zip_int64_t index = -1;
    if (member.kind == Member::Folder) {
      index = zip_dir_add(zip, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 means libzip borrows the bytes and does not free them. It reads them only in
      // zip_close, so `members` must stay unchanged until then.
      zip_source_t* source =
          zip_source_buffer(zip, member.content.data(), member.content.size(), 0);
      // With the overwrite flag, a second file of the same name replaces the earlier one instead
      // of failing.
      index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error("cannot add " + member.name);
    const auto i = static_cast<zip_uint64_t>(index);
    const bool deflated =
        member.compression == Member::AsArchive ? deflate : member.compression == Member::Deflated;
    zip_set_file_compression(zip, i, deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    const zip_uint32_t mode = member.kind == Member::Symlink  ? (S_IFLNK | 0777U)
                              : member.kind == Member::Folder ? (S_IFDIR | 0755U)
                                                              : (S_IFREG | 0644U);
    // A ZIP keeps the Unix mode in the upper 16 bits of the external attributes: a regular file's
    // 0100644 is 0x81A4 and is stored as 0x81A40000. The type bits are what mark a member as a
    // symlink, with its target as content.
    zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, mode << 16U);
  }
  // libzip writes the archive here, so errors in reading or compressing members surface only now.
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path.string());
}

void write_encrypted_zip(const fs::path& path, const std::string& name, const std::string& content,
                         const std::string& password) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  // The index is tested first, so a negative one is never cast and passed on.
  if (index < 0 || zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                           password.c_str()) != 0) {
    throw std::runtime_error("cannot encrypt " + name);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path.string());
}

void write_archive(const fs::path& path, ArchiveFormat format, const std::vector<Member>& members) {
  // libarchive converts names through the thread's locale: make it UTF-8 while writing.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  locale_t previous = uselocale(utf8);
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Tar) {
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_7zip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot create " + path.string());
  }
  for (const auto& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, member.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (member.kind) {
      case Member::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be set before the header is written, since libarchive takes no more data
        // for an entry than its header declares.
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
        break;
      case Member::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Member::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, member.content.c_str());
        break;
      case Member::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, member.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Links carry their target in the header and folders have no body, so only files with content
    // write data.
    if (member.kind == Member::File && !member.content.empty()) {
      archive_write_data(a, member.content.data(), member.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // The old locale goes back first, because one still in use must not be freed.
  uselocale(previous);
  freelocale(utf8);
}

// Changes the first match in the whole file, so `content` should be distinctive and not empty: an
// empty string matches at 0 and would alter the archive's first byte.
void corrupt_stored_content(const fs::path& archive, const std::string& content) {
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = bytes.find(content);
  if (at == std::string::npos) throw std::runtime_error("content not stored as is");
  // Flipping one bit, as from 'a' (0x61) to 'A' (0x41), keeps the length, so the offsets in the
  // archive still hold.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

void write_fake_tools(const fs::path& folder, const std::vector<std::string>& names,
                      const fs::path& log, int status) {
  for (const auto& name : names) write_fake_tool(folder, name, log, status);
}

void write_fake_tool(const fs::path& folder, const std::string& name, const fs::path& log,
                     int status, const std::string& action) {
  fs::create_directories(folder);
  const fs::path tool = folder / name;
  // printf repeats its format for each argument, so a call with x and book logs the name, x, book
  // and -- on four lines. The log path stands in single quotes and must not contain one. An
  // `action` that exits by itself overrides `status`.
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "printf '%s\\n' \"" << name << "\" \"$@\" -- >> '" << log.string() << "'\n"
                      << action << "\nexit " << status << "\n";
  fs::permissions(tool, fs::perms::owner_all);
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. The flag
// tells an unset PATH from an empty one, so the destructor can restore either.
ScopedPath::ScopedPath(const std::string& path) {
  const char* old = std::getenv("PATH");
  had_path_ = old != nullptr;
  if (had_path_) saved_ = old;
  ::setenv("PATH", path.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (had_path_) {
    ::setenv("PATH", saved_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace pagelark::testing
