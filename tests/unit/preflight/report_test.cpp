#include "preflight/report.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "preflight/publish.hpp"

namespace pagelark {
namespace {

TEST(PreflightReport, KeepsOneCopyOfEachIssueAndSummarises) {
  PreflightReport report("book");
  EXPECT_EQ(report.summary(), "Safety scan passed; 0 page(s), 0 image(s) checked.");
  report.add("info", "TEXT_EPUB", "Text only.", "book.epub");
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(report.summary(), "Safety scan passed; 0 page(s), 0 image(s) checked.");
  report.add("warning", "BLANK_IMAGE", "A page image appears blank (nearly uniform).", "p.png");
  report.add("warning", "BLANK_IMAGE", "A page image appears blank (nearly uniform).", "p.png");
  report.pages_checked = 3;
  report.images_checked = 2;
  EXPECT_EQ(report.issues.size(), 2U);
  EXPECT_EQ(report.summary(),
            "Safety scan passed with 1 possible issue(s); 3 page(s), 2 image(s) checked.");
  report.add("error", "EMPTY_IMAGE", "A page image is empty.", "page.png");
  report.add("error", "EMPTY_IMAGE", "A page image is empty.");
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.errors().size(), 2U);
  EXPECT_EQ(report.warnings().size(), 1U);
  EXPECT_EQ(report.summary(),
            "Safety scan found 2 blocking and 1 possible issue(s); 3 page(s), 2 image(s) checked.");
  EXPECT_EQ(report.issues[2].display(), "ERROR: A page image is empty. (page.png)");
  EXPECT_EQ(report.issues[3].display(), "ERROR: A page image is empty.");
}

TEST(PreflightReport, FormattedListsTwelveAndCountsTheRest) {
  PreflightReport report;
  for (int i = 0; i < 13; ++i) report.add("warning", "X", "Issue " + std::to_string(i) + ".");
  const std::string text = report.formatted();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_TRUE(text.starts_with("WARNING: Issue 0.\n"));
  EXPECT_TRUE(text.ends_with("WARNING: Issue 11.\n\u2026and 1 more issue(s)."));
  EXPECT_EQ(report.formatted(13).find("more issue"), std::string::npos);
  EXPECT_EQ(PreflightReport().formatted(), "");
}

class RecordingSink : public ProgressSink {
 public:
  void progressBarTick(const std::string&) override {}
  void addMessage(const std::string& text, const std::string& kind, bool) override {
    messages.emplace_back(kind, text);
  }
  [[nodiscard]] bool conversionAlive() const override { return true; }
  std::vector<std::pair<std::string, std::string>> messages;
};

TEST(PublishPreflightReport, ErrorsStopTheConversionWithTheListing) {
  PreflightReport report;
  for (int i = 0; i < 10; ++i) report.add("warning", "W", "<Odd> page " + std::to_string(i));
  report.add("error", "EMPTY_IMAGE", "A page image is empty.", "p.png");
  RecordingSink sink;
  ConversionContext context;
  context.qtgui = &sink;
  try {
    publish_preflight_report(report, "Source EPUB", context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_EQ(std::string(failure.what()),
              "Source EPUB failed the blank-page safety scan:\n" + report.formatted());
  }
  ASSERT_EQ(sink.messages.size(), 9U);  // the summary and the first 8 issues
  EXPECT_EQ(sink.messages[0].first, "error");
  EXPECT_EQ(sink.messages[0].second, "Source EPUB: " + report.summary());
  EXPECT_EQ(sink.messages[1],
            std::make_pair(std::string("warning"), std::string("WARNING: &lt;Odd&gt; page 0")));

  PreflightReport clean;
  RecordingSink quiet;
  context.qtgui = &quiet;
  publish_preflight_report(clean, "Pages", context);
  ASSERT_EQ(quiet.messages.size(), 1U);
  EXPECT_EQ(quiet.messages[0].first, "info");
}

}  // namespace
}  // namespace pagelark
