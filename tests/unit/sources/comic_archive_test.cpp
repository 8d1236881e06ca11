#include "sources/comic_archive.hpp"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/errors.hpp"
#include "core/subprocess.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFormat;
using ::testing::ElementsAre;
using testing::files_below;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Member;
using ::testing::Not;
using testing::ScopedPath;
using ::testing::StartsWith;
using testing::TempDir;

const std::string INSTALL_MESSAGE =
    "The archive could not be opened. Install 7-Zip from https://www.7-zip.org/download.html "
    "and try again.";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `action`, which must fail, and returns the failure.
template <typename Action>
Failure failure_of(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return general_failure("none");
}

// A folder layout per test: the archive's folder, the extraction target and a folder of fake
// tools, all inside one temporary folder so that a stray write shows up as an extra file.
struct Layout {
  TempDir temp;
  fs::path source = temp.path() / "source";
  fs::path target = temp.path() / "target";
  fs::path tools = temp.path() / "tools";
  fs::path log = temp.path() / "tools.log";
  Layout() {
    fs::create_directories(source);
    fs::create_directories(target);
    fs::create_directories(tools);
  }
  [[nodiscard]] std::string tool_log() const { return fs::exists(log) ? read_text(log) : ""; }
};

TEST(ComicArchiveTest, DirectZipReaderAppliesTheSafetyRules) {
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::vector<std::string> expected_files;  // below the target
    bool refused;
  };
  const std::vector<Case> cases = {
      {"parent step first", {{"p1.jpg", "one"}, {"../evil.jpg", "x"}}, {}, true},
      {"parent step inside", {{"a/../../evil.jpg", "x"}}, {}, true},
      {"absolute path", {{"/tmp/evil.jpg", "x"}}, {}, true},
      {"absolute with backslash", {{"\\evil.jpg", "x"}}, {}, true},
      {"symbolic link",
       {{"p1.jpg", "one"}, {"link.jpg", "/etc/passwd", Member::Symlink}},
       {},
       true},
      {"backslash separators",
       {{"ch 1\\p1.jpg", "one"}, {"ch 1\\sub\\p2.jpg", "two"}},
       {"ch 1/p1.jpg", "ch 1/sub/p2.jpg"},
       false},
      {"ignored names",
       {{"p1.jpg", "one"},
        {"__MACOSX/._p1.jpg", "junk"},
        {"THUMBS.DB", "junk"},
        {"sub/thumbs.db", "junk"},
        {"sub/.DS_Store", "junk"},
        {"sub/p2.jpg", "two"}},
       {"p1.jpg", "sub/p2.jpg"},
       false},
      {"ignored symlink is only skipped",
       {{"__MACOSX/link", "/etc", Member::Symlink}, {"p1.jpg", "one"}},
       {"p1.jpg"},
       false},
      {"dot components", {{"./a/./p1.jpg", "one"}}, {"a/p1.jpg"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout;
    const fs::path cbz = layout.source / "book.cbz";
    testing::write_zip(cbz, c.members);
    testing::write_fake_tools(layout.tools, {"7z", "bsdtar", "unrar"}, layout.log, 0);
    ScopedPath path(layout.tools.string());
    ComicArchive archive(cbz.string());
    if (c.refused) {
      const Failure failure = failure_of([&] { archive.extract(layout.target.string()); });
      EXPECT_EQ(failure.kind(), FailureKind::Io);
      EXPECT_THAT(failure.what(), StartsWith(ARCHIVE_REFUSED));
      EXPECT_EQ(layout.tool_log(), "") << "no tool may be tried after a refusal";
    } else {
      EXPECT_EQ(archive.extract(layout.target.string()), layout.target.string());
      EXPECT_EQ(files_below(layout.target), c.expected_files);
      EXPECT_EQ(layout.tool_log(), "");
    }
    // Nothing may land outside the target, whatever happened.
    EXPECT_FALSE(fs::exists(layout.temp.path() / "evil.jpg"));
    EXPECT_FALSE(fs::exists(layout.source / "evil.jpg"));
  }
}

TEST(ComicArchiveTest, RefusalsLeadWithTheirReason) {
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"parent step", {{"../evil.jpg", "x"}}, "the member ../evil.jpg would land outside"},
      {"absolute", {{"/tmp/evil.jpg", "x"}}, "the member /tmp/evil.jpg has an absolute path"},
      {"link", {{"p.jpg", "/etc/passwd", Member::Symlink}}, "the member p.jpg is a link"},
      {"name too long to create",
       {{"ch/" + std::string(300, 'a') + ".jpg", "x"}},
       "the member " + std::string(40, 'a') + "… has a name of 304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout;
    const fs::path cbz = layout.source / "book.cbz";
    testing::write_zip(cbz, c.members);
    const Failure failure =
        failure_of([&] { ComicArchive(cbz.string()).extract(layout.target.string()); });
    EXPECT_THAT(failure.what(), StartsWith(std::string(ARCHIVE_REFUSED) + c.reason));
  }
}

