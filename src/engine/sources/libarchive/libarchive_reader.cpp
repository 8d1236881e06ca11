// In-process reading of every other archive kind with libarchive, so that CBR, CB7 and CBT
// sources open without any outside tool. Built into a module of its own with libarchive and the
// libraries it brings (compressions, XML, crypto), which the engine loads on first use.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <array>
#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/archive_readers.hpp"
#include "sources/comic_archive.hpp"

namespace pagelark::archive_detail {

namespace fs = std::filesystem;

namespace {

// libarchive converts entry names through the current locale and yields no name at all for
// non-ASCII entries under the "C" locale. Switch this thread (only) to UTF-8 while reading.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
  ~Utf8ThreadLocale() {
    if (locale_ != nullptr) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// Opens `path` for every archive format we accept. "raw" is left out (it would accept any
// file), and so is "mtree", whose entries can name files on this machine to copy from.
Reader open_reader(const fs::path& path, std::string& error) {
  Reader reader(archive_read_new());
  archive* a = reader.get();
  archive_read_support_filter_all(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_ar(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_empty(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_xar(a);
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    const char* text = archive_error_string(a);
    error = text != nullptr ? text : "cannot open";
    return nullptr;
  }
  return reader;
}

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

const char* entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  return name != nullptr ? name : archive_entry_pathname(entry);
}

bool is_link(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr ||
         archive_entry_symlink(entry) != nullptr;
}

bool header_ok(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

}  // namespace

namespace loaded {

ReadResult extract_libarchive(const fs::path& archive_path, const fs::path& targetdir) {
  const Utf8ThreadLocale utf8;
  const fs::path root = fs::canonical(fs::absolute(targetdir));
  std::string error;

  ExtractionBudget budget(archive_path, root);
  // First pass: names, links and declared sizes only, so that a hostile archive is refused
  // before anything of it is written.
  {
    std::uint64_t declared = 0;
    Reader reader = open_reader(archive_path, error);
    if (!reader) return {false, error};
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (header_ok(status = archive_read_next_header(reader.get(), &entry))) {
      const char* name = entry_name(entry);
      if (name == nullptr) return {false, "entry name not readable"};
      if (!safe_destination(root, name)) continue;
      if (is_link(entry)) refuse_archive(std::string("the member ") + name + " is a link");
      if (archive_entry_is_encrypted(entry) != 0) refuse_archive(ENCRYPTED_REASON);
      if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
        declared = saturating_add(declared, static_cast<std::uint64_t>(archive_entry_size(entry)));
      }
    }
    if (status != ARCHIVE_EOF) {
      // Some formats (RAR5 with encrypted headers) only say so in their error.
      if (archive_read_has_encrypted_entries(reader.get()) > 0 ||
          contains(error_text(reader.get()), "ncryption")) {
        refuse_archive(ENCRYPTED_REASON);
      }
      return {false, error_text(reader.get())};
    }
    budget.check_declared(declared);
  }

  Reader reader = open_reader(archive_path, error);
  if (!reader) return {false, error};
  // Files of a read that fails half-way (a damaged or encrypted member) are taken back, so that
  // the outside tools start from the folder as it was.
  std::vector<fs::path> written;
  const auto give_up = [&](std::string reason) {
    std::error_code ec;
    for (const auto& file : written) fs::remove(file, ec);
    return ReadResult{false, std::move(reason)};
  };
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  std::array<char, 65536> buffer{};
  while (header_ok(status = archive_read_next_header(reader.get(), &entry))) {
    const char* name = entry_name(entry);
    if (name == nullptr) return give_up("entry name not readable");
    const auto destination = safe_destination(root, name);
    if (!destination) continue;
    if (is_link(entry)) refuse_archive(std::string("the member ") + name + " is a link");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(*destination, ec);
      if (ec) throw io_failure(EXTRACTION_ERROR, "cannot create " + destination->string());
      continue;
    }
    if (type != AE_IFREG && type != 0) continue;  // devices, fifos, sockets: nothing to keep
    std::error_code exists_error;
    if (!fs::exists(*destination, exists_error)) written.push_back(*destination);
    MemberFile out(*destination, budget);
    while (true) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (n < 0) return give_up(std::string(name) + ": " + error_text(reader.get()));
      if (n == 0) break;
      out.write(buffer.data(), static_cast<std::size_t>(n));
    }
    out.close();
  }
  if (status != ARCHIVE_EOF) return give_up(error_text(reader.get()));
  return {true, {}};
}

bool is_refused_format(const fs::path& archive_path) {
  const Utf8ThreadLocale utf8;
  // Asked with mtree alone: whether another format would win the bidding, or the list parse to
  // its end, depends on the rest of the file, and a tool may judge differently.
  Reader reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_mtree(reader.get());
  // Opening succeeds once the mtree bidder claims the file, however the rest of it reads.
  return archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) == ARCHIVE_OK;
}

std::optional<std::string> libarchive_type(const fs::path& archive_path) {
  const Utf8ThreadLocale utf8;
  std::string error;
  Reader reader = open_reader(archive_path, error);
  if (!reader) return std::nullopt;
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader.get(), &entry);
  if (!header_ok(status) && status != ARCHIVE_EOF) return std::nullopt;
  switch (archive_filter_code(reader.get(), 0)) {
    case ARCHIVE_FILTER_GZIP: return "GZIP";
    case ARCHIVE_FILTER_BZIP2: return "BZIP2";
    case ARCHIVE_FILTER_XZ: return "XZ";
    case ARCHIVE_FILTER_LZMA: return "LZMA";
    case ARCHIVE_FILTER_ZSTD: return "ZSTD";
    case ARCHIVE_FILTER_COMPRESS: return "Z";
    default: break;
  }
  switch (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: return "ZIP";
    case ARCHIVE_FORMAT_RAR: return "RAR";
    case ARCHIVE_FORMAT_RAR_V5: return "RAR5";
    case ARCHIVE_FORMAT_7ZIP: return "7Z";
    case ARCHIVE_FORMAT_TAR: return "TAR";
    case ARCHIVE_FORMAT_CPIO: return "CPIO";
    case ARCHIVE_FORMAT_ISO9660: return "ISO";
    case ARCHIVE_FORMAT_CAB: return "CAB";
    case ARCHIVE_FORMAT_LHA: return "LZH";
    case ARCHIVE_FORMAT_AR: return "AR";
    case ARCHIVE_FORMAT_XAR: return "XAR";
    default: return std::nullopt;
  }
}

EntryRead libarchive_read_entry(const fs::path& archive_path, std::string_view name) {
  // A ComicInfo.xml is a few kilobytes; anything far larger is not one worth holding in memory.
  constexpr std::size_t MAX_ENTRY_SIZE = 64U << 20U;
  const Utf8ThreadLocale utf8;
  std::string error;
  Reader reader = open_reader(archive_path, error);
  if (!reader) return {};
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while (header_ok(status = archive_read_next_header(reader.get(), &entry))) {
    const char* entry_path = entry_name(entry);
    if (entry_path == nullptr) continue;
    std::string_view path = entry_path;
    if (path.substr(0, 2) == "./") path.remove_prefix(2);
    if (path != name || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string content;
    std::array<char, 65536> buffer{};
    while (true) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (n < 0) return {};
      if (n == 0) break;
      content.append(buffer.data(), static_cast<std::size_t>(n));
      if (content.size() > MAX_ENTRY_SIZE) return {true, std::nullopt};
    }
    return {true, std::move(content)};
  }
  if (status != ARCHIVE_EOF) return {};
  return {true, std::nullopt};
}

}  // namespace loaded

}  // namespace pagelark::archive_detail
