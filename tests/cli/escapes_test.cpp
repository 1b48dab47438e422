// Hostile text in table output: a context name with an escape sequence, a
// carriage return, a line feed and a C1 control (as a log or a CTF comm
// field may carry), and a file name with an escape sequence. Tables show
// them as \xNN; CSV and JSON carry them as they are, quoted.
#include <algorithm>

#include "cli_support.h"

namespace clitest {
namespace {

using nlohmann::json;

// Same length as "tBackground", so the task record keeps its length.
const std::string kHostile = std::string("t\x1b[2J\r\n\xc2\x9b") + "kg";
const std::string kShown = "t\\x1b[2J\\x0d\\x0a\\xc2\\x9bkg";

class EscapesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    const std::string plain = dir_->file("plain.log");
    ASSERT_TRUE(testutil::ztsimLog(plain, "--seed 31 --events 3000 --tasks 3"));
    std::string bytes = testutil::readFile(plain);
    ASSERT_EQ(kHostile.size(), std::string("tBackground").size());
    std::size_t at = bytes.find("tBackground");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, kHostile.size(), kHostile);
    log_ = dir_->file("ev\x1b]0;title\x07il.log");
    testutil::writeFile(log_, bytes);
  }
  static void TearDownTestSuite() { delete dir_; }

  Result zt(const std::vector<std::string>& args) {
    Result r = run(args, work_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  // No control character but the line ends.
  static void expectVisible(const std::string& out) {
    for (char c : out) {
      const unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "byte " << static_cast<int>(u) << " in\n" << out;
    }
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
  }

  static testutil::TempDir* dir_;
  static std::string log_;
  testutil::TempDir work_;
};

testutil::TempDir* EscapesTest::dir_;
std::string EscapesTest::log_;

TEST_F(EscapesTest, TablesShowControlCharactersEscaped) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"contexts", log_},
                                               {"stats", log_},
                                               {"events", "-n", "200", log_},
                                               {"info", log_}}) {
    SCOPED_TRACE(args[0]);
    Result r = zt(args);
    expectVisible(r.out);
    if (args[0] == "info")
      EXPECT_NE(r.out.find("ev\\x1b]0;title\\x07il.log"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(kShown), std::string::npos) << r.out;
  }
  // The columns stay aligned: every row of the contexts table as wide as
  // its header up to the last column.
  std::vector<std::string> rows = lines(zt({"contexts", log_}).out);
  ASSERT_GT(rows.size(), 2u);
  const std::size_t events = rows[0].find("events") + std::string("events").size();
  for (const std::string& row : rows) EXPECT_EQ(row.size(), events) << row;
}

TEST_F(EscapesTest, ErrorsShowTheFileNameEscaped) {
  Result r = run({"info", log_ + ".missing"}, work_.path());
  EXPECT_EQ(r.status, 1);
  expectVisible(r.err);
  EXPECT_NE(r.err.find("ev\\x1b]0;title\\x07il.log.missing: no such file"), std::string::npos) << r.err;
}

TEST_F(EscapesTest, CsvAndJsonCarryTheTextAsItIs) {
  auto names = [](const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[0]);
    return out;
  };
  std::vector<std::string> csvNames = names(csv(zt({"contexts", "--csv", log_}).out));
  EXPECT_NE(std::find(csvNames.begin(), csvNames.end(), kHostile), csvNames.end());
  json contexts = json::parse(zt({"contexts", "--json", log_}).out);
  bool found = false;
  for (const json& c : contexts) found = found || c["name"] == kHostile;
  EXPECT_TRUE(found) << contexts.dump();
  json info = json::parse(zt({"info", "--json", log_}).out);
  EXPECT_EQ(info["file"], log_) << info.dump();
  bool inEvents = false;
  for (const std::string& line : lines(zt({"events", "--json", "-n", "200", log_}).out))
    inEvents = inEvents || json::parse(line)["context"] == kHostile;
  EXPECT_TRUE(inEvents);
}

}  // namespace
}  // namespace clitest
