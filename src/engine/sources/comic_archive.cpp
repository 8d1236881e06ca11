/*
 * Extracts comic archives, tells their type, adds files to them and reads their ComicInfo.xml.
 * Extraction tries the ZIP reader for ZIP-like extensions, then libarchive, then the command-line
 * tools in the toolset's order. A reader that returns without extracting adds its reason to a
 * trace and the next one is tried, while an exception from an in-process reader ends the
 * extraction. The tools run in the archive's folder, and the tree they leave is checked after each
 * run. Which tools could be started is remembered for the whole process, behind a mutex.
 */
#include "sources/comic_archive.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/image_types.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "sources/archive_readers.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

// Makes 7-Zip and unrar fail on encrypted archives instead of asking for a password.
constexpr const char* DUMMY_PASSWORD_SWITCH = "-px";

std::string to_upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string rstrip(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The type a listing names on its first "Type =" line, or nothing.
std::optional<std::string> type_from_listing(const std::string& listing) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (!contains(line, "Type =")) continue;
    const auto separator = line.find(" = ");
    if (separator == std::string::npos) continue;
    // The strip also takes the carriage return that can end a line of Windows output: "Type =
    // zip\r" becomes "ZIP".
    return to_upper(rstrip(line.substr(separator + 3)));
  }
  return std::nullopt;
}

bool is_well_formed_xml(const std::string& text) {
  pugi::xml_document document;
  // Empty text fails as well, since pugixml reports a missing document element for it.
  return document.load_buffer(text.data(), text.size()).status == pugi::status_ok;
}

}  // namespace

std::string ArchiveToolset::command(ArchiveTool tool) const {
  switch (tool) {
    case ArchiveTool::SevenZip: return sevenzip;
    case ArchiveTool::Tar: return tar;
    case ArchiveTool::Unar: return "unar";
    case ArchiveTool::Unrar: return "unrar";
  }
  return {};
}

const ArchiveToolset& archive_toolset(ToolPlatform platform) {
  using T = ArchiveTool;
  // The three toolsets are function statics, so the returned reference stays valid while the
  // program runs; ComicArchive keeps a pointer to the one it is given.
  static const ArchiveToolset windows_tools{"7z", "tar", {T::SevenZip, T::Tar}, {T::SevenZip}};
  static const ArchiveToolset macos_tools{
      "7zz", "tar", {T::Unar, T::SevenZip, T::Tar}, {T::SevenZip}};
  static const ArchiveToolset linux_tools{
      "7z", "bsdtar", {T::SevenZip, T::Tar, T::Unrar}, {T::SevenZip, T::Unrar}};
  switch (platform) {
    case ToolPlatform::Windows: return windows_tools;
    case ToolPlatform::MacOS: return macos_tools;
    case ToolPlatform::Linux: break;
  }
  return linux_tools;
}

const ArchiveToolset& host_archive_toolset() {
#if defined(_WIN32)
  return archive_toolset(ToolPlatform::Windows);
#elif defined(__APPLE__)
  return archive_toolset(ToolPlatform::MacOS);
#else
  return archive_toolset(ToolPlatform::Linux);
#endif
}

// Filled during static initialisation. The toolsets are built on first call, so they are ready
// here, but another file's static initialiser must not count on these two strings being set.
const std::string SEVENZIP = host_archive_toolset().sevenzip;
const std::string TAR = host_archive_toolset().tar;

namespace {

// What starting each tool has shown so far in this process.
struct ToolKnowledge {
  std::mutex mutex;
  // True when the tool could be started, false when it could not; a name that is absent has not
  // been tried yet.
  std::map<std::string, bool> starts;
};

ToolKnowledge& tool_knowledge() {
  static ToolKnowledge knowledge;
  return knowledge;
}

}  // namespace

std::optional<bool> archive_tool_known(const std::string& tool) {
  ToolKnowledge& knowledge = tool_knowledge();
  const std::lock_guard lock(knowledge.mutex);
  const auto known = knowledge.starts.find(tool);
  if (known == knowledge.starts.end()) return std::nullopt;
  return known->second;
}

void remember_archive_tool(const std::string& tool, bool starts) {
  ToolKnowledge& knowledge = tool_knowledge();
  const std::lock_guard lock(knowledge.mutex);
  // A later finding replaces the earlier one; a plain insert would keep the first.
  knowledge.starts.insert_or_assign(tool, starts);
}

bool archive_tool_available(const std::string& tool) {
  // The lock is released before the tool is started, so two threads may both try the same tool;
  // the result stored last stands.
  if (const std::optional<bool> known = archive_tool_known(tool)) return *known;
  bool starts = false;
  try {
    // The tool is run without arguments, and its exit status does not matter: only a program that
    // was not found, or a Failure, makes it unavailable.
    starts = !subprocess_run({tool}).program_not_found;
  } catch (const Failure&) {
    // A tool that cannot be started for another reason is not available either.
  }
  // A negative result is stored too, so a missing tool is not started again by every call.
  remember_archive_tool(tool, starts);
  return starts;
}

