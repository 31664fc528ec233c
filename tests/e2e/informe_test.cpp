// velandra-informe against the real service: reports read while it commits
// every second, the file left untouched, and a history kept from the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_support.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#if defined(VELANDRA_INFORME_BINARY)

namespace velandra::e2e {
namespace {

using support::Launch;
using support::Outcome;
using support::Process;

Outcome report(const std::vector<std::string>& args, std::optional<support::User> as = {}) {
  return support::Run({.Args = args, .Program = VELANDRA_INFORME_BINARY, .As = as}, 60s);
}

// Must remain true: a report never fails with a busy or locked store while the
// service commits every second, and the service never logs a store failure.
TEST(InformeE2E, ReportsWhileTheServiceCommitsNeverFailNorDisturbIt) {
  Dirs d;
  Process svc({.Args = {"-o", d.Out, "-state", d.State, "-i", "1s", "-t", "1h"},
               .ErrFile = d.File("stderr.log")});
  ASSERT_TRUE(svc.WaitForErr("msg=\"velandra iniciado\"")) << svc.Err();
  ASSERT_TRUE(svc.Await([&] { return SampleCount(d.Db) > 0; }, 30s)) << svc.Err();

  const std::vector<std::vector<std::string>> kinds = {
      {"-p", "todo", "-f", "json"},
      {"-p", "todo", "-f", "csv"},
      {"-f", "openmetrics", "-salida", d.File("velandra.prom")},
      {"-p", "horas,dias,top"},
  };
  int64_t first = SampleCount(d.Db);
  int reports = 0;
  // At least 6 s of commits under the reports, at most 200 reports.
  for (auto until = std::chrono::steady_clock::now() + 6s;
       reports < 200 && (std::chrono::steady_clock::now() < until || SampleCount(d.Db) < first + 3);
       ++reports) {
    std::vector<std::string> args = {"-state", d.State};
    const auto& kind = kinds[static_cast<size_t>(reports) % kinds.size()];
    args.insert(args.end(), kind.begin(), kind.end());
    Outcome o = report(args);
    ASSERT_EQ(o.Status, 0) << o.Err;
    ASSERT_EQ(o.Err, "");
  }
  EXPECT_GE(SampleCount(d.Db), first + 3) << "the service went on committing";
  EXPECT_EQ(support::ReadFile(d.File("velandra.prom")).substr(0, 30),
            "# TYPE velandra_traffic_bytes ");

  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();
  std::string log = support::ReadFile(d.File("stderr.log"));
  EXPECT_EQ(support::Count(log, "level=ERROR"), 0u) << log;
  EXPECT_EQ(support::Count(log, "level=WARN"), 0u) << log;

  // After the service: the same report, the file as the service left it.
  std::string before = support::ReadFile(d.Db);
  Outcome after = report({"-state", d.State, "-p", "todo"});
  EXPECT_EQ(after.Status, 0) << after.Err;
  EXPECT_NE(after.Out.find("Resumen"), std::string::npos) << after.Out;
  EXPECT_EQ(support::ReadFile(d.Db), before);
}

TEST(InformeE2E, AHistoryKeptFromTheUserNamesTheServiceUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para leer como otro usuario";
  auto nobody = support::Nobody();
  if (!nobody) GTEST_SKIP() << "no existe el usuario nobody";
  Dirs d;
  ASSERT_EQ(::chmod(d.Root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d.State.c_str(), 0700), 0);
  support::WriteFile(d.Db, "");
  Outcome o = report({"-state", d.State}, nobody);
  if (o.Status == support::kCannotSwitchUser || o.Status == support::kCannotRun) {
    GTEST_SKIP() << "el usuario nobody no puede ejecutar " << VELANDRA_INFORME_BINARY;
  }
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Err, "velandra-informe: sin permiso para leer el historial en " + d.State +
                       ": ejecute velandra-informe como root o como el usuario del servicio "
                       "(velandra)\n");
}

}  // namespace
}  // namespace velandra::e2e

#endif