TEST(ComicArchiveTest, EncryptedArchivesAreRefusedAsEncrypted) {
  Layout layout;
  const fs::path cbz = layout.source / "secret.cbz";
  testing::write_encrypted_zip(cbz, "p1.jpg", "page", "password");
  testing::write_fake_tools(layout.tools, {"7z", "bsdtar", "unrar"}, layout.log, 2);
  ScopedPath path(layout.tools.string());
  const Failure failure =
      failure_of([&] { ComicArchive(cbz.string()).extract(layout.target.string()); });
  EXPECT_THAT(failure.what(), StartsWith(std::string(ARCHIVE_REFUSED) + "it is encrypted"));
  EXPECT_EQ(layout.tool_log(), "");
}

// A file that is an mtree list (naming a file of this machine) followed by a ZIP with a bad
// CRC: the in-process readers give up and the outside tools are tried.
TEST(ComicArchiveTest, TreesTheOutsideToolsWriteAreCheckedAndTarNeverReadsMtree) {
  const auto write_source = [](const fs::path& file) {
    const fs::path zip = file.parent_path() / "inner.zip";
    testing::write_zip(zip, {{"p1.jpg", "FIRST PAGE"}});
    testing::corrupt_stored_content(zip, "FIRST PAGE");
    std::ofstream out(file, std::ios::binary);
    out << "#mtree\nComicInfo.xml type=link link=/etc/hostname\n" << read_text(zip);
    fs::remove(zip);
  };
  const std::string make_link =
      "for a; do case $a in -o*) t=${a#-o};; esac; done\n/bin/ln -s /etc/hostname "
      "\"$t/ComicInfo.xml\"";
  {
    SCOPED_TRACE("7-Zip makes a link and gives up");
    Layout layout;
    const fs::path cbt = layout.source / "book.cbt";
    write_source(cbt);
    testing::write_fake_tool(layout.tools, "7z", layout.log, 2, make_link);
    testing::write_fake_tools(layout.tools, {"bsdtar", "unrar"}, layout.log, 0);
    ScopedPath path(layout.tools.string());
    const Failure failure =
        failure_of([&] { ComicArchive(cbt.string()).extract(layout.target.string()); });
    EXPECT_STREQ(failure.what(),
                 (std::string(ARCHIVE_REFUSED) + "the member ComicInfo.xml is a link.").c_str());
    EXPECT_FALSE(fs::exists(fs::symlink_status(layout.target / "ComicInfo.xml")));
    EXPECT_THAT(layout.tool_log(), Not(HasSubstr("bsdtar"))) << "nothing runs after a refusal";
  }
  {
    SCOPED_TRACE("7-Zip gives up cleanly");
    Layout layout;
    const fs::path cbt = layout.source / "book.cbt";
    write_source(cbt);
    testing::write_fake_tools(layout.tools, {"7z", "bsdtar"}, layout.log, 2);
    testing::write_fake_tools(layout.tools, {"unrar"}, layout.log, 0);
    ScopedPath path(layout.tools.string());
    ComicArchive(cbt.string()).extract(layout.target.string());
    const std::string log = layout.tool_log();
    EXPECT_THAT(log, HasSubstr("7z\n"));
    EXPECT_THAT(log, Not(HasSubstr("bsdtar"))) << "bsdtar would follow the mtree list";
    EXPECT_THAT(log, HasSubstr("unrar\n"));
  }
}