const std::vector<std::string>& available_archive_tools() {
  // The list is fixed by the first call; what remember_archive_tool learns afterwards does not
  // change it.
  static const std::vector<std::string> tools = [] {
    std::vector<std::string> found;
    for (const std::string& tool : {host_archive_toolset().tar, host_archive_toolset().sevenzip,
                                    std::string("unar"), std::string("unrar")}) {
      if (archive_tool_available(tool)) found.push_back(tool);
    }
    return found;
  }();
  return tools;
}

ComicArchive::ComicArchive(std::string path, const ArchiveToolset& toolset)
    : filepath(std::move(path)), toolset_(&toolset) {
  std::error_code ec;
  if (!fs::is_regular_file(filepath, ec)) throw io_failure("File not found.");
  // The tools get the bare file name and run in dirname, so dirname has to be absolute to survive
  // a later change of the working directory.
  const fs::path absolute = fs::absolute(filepath, ec);
  dirname = absolute.parent_path().string();
  basename = absolute.filename().string();
}

std::string ComicArchive::operand(const std::string& argument) {
  // A file called "-x.cbz" would be taken for a switch; as "./-x.cbz" it is read as a file.
  return !argument.empty() && argument.front() == '-' ? "./" + argument : argument;
}

std::vector<std::string> ComicArchive::list_command(ArchiveTool tool) const {
  return {toolset_->command(tool), "l", "-y", DUMMY_PASSWORD_SWITCH, operand(basename)};
}

std::vector<std::string> ComicArchive::extract_command(ArchiveTool tool,
                                                       const std::string& targetdir) const {
  const std::string name = operand(basename);
  switch (tool) {
    case ArchiveTool::Tar:
      return {toolset_->tar, "--exclude", "__MACOSX",  "--exclude", ".DS_Store",
              "--exclude",   "thumbs.db", "--exclude", "Thumbs.db", "-xf",
              name,          "-C",        targetdir};
    case ArchiveTool::SevenZip:
      // "-y" answers 7-Zip's questions, so that it does not wait for input. The target folder must
      // follow "-o" without a space.
      return {toolset_->sevenzip,
              "x",
              "-y",
              "-xr!__MACOSX",
              "-xr!.DS_Store",
              "-xr!thumbs.db",
              "-xr!Thumbs.db",
              "-o" + targetdir,
              name};
    // "-D" stops unar from adding a folder of its own around the files, and "-f" lets it overwrite
    // what an earlier tool left behind.
    case ArchiveTool::Unar: return {"unar", name, "-D", "-f", "-o", targetdir};
    case ArchiveTool::Unrar:
      return {"unrar",       "x",           "-y", "-x__MACOSX", "-x.DS_Store",
              "-xthumbs.db", "-xThumbs.db", name, targetdir};
  }
  return {};
}

const std::string& ComicArchive::type() {
  // The type is looked up once per object, as a lookup may start several processes; the returned
  // reference points into this cache.
  if (type_) return *type_;
  for (const ArchiveTool tool : toolset_->type_listers) {
    const ProcessResult listing = subprocess_run(list_command(tool), {.cwd = dirname});
    // A tool that fails is passed over, as is one whose listing names no type.
    if (!listing.succeeded()) continue;
    if (auto found = type_from_listing(listing.output)) {
      type_ = std::move(found);
      return *type_;
    }
  }
  // Without a listing tool (Debian's 7-Zip may not know RAR, many machines have none), ask
  // libarchive, which names the types the same way.
  if (auto found = archive_detail::libarchive_type(filepath)) {
    type_ = std::move(found);
    return *type_;
  }
  throw io_failure(EXTRACTION_ERROR, "no tool could tell the type of " + filepath);
}

std::string ComicArchive::extract(const std::string& targetdir) {
  std::error_code ec;
  if (!fs::is_directory(targetdir, ec)) throw io_failure("Target directory doesn't exist.");
  const std::string extension = ascii_lower(fs::path(filepath).extension().string());
  if (is_image_extension(extension)) {
    throw user_warning(
        "Put the page images into a folder, then drop that folder into the Pagelark.");
  }
  std::string trace;
  // The extension decides only whether the ZIP reader goes first. A RAR file named .cbz fails
  // there and goes on to libarchive, and a ZIP under another name starts with libarchive.
  if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
    const auto direct = archive_detail::extract_zip(filepath, targetdir);
    if (direct.extracted) return targetdir;
    trace += "ZIP reader: " + direct.reason + "\n";
  }
  const auto in_process = archive_detail::extract_libarchive(filepath, targetdir);
  if (in_process.extracted) return targetdir;
  trace += "libarchive: " + in_process.reason + "\n";
  try {
    // Made absolute because the tools run in the archive's folder, where a relative target would
    // mean another place.
    extract_with_tools(fs::absolute(targetdir).string());
  } catch (Failure& failure) {
    // Adds why the in-process readers gave up to the same exception; the bare throw keeps its
    // original type.
    failure.add_context(rstrip(trace));
    throw;
  }
  return targetdir;
}

