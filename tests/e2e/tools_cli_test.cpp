// The command lines of the programs beside the service: -h gives their
// Spanish usage and status 0, a refused command line a message and status 2,
// read by the same rules as the service's own options.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"

#if defined(VELANDRA_DEMO_BINARY) && defined(VELANDRA_HISTORY_BINARY)

namespace velandra::e2e {
namespace {

using support::Outcome;
using support::TempDir;

// Runs `binary` with `args` in the directory `cwd`.
Outcome runIn(const std::string& cwd, const std::string& binary,
              const std::vector<std::string>& args) {
  return support::Run({.Args = args, .Program = binary, .Cwd = cwd});
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct CliCase {
  const char* Name;
  const char* Binary;
  std::vector<std::string> Args;
  int Status;
  // How standard error begins.
  std::string Err;
};

class ToolCommandLine : public ::testing::TestWithParam<CliCase> {};

// Nothing is written where the program was started, whatever the outcome.
TEST_P(ToolCommandLine, AnswersWithItsStatusAndWritesNothing) {
  const CliCase& c = GetParam();
  TempDir cwd;
  Outcome r = runIn(cwd.Path(), c.Binary, c.Args);
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  EXPECT_TRUE(r.Err.starts_with(c.Err)) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(entries(cwd.Path()), std::vector<std::string>{});
}

const char* const kDemo = VELANDRA_DEMO_BINARY;
const char* const kHistory = VELANDRA_HISTORY_BINARY;
const std::string kDemoUsage = "Uso: velandra-demo [-h] DIRECTORIO\n";
const std::string kHistoryUsage =
    "Uso: velandra-history -state DIR -n N [-days D] [-efimeras M] [-h]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommandLine,
    ::testing::Values(
        CliCase{"DemoHelp", kDemo, {"-h"}, 0, kDemoUsage},
        CliCase{"DemoHelpLong", kDemo, {"--help"}, 0, kDemoUsage},
        CliCase{"DemoHelpBeforeDirectory", kDemo, {"-h", "salida"}, 0, kDemoUsage},
        CliCase{"DemoUnknownOption",
                kDemo,
                {"-x", "salida"},
                2,
                "flag provided but not defined: -x\n" + kDemoUsage},
        CliCase{"DemoNoDirectory", kDemo, {}, 2, "falta DIRECTORIO\n" + kDemoUsage},
        CliCase{"DemoTwoDirectories",
                kDemo,
                {"a", "b"},
                2,
                "argumentos no reconocidos: [b]\n" + kDemoUsage},
        CliCase{"HistoryHelp", kHistory, {"-h"}, 0, kHistoryUsage},
        CliCase{"HistoryHelpAfterOptions", kHistory, {"-n", "3", "-help"}, 0, kHistoryUsage},
        CliCase{"HistoryUnknownOption",
                kHistory,
                {"-x"},
                2,
                "flag provided but not defined: -x\n" + kHistoryUsage},
        CliCase{"HistoryOptionWithoutValue",
                kHistory,
                {"-state", "s", "-n"},
                2,
                "flag needs an argument: -n\n" + kHistoryUsage},
        CliCase{"HistoryNoState",
                kHistory,
                {"-n", "1"},
                2,
                "velandra-history: falta -state DIR\n" + kHistoryUsage},
        CliCase{"HistoryBadCount",
                kHistory,
                {"-state", "s", "-n", "0"},
                2,
                "velandra-history: -n: valor inválido \"0\" (debe ser un número entre 1 y "
                "100000)\n" +
                    kHistoryUsage},
        CliCase{"HistoryBadEphemeral",
                kHistory,
                {"-state", "estado", "-n", "1", "-efimeras", "-1"},
                2,
                "velandra-history: -efimeras: valor inválido \"-1\" (debe ser un número entre 0 "
                "y 100000)\n" +
                    kHistoryUsage},
        CliCase{"HistoryLeftover",
                kHistory,
                {"-state", "s", "-n", "1", "sobra"},
                2,
                "velandra-history: argumentos no reconocidos: [sobra]\n" + kHistoryUsage}),
    [](const auto& info) { return std::string(info.param.Name); });

// After "--" even a name that looks like an option is the directory.
TEST(ToolRun, DemoDrawsIntoTheDirectoryNamedAfterTheOptions) {
  TempDir cwd;
  Outcome r = runIn(cwd.Path(), kDemo, {"--", "-h"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(entries(cwd.Path()), (std::vector<std::string>{"-h", "-h/eth0-anual.png",
                                                           "-h/eth0-dia.png", "-h/eth0-mes.png"}));
}

TEST(ToolRun, HistoryTakesItsOptionsInEitherForm) {
  TempDir cwd;
  Outcome r = runIn(cwd.Path(), kHistory, {"--state=estado", "-n", "1", "-days=1"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("1 interfaces, 1 días, ")) << r.Out;
  EXPECT_TRUE(std::filesystem::exists(cwd.Path() + "/estado/history.sqlite3"));
}

// A container host's year in small: the short-lived interfaces are registered
// with lives of an hour to a day that ended before now, with history of their
// own, beside the interface present all along.
TEST(ToolRun, HistoryWritesShortLivesThatHaveEnded) {
  TempDir cwd;
  const int64_t before = std::time(nullptr);
  Outcome r =
      runIn(cwd.Path(), kHistory, {"-state", "estado", "-n", "1", "-days", "3", "-efimeras", "6"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("1 interfaces y 6 de vida corta, 3 días, ")) << r.Out;
  support::Db db(cwd.Path() + "/estado/history.sqlite3");
  auto rows = db.Query(
      "SELECT name,first_seen,last_seen,(SELECT count(*) FROM aggregates WHERE iface_id=id) "
      "FROM interfaces ORDER BY id");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0][0], "sim0");
  EXPECT_GE(std::stoll(rows[0][2]), before - 60);
  std::set<std::string> names;
  int64_t lastEnd = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string& name = rows[i][0];
    EXPECT_TRUE(name.size() == 11 && name.starts_with("veth") &&
                name.find_first_not_of("0123456789abcdef", 4) == std::string::npos)
        << name;
    names.insert(name);
    const int64_t first = std::stoll(rows[i][1]);
    const int64_t last = std::stoll(rows[i][2]);
    EXPECT_GE(last - first, 3600) << name;
    EXPECT_LE(last - first, 86400) << name;
    EXPECT_GE(first, before - 3 * 86400 - 60) << name;
    EXPECT_LT(last, before) << name;
    // Registered in the order they went.
    EXPECT_GE(last, lastEnd) << name;
    lastEnd = last;
    EXPECT_GT(std::stoll(rows[i][3]), 0) << name;
  }
  EXPECT_EQ(names.size(), 6u);
}

}  // namespace
}  // namespace velandra::e2e

#endif