TEST(ComicArchiveTest, ArchiveBombsAreRefusedBeforeAnythingIsWritten) {
  Layout layout;
  const fs::path cbz = layout.source / "bomb.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "page"}, {"zeros.bmp", std::string(4096, '\0')}}, true);
  // Make the central directory declare 2 GiB for the second member, as a bomb's does.
  std::string bytes = read_text(cbz);
  const auto central = bytes.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes.replace(central + 24, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  std::ofstream(cbz, std::ios::binary | std::ios::trunc) << bytes;
  testing::write_fake_tools(layout.tools, {"7z", "bsdtar", "unrar"}, layout.log, 0);
  ScopedPath path(layout.tools.string());

  const Failure failure =
      failure_of([&] { ComicArchive(cbz.string()).extract(layout.target.string()); });
  EXPECT_THAT(failure.what(), StartsWith(std::string(ARCHIVE_REFUSED) + "it declares 2048 MB"));
  EXPECT_THAT(failure.what(), HasSubstr("archive bomb"));
  EXPECT_THAT(files_below(layout.target), IsEmpty());
  EXPECT_EQ(layout.tool_log(), "");
}

TEST(ComicArchiveTest, AnOutsideToolWritingABombIsStoppedWhileItRuns) {
  Layout layout;
  const fs::path cbz = layout.source / "damaged.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "FIRST PAGE CONTENT"}});
  testing::corrupt_stored_content(cbz, "FIRST PAGE CONTENT");
  const fs::path pid_file = layout.temp.path() / "tool.pid";
  // 7-Zip "unpacks" 3 GiB (a sparse file, cheap to make) and would then run for a minute.
  testing::write_fake_tool(layout.tools, "7z", layout.log, 0,
                           "for a; do case $a in -o*) t=${a#-o};; esac; done\n"
                           "echo $$ > '" +
                               pid_file.string() +
                               "'\n/usr/bin/truncate -s 3G \"$t/zeros.bmp\"\nexec /bin/sleep 60");
  testing::write_fake_tools(layout.tools, {"bsdtar", "unrar"}, layout.log, 0);
  ScopedPath path(layout.tools.string());

  const Failure failure =
      failure_of([&] { ComicArchive(cbz.string()).extract(layout.target.string()); });
  EXPECT_THAT(failure.what(), StartsWith(std::string(ARCHIVE_REFUSED) + "it unpacks to more than"));
  EXPECT_THAT(failure.what(), HasSubstr("archive bomb"));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1) << "the tool is stopped, not left running";
  EXPECT_THAT(layout.tool_log(), Not(HasSubstr("bsdtar"))) << "nothing runs after a refusal";
}

