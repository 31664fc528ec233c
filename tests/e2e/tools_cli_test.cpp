// The command lines of the programs beside the service: -h gives their
// Spanish usage and status 0, a refused command line a message and status 2,
// read by the same rules as the service's own options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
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
const std::string kHistoryUsage = "Uso: velandra-history -state DIR -n N [-days D] [-h]\n";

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

}  // namespace
}  // namespace velandra::e2e

#endif
