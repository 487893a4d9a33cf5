/*
 * Drives Service::optParse through tables of command lines. Each parse builds a fresh Service for
 * /usr/sbin/orvanesd, so every error line carries the ORVANESD: prefix. A rejected line must exit
 * with 1, print the option list on standard output and one prefixed message on standard error. An
 * accepted line must not exit and must give the parsed verbosity, printing the banner only when -v
 * appears. Help exits with 0 after printing banner and options.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The option list printed on every error and, after the banner, on help; it is compared byte for
// byte, trailing blank line included.
const std::string kOptions =
    "Options:\n"
    " -h                 Display extended help.\n"
    " -v [num]           Specify verbosity level.\n"
    "\n";
const std::string kBanner = "\n\nOrvane Storage Service 1.00.14 6f1591867828\n";

// A new Service per call, so no parser state carries over from one case to the next.
CliResult parse(const std::vector<std::string>& args) {
  Service svc("/usr/sbin/orvanesd");
  return svc.optParse(args);
}

// One rejected command line: `what` labels a failure in the output, and `message` is the text
// expected after the prefix and a blank.
struct ErrorCase {
  const char* what;
  std::vector<std::string> args;
  std::string message;
};

class CliErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CliErrorTest, PrintsOptionsThenPrefixedMessageAndExitsWithOne) {
  const auto& c = GetParam();
  CliResult r = parse(c.args);
  EXPECT_TRUE(r.exit) << c.what;
  EXPECT_EQ(r.exitCode, 1) << c.what;
  EXPECT_EQ(r.out, kOptions) << c.what;
  EXPECT_EQ(r.err, "ORVANESD: " + c.message + "\n") << c.what;
}

// "-v3" is read as grouped letters, so '3' becomes an unknown option; "-v=0x0" is parsed as
// hexadecimal zero. With several faults, scan faults come first, then the -v level, then options
// in order of first appearance, as the last three cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrorTest,
    testing::Values(
        ErrorCase{"digit grouped after v is a letter", {"-v3"}, "Invalid option '-3'"},
        ErrorCase{"level zero", {"-v", "0"}, "Invalid verbose level (0)."},
        ErrorCase{"level zero after equals", {"-v=0x0"}, "Invalid verbose level (0)."},
        ErrorCase{"level not a number", {"-v", "x"}, "'x' is not a valid number."},
        ErrorCase{"help takes no argument", {"-h", "1"}, "'-h' does not require an argument (1)."},
        ErrorCase{
            "repeated v without arguments", {"-v", "-v"}, "'-v' option(s) are missing arguments."},
        ErrorCase{"repeated v with arguments",
                  {"-v", "1", "-v", "2"},
                  "Multiple '-v' options are not allowed."},
        ErrorCase{"repeated h", {"-h", "x", "-h", "y"}, "Multiple '-h' options are not allowed."},
        ErrorCase{"bare word first", {"start"}, "Options must be preceded with a '-' (start)."},
        ErrorCase{"second value after -v 1",
                  {"-v", "1", "2"},
                  "Options must be preceded with a '-' (2)."},
        ErrorCase{"value after equals with no room",
                  {"-v", "1", "-=3"},
                  "Options must be preceded with a '-' (3)."},
        ErrorCase{"double dash", {"--v"}, "Multiple '-' specified."},
        ErrorCase{"lone dash", {"-"}, "'-' specified with no option."},
        ErrorCase{"unknown letter", {"-x"}, "Invalid option '-x'"},
        ErrorCase{"unknown letter repeated",
                  {"-x", "a", "-x", "b"},
                  "Multiple '-x' options are not allowed."},
        ErrorCase{"unknown letter grouped twice", {"-xx"}, "'-x' option(s) are missing arguments."},
        ErrorCase{
            "v checked before unknown letters", {"-x", "-v", "0"}, "Invalid verbose level (0)."},
        ErrorCase{"options checked in order of first appearance",
                  {"-h", "1", "-v", "0"},
                  "'-h' does not require an argument (1)."},
        ErrorCase{"scan errors come first",
                  {"-x", "-v", "1", "2"},
                  "Options must be preceded with a '-' (2)."}),
    [](const testing::TestParamInfo<ErrorCase>& info) {
      // Parameter names are the case index, because the descriptions hold blanks that test names
      // cannot.
      return "case" + std::to_string(info.index);
    });

// `verbosity` is the level optParse must return; `banner` says whether standard output must hold
// exactly kBanner or nothing.
struct OkCase {
  const char* what;
  std::vector<std::string> args;
  int verbosity;
  bool banner;
};

class CliOkTest : public testing::TestWithParam<OkCase> {};

TEST_P(CliOkTest, StartsWithLevel) {
  const auto& c = GetParam();
  CliResult r = parse(c.args);
  EXPECT_FALSE(r.exit) << c.what;
  EXPECT_EQ(r.verbosity, c.verbosity) << c.what;
  EXPECT_EQ(r.out, c.banner ? kBanner : "") << c.what;
  EXPECT_EQ(r.err, "") << c.what;
}

// A bare -v gives level 1, "-v 0x10" reads as hexadecimal 16, "-v=-2" keeps a negative level, and
// a "-=5" naming no option is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOkTest,
    testing::Values(OkCase{"no arguments", {}, 0, false}, OkCase{"v alone", {"-v"}, 1, true},
                    OkCase{"v with separate value", {"-v", "3"}, 3, true},
                    OkCase{"v with equals", {"-v=3"}, 3, true},
                    OkCase{"v with colon", {"-v:3"}, 3, true},
                    OkCase{"v hexadecimal", {"-v", "0x10"}, 16, true},
                    OkCase{"v negative after equals", {"-v=-2"}, -2, true},
                    OkCase{"equals with no option is ignored", {"-=5", "-v", "2"}, 2, true}),
    [](const testing::TestParamInfo<OkCase>& info) { return "case" + std::to_string(info.index); });

TEST(CliTest, HelpPrintsBannerAndOptionsAndExitsWithZero) {
  // Help wins whether grouped with v (-hv) or given after a valid "-v 2".
  for (const auto& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"-hv"},
                           std::vector<std::string>{"-v", "2", "-h"}}) {
    CliResult r = parse(args);
    EXPECT_TRUE(r.exit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.help);
    EXPECT_EQ(r.out, kBanner + kOptions);
    EXPECT_EQ(r.err, "");
  }
}

// The prefix is the executable's stem upper-cased plus a colon: bin/my-tool.exe loses folder and
// extension to give MY-TOOL:.
TEST(CliTest, ErrorPrefixIsExecutableStemInUpperCase) {
  EXPECT_EQ(Service("/opt/x/orvanesd").errorPrefix(), "ORVANESD:");
  EXPECT_EQ(Service("bin/my-tool.exe").errorPrefix(), "MY-TOOL:");
  // Without a name the running executable (this test program, unit_app) is used.
  EXPECT_EQ(Service().errorPrefix(), "UNIT_APP:");
}

}  // namespace
}  // namespace orv