TEST(ComicArchiveTest, DirectZipReaderWritesMembersByteForByte) {
  Layout layout;
  std::string binary(70000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const fs::path zip = layout.source / "Book.ZIP";
  testing::write_zip(zip, {{"empty/", "", Member::Folder}, {"pages/p1.png", binary}}, true);
  ComicArchive(zip.string()).extract(layout.target.string());
  EXPECT_TRUE(fs::is_directory(layout.target / "empty"));
  EXPECT_EQ(read_text(layout.target / "pages/p1.png"), binary);
}

TEST(ComicArchiveTest, InProcessReaderHandlesTarAnd7zWithTheSameRules) {
  struct Case {
    std::string label;
    std::string file_name;
    ArchiveFormat format;
    std::vector<Member> members;
    std::vector<std::string> expected_files;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"tar pages",
       "book.cbt",
       ArchiveFormat::Tar,
       {{"ch1/", "", Member::Folder}, {"ch1/p1.jpg", "one"}, {"Thumbs.db", "junk"}},
       {"ch1/p1.jpg"},
       false},
      {"7z pages with umlauts",
       "book.cb7",
       ArchiveFormat::SevenZip,
       {{"Kapitel ä/p1.jpg", "one"}, {"__MACOSX/p1.jpg", "junk"}},
       {"Kapitel ä/p1.jpg"},
       false},
      {"tar parent step", "book.cbt", ArchiveFormat::Tar, {{"../evil.jpg", "x"}}, {}, true},
      {"tar absolute", "book.tar", ArchiveFormat::Tar, {{"/tmp/evil.jpg", "x"}}, {}, true},
      {"tar symlink",
       "book.cbt",
       ArchiveFormat::Tar,
       {{"p1.jpg", "one"}, {"link", "/etc/passwd", Member::Symlink}},
       {},
       true},
      {"tar hard link",
       "book.cbt",
       ArchiveFormat::Tar,
       {{"p1.jpg", "one"}, {"p2.jpg", "p1.jpg", Member::Hardlink}},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout;
    const fs::path file = layout.source / c.file_name;
    testing::write_archive(file, c.format, c.members);
    // No tool on the search path: everything here must work in-process.
    ScopedPath path(layout.tools.string());
    ComicArchive archive(file.string());
    if (c.refused) {
      const Failure failure = failure_of([&] { archive.extract(layout.target.string()); });
      EXPECT_THAT(failure.what(), StartsWith(ARCHIVE_REFUSED));
      EXPECT_THAT(files_below(layout.target), IsEmpty()) << "refused before anything is written";
    } else {
      archive.extract(layout.target.string());
      EXPECT_EQ(files_below(layout.target), c.expected_files);
    }
    EXPECT_FALSE(fs::exists(layout.temp.path() / "evil.jpg"));
  }
}

TEST(ComicArchiveTest, DamagedZipMemberFallsBackToTheToolsIn7zBsdtarUnrarOrder) {
  Layout layout;
  const fs::path cbz = layout.source / "-damaged.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "FIRST PAGE CONTENT"}, {"p2.jpg", "SECOND PAGE CONTENT"}});
  testing::corrupt_stored_content(cbz, "SECOND PAGE CONTENT");
  testing::write_fake_tools(layout.tools, {"7z", "bsdtar", "unrar"}, layout.log, 2);
  ScopedPath path(layout.tools.string());

  const Failure failure =
      failure_of([&] { ComicArchive(cbz.string()).extract(layout.target.string()); });
  EXPECT_EQ(failure.kind(), FailureKind::Io);
  EXPECT_STREQ(failure.what(), EXTRACTION_ERROR);
  EXPECT_THAT(failure.trace(), HasSubstr("CRC check failed for p2.jpg"));
  EXPECT_THAT(files_below(layout.target), IsEmpty()) << "nothing written before the CRC check";
  // The archive's name starts with '-', so it is passed as "./-damaged.cbz" to stay an operand.
  const std::string target = layout.target.string();
  EXPECT_EQ(layout.tool_log(),
            "7z\nx\n-y\n-xr!__MACOSX\n-xr!.DS_Store\n-xr!thumbs.db\n-xr!Thumbs.db\n-o" + target +
                "\n./-damaged.cbz\n--\n"
                "bsdtar\n--exclude\n__MACOSX\n--exclude\n.DS_Store\n--exclude\nthumbs.db\n"
                "--exclude\nThumbs.db\n-xf\n./-damaged.cbz\n-C\n" +
                target +
                "\n--\n"
                "unrar\nx\n-y\n-x__MACOSX\n-x.DS_Store\n-xthumbs.db\n-xThumbs.db\n"
                "./-damaged.cbz\n" +
                target + "\n--\n");
}

TEST(ComicArchiveTest, EverySystemTriesItsOwnToolsInItsOwnOrder) {
  struct Case {
    ToolPlatform platform;
    std::vector<std::string> tools;
    std::string expected_log;  // with TARGET for the target folder
  };
  const std::vector<Case> cases = {
      {ToolPlatform::Windows,
       {"7z", "tar"},
       "7z\nx\n-y\n-xr!__MACOSX\n-xr!.DS_Store\n-xr!thumbs.db\n-xr!Thumbs.db\n-oTARGET\n"
       "book.cbr\n--\ntar\n--exclude\n__MACOSX\n--exclude\n.DS_Store\n--exclude\nthumbs.db\n"
       "--exclude\nThumbs.db\n-xf\nbook.cbr\n-C\nTARGET\n--\n"},
      {ToolPlatform::MacOS,
       {"unar", "7zz", "tar"},
       "unar\nbook.cbr\n-D\n-f\n-o\nTARGET\n--\n7zz\nx\n-y\n-xr!__MACOSX\n-xr!.DS_Store\n"
       "-xr!thumbs.db\n-xr!Thumbs.db\n-oTARGET\nbook.cbr\n--\ntar\n--exclude\n__MACOSX\n"
       "--exclude\n.DS_Store\n--exclude\nthumbs.db\n--exclude\nThumbs.db\n-xf\nbook.cbr\n-C\n"
       "TARGET\n--\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tools.front());
    Layout layout;
    const fs::path cbr = layout.source / "book.cbr";
    std::ofstream(cbr) << "not an archive at all";
    testing::write_fake_tools(layout.tools, c.tools, layout.log, 1);
    ScopedPath path(layout.tools.string());
    ComicArchive archive(cbr.string(), archive_toolset(c.platform));
    const Failure failure = failure_of([&] { archive.extract(layout.target.string()); });
    EXPECT_STREQ(failure.what(), EXTRACTION_ERROR);
    std::string expected = c.expected_log;
    for (auto at = expected.find("TARGET"); at != std::string::npos; at = expected.find("TARGET")) {
      expected.replace(at, 6, layout.target.string());
    }
    EXPECT_EQ(layout.tool_log(), expected);
  }
}

TEST(ComicArchiveTest, UnreadableArchiveMessagesDependOnWhichToolsExist) {
  struct Case {
    std::string label;
    std::vector<std::string> tools;  // present, each failing
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no tool at all", {}, 1, INSTALL_MESSAGE},
      {"all three fail", {"7z", "bsdtar", "unrar"}, 1, EXTRACTION_ERROR},
      {"one missing, the others fail", {"7z", "bsdtar"}, 1, INSTALL_MESSAGE},
      {"a tool succeeds", {"7z", "bsdtar", "unrar"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout;
    const fs::path cbr = layout.source / "broken.cbr";
    std::ofstream(cbr) << "not an archive at all";
    testing::write_fake_tools(layout.tools, c.tools, layout.log, c.status);
    ScopedPath path(layout.tools.string());
    ComicArchive archive(cbr.string());
    if (c.message.empty()) {
      EXPECT_NO_THROW(archive.extract(layout.target.string()));
      EXPECT_EQ(layout.tool_log().substr(0, 3), "7z\n") << "7-Zip comes first and is enough";
    } else {
      const Failure failure = failure_of([&] { archive.extract(layout.target.string()); });
      EXPECT_EQ(failure.kind(), FailureKind::Io);
      EXPECT_EQ(failure.what(), c.message);
    }
  }
}

TEST(ComicArchiveTest, RefusesWhatIsNotAnArchiveJob) {
  Layout layout;
  EXPECT_STREQ(failure_of([&] { ComicArchive((layout.source / "none.cbz").string()); }).what(),
               "File not found.");
  EXPECT_STREQ(failure_of([&] { ComicArchive(layout.source.string()); }).what(), "File not found.");

  const fs::path page = layout.source / "page.JPG";
  std::ofstream(page) << "jpeg";
  const Failure image = failure_of([&] { ComicArchive(page.string()).extract(layout.target); });
  EXPECT_EQ(image.kind(), FailureKind::UserWarning);
  EXPECT_STREQ(image.what(),
               "Put the page images into a folder, then drop that folder into the Pagelark.");

  const fs::path cbz = layout.source / "book.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "one"}});
  const Failure target = failure_of(
      [&] { ComicArchive(cbz.string()).extract((layout.temp.path() / "missing").string()); });
  EXPECT_EQ(target.kind(), FailureKind::Io);
  EXPECT_STREQ(target.what(), "Target directory doesn't exist.");
}

TEST(ComicArchiveTest, TypeComesFromTheListingToolOrFromLibarchive) {
  Layout layout;
  const fs::path cbz = layout.source / "book.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "one"}});
  const fs::path cb7 = layout.source / "book.cb7";
  testing::write_archive(cb7, ArchiveFormat::SevenZip, {{"p1.jpg", "one"}});
  {
    // A listing tool that names the type wins, trimmed and upper-cased.
    const fs::path fake = layout.tools / "7z";
    std::ofstream(fake) << "#!/bin/sh\necho 'Path = x'\necho 'Type = Rar5   '\n"
                           "echo 'Type = zip'\nexit 0\n";
    fs::permissions(fake, fs::perms::owner_all);
    ScopedPath path(layout.tools.string());
    EXPECT_EQ(ComicArchive(cbz.string()).type(), "RAR5");
  }
  {
    testing::write_fake_tools(layout.tools, {"7z", "unrar"}, layout.log, 2);
    ScopedPath path(layout.tools.string());
    EXPECT_EQ(ComicArchive(cbz.string()).type(), "ZIP");
    EXPECT_EQ(ComicArchive(cb7.string()).type(), "7Z");
    EXPECT_THAT(layout.tool_log(), HasSubstr("7z\nl\n-y\n-px\nbook.cbz\n--\nunrar\nl\n-y\n-px\n"));

    const fs::path junk = layout.source / "junk.cbr";
    std::ofstream(junk) << "junk";
    const Failure failure = failure_of([&] { (void)ComicArchive(junk.string()).type(); });
    EXPECT_EQ(failure.kind(), FailureKind::Io);
    EXPECT_STREQ(failure.what(), EXTRACTION_ERROR);
  }
}

TEST(ComicArchiveTest, AddFileAndExtractMetadataThroughSevenZip) {
  if (!find_program("7z")) GTEST_SKIP() << "7z (Debian package p7zip-full) is not installed";
  Layout layout;
  const fs::path cbz = layout.source / "book.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "one"}, {"sub/ComicInfo.xml", "<ComicInfo/>"}});
  ComicArchive archive(cbz.string());
  EXPECT_EQ(archive.extractMetadata(), std::nullopt) << "only the top-level file counts";

  const fs::path xml =
      layout.temp.write("TAV-x/ComicInfo.xml", "<ComicInfo><Series>S</Series></ComicInfo>");
  archive.addFile(xml.string());
  EXPECT_EQ(archive.extractMetadata(), "<ComicInfo><Series>S</Series></ComicInfo>");
  // Replacing keeps one entry of that name.
  std::ofstream(xml, std::ios::trunc) << "not xml <";
  archive.addFile(xml.string());
  EXPECT_EQ(archive.extractMetadata(), std::nullopt);
  archive.extract(layout.target.string());
  EXPECT_EQ(files_below(layout.target),
            (std::vector<std::string>{"ComicInfo.xml", "p1.jpg", "sub/ComicInfo.xml"}));

  const Failure missing = failure_of([&] { archive.addFile("no-such-file.xml"); });
  EXPECT_EQ(missing.kind(), FailureKind::Io);
  EXPECT_STREQ(missing.what(), "Failed to add the file.");
}

TEST(ComicArchiveTest, ExtractMetadataWithoutToolsReadsInProcess) {
  Layout layout;
  const fs::path cb7 = layout.source / "book.cb7";
  testing::write_archive(cb7, ArchiveFormat::SevenZip,
                         {{"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>"}});
  const fs::path junk = layout.source / "junk.cbz";
  std::ofstream(junk) << "junk";
  ScopedPath path(layout.tools.string());
  EXPECT_EQ(ComicArchive(cb7.string()).extractMetadata(),
            "<ComicInfo><Title>T</Title></ComicInfo>");
  const Failure failure = failure_of([&] { (void)ComicArchive(junk.string()).extractMetadata(); });
  EXPECT_STREQ(failure.what(), EXTRACTION_ERROR);
}

TEST(ComicArchiveTest, ToolOrdersPerSystemAreOneTable) {
  const auto& windows = archive_toolset(ToolPlatform::Windows);
  const auto& macos = archive_toolset(ToolPlatform::MacOS);
  const auto& linux_tools = archive_toolset(ToolPlatform::Linux);
  using T = ArchiveTool;
  EXPECT_THAT(windows.extract_order, ElementsAre(T::SevenZip, T::Tar));
  EXPECT_THAT(macos.extract_order, ElementsAre(T::Unar, T::SevenZip, T::Tar));
  EXPECT_THAT(linux_tools.extract_order, ElementsAre(T::SevenZip, T::Tar, T::Unrar));
  EXPECT_THAT(linux_tools.type_listers, ElementsAre(T::SevenZip, T::Unrar));
  EXPECT_EQ(macos.sevenzip, "7zz");
  EXPECT_EQ(linux_tools.tar, "bsdtar");
  EXPECT_EQ(SEVENZIP, "7z");
  EXPECT_EQ(TAR, "bsdtar");
  // Computed once: the same list object every time.
  EXPECT_EQ(&available_archive_tools(), &available_archive_tools());
  // One tool asked for alone answers as the list does.
  const auto& tools = available_archive_tools();
  for (const std::string& tool : {TAR, SEVENZIP, std::string("unar"), std::string("unrar")}) {
    EXPECT_EQ(archive_tool_available(tool),
              std::find(tools.begin(), tools.end(), tool) != tools.end())
        << tool;
  }
  EXPECT_FALSE(archive_tool_available("pagelark-no-such-archive-tool"));
}

}  // namespace
}  // namespace pagelark