bool ComicArchive::tool_may_read(ArchiveTool tool) const {
  // tar reads through libarchive with every format it knows, including the ones we refuse.
  return tool != ArchiveTool::Tar || !archive_detail::is_refused_format(filepath);
}

void ComicArchive::extract_with_tools(const std::string& targetdir) const {
  // What a tool writes is measured while it runs, and the tool stopped once it is too much.
  const archive_detail::ExtractionBudget budget(filepath, targetdir);
  const SubprocessOptions watched{.cwd = dirname, .watch = [&] { budget.check_tree(); }};
  bool tool_missing = false;
  std::string trace;
  for (const ArchiveTool tool : toolset_->extract_order) {
    const auto command = extract_command(tool, targetdir);
    // A tool passed over here is not counted as missing, so it does not lead to the advice to
    // install 7-Zip.
    if (!tool_may_read(tool)) {
      trace += command.front() + ": not used for this kind of file\n";
      continue;
    }
    const ProcessResult run = subprocess_run(command, watched);
    if (run.program_not_found) {
      tool_missing = true;
      trace += command.front() + ": not found\n";
      continue;
    }
    // Whatever the tool made of the archive, the tree must pass our rules before anything uses
    // it, even when the tool gave up half-way.
    archive_detail::check_extracted_tree(targetdir);
    // Measured once more after the exit, for what the tool wrote since the last look while it ran.
    budget.check_tree();
    if (run.returncode == 0) return;
    trace += command.front() + ": exit status " + std::to_string(run.returncode) + "\n";
  }
  // One missing tool is enough for this advice, even when another one ran and failed; the trace
  // tells them apart.
  if (tool_missing) {
    throw io_failure(std::string("The archive could not be opened. Install 7-Zip from ") +
                         SEVENZIP_DOWNLOAD_URL + " and try again.",
                     rstrip(trace));
  }
  throw io_failure(EXTRACTION_ERROR, rstrip(trace));
}

void ComicArchive::addFile(const std::string& sourcefile) {
  const std::string& kind = type();
  // type() returns upper case, so the names compared here and below are in upper case too.
  if (kind == "RAR" || kind == "RAR5") {
    throw general_failure("Writing into RAR archives is not implemented.");
  }
  // 7-Zip updates on a copy beside the archive, which replaces the original only once complete:
  // a failure anywhere (full disk, read-only folder, a killed tool) leaves the user's archive as
  // it was.
  const fs::path original = fs::path(dirname) / basename;
  // The copy lies in the archive's own folder, so the final rename stays on one file system and
  // needs no copying.
  const fs::path partial = partial_path_beside(original);
  std::error_code ec;
  fs::copy_file(original, partial, ec);
  if (ec) throw io_failure("Failed to add the file.", ec.message());
  // The copy's name does not say its type; 7-Zip is told.
  std::vector<std::string> command{toolset_->sevenzip, "a", "-y"};
  if (kind == "ZIP") command.emplace_back("-tzip");
  if (kind == "7Z") command.emplace_back("-t7z");
  if (kind == "TAR") command.emplace_back("-ttar");
  command.push_back(operand(partial.filename().string()));
  // The tool runs in dirname, so a relative sourcefile is looked up there and not in the caller's
  // folder.
  command.push_back(operand(sourcefile));
  const ProcessResult run = subprocess_run(command, {.cwd = dirname});
  // Every nonzero status discards the copy, including 7-Zip's 1, which stands for a warning.
  if (run.returncode != 0 || run.program_not_found) {
    remove_quietly(partial);
    throw io_failure("Failed to add the file.", run.output);
  }
  fs::rename(partial, original, ec);
  if (ec) {
    remove_quietly(partial);
    throw io_failure("Failed to add the file.", ec.message());
  }
}

std::optional<std::string> ComicArchive::extractMetadata() {
  // Read in-process when libarchive knows the archive; 7-Zip only for the rest.
  auto in_process = archive_detail::libarchive_read_entry(filepath, "ComicInfo.xml");
  // Readable without content means there is no top-level ComicInfo.xml. That is a final answer, so
  // 7-Zip is not asked as well.
  if (in_process.readable) {
    if (in_process.content && is_well_formed_xml(*in_process.content)) return in_process.content;
    return std::nullopt;
  }
  // "-so" sends the file's bytes to standard output, so the output of a successful run is the XML
  // itself.
  const ProcessResult run = subprocess_run(
      {toolset_->sevenzip, "x", "-y", "-so", operand(basename), "ComicInfo.xml"}, {.cwd = dirname});
  if (!run.succeeded()) throw io_failure(EXTRACTION_ERROR, run.output);
  // Output that is empty or not XML counts as no metadata, whereas a failed run throws.
  if (!is_well_formed_xml(run.output)) return std::nullopt;
  return run.output;
}

}  // namespace pagelark
