// velandra-informe against the real service: reports read while it commits
// every second, the file left untouched, and a history kept from the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

// Refused with the service's words, never waited on (a FIFO) nor read as an
// empty history (a device); an empty regular file is an empty history.
TEST(InformeE2E, AStoreThatIsNoRegularFileIsRefusedAndAnEmptyOneIsEmpty) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Make;
    int Status;
    std::string Out;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1, ""},
      {"device through a link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, 1, ""},
      {"empty file", [](const std::string& p) { support::WriteFile(p, ""); }, 0,
       "El historial no tiene ninguna interfaz.\n"},
  };
  for (const Case& c : cases) {
    Dirs d;
    ASSERT_EQ(::mkdir(d.State.c_str(), 0700), 0);
    c.Make(d.Db);
    Outcome o = report({"-state", d.State});
    EXPECT_EQ(o.Status, c.Status) << c.Name << ": " << o.Err;
    EXPECT_EQ(o.Out, c.Out) << c.Name;
    EXPECT_EQ(o.Err, c.Status == 0
                         ? ""
                         : "velandra-informe: abriendo " + d.Db + ": no es un fichero regular\n")
        << c.Name;
  }
}

// /dev/stdout is a link to the descriptor the report was given: written into,
// as a shell redirection would be, and nothing replaced.
TEST(InformeE2E, OutputToDevStdoutGoesToStandardOutput) {
  Dirs d;
  ASSERT_EQ(::mkdir(d.State.c_str(), 0700), 0);
  support::WriteFile(d.Db, "");
  Outcome o = report({"-state", d.State, "-f", "csv", "-salida", "/dev/stdout"});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Err, "");
  EXPECT_EQ(o.Out.rfind("interfaz,periodo,etiqueta,", 0), 0u) << o.Out;
}

// A TZ that gives no zone is said once, with the zone used instead, by the
// report and by the service; a POSIX rule is a zone, said by neither.
TEST(InformeE2E, ATZThatNamesNoZoneIsSaidOnceWithTheZoneUsed) {
  struct Case {
    std::string TZ;
    bool Said;
  };
  for (const Case& c : {Case{"Europe/Madird", true}, Case{"EST5EDT,M3.2.0,M11.1.0", false},
                        Case{"<+0545>-5:45", false}}) {
    Dirs d;
    ASSERT_EQ(::mkdir(d.State.c_str(), 0700), 0);
    support::WriteFile(d.Db, "");
    Outcome o = support::Run({.Args = {"-state", d.State, "-f", "json"},
                              .Program = VELANDRA_INFORME_BINARY,
                              .Env = {"TZ=" + c.TZ}},
                             60s);
    EXPECT_EQ(o.Status, 0) << o.Err;
    std::string zone = c.TZ;
    if (c.Said) {
      const std::string head =
          "velandra-informe: TZ=\"" + c.TZ +
          "\" no nombra ninguna zona horaria conocida; se usa la del sistema (";
      ASSERT_EQ(o.Err.rfind(head, 0), 0u) << o.Err;
      ASSERT_EQ(support::Lines(o.Err).size(), 1u) << o.Err;
      zone = o.Err.substr(head.size(), o.Err.size() - head.size() - 2);
    } else {
      EXPECT_EQ(o.Err, "") << c.TZ;
    }
    EXPECT_NE(o.Out.find("\"zona\": \"" + zone + "\""), std::string::npos) << o.Out;

    Process svc({.Args = {"-o", d.Out, "-state", d.File("servicio"), "-i", "1s", "-t", "1h"},
                 .Env = {"TZ=" + c.TZ},
                 .ErrFile = d.File("stderr.log")});
    ASSERT_TRUE(svc.WaitForErr("msg=\"velandra iniciado\"")) << svc.Err();
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.ExitStatus(), 0) << svc.Err();
    auto warns = support::LinesWith(support::ReadFile(d.File("stderr.log")), "TZ no nombra");
    ASSERT_EQ(warns.size(), c.Said ? 1u : 0u) << svc.Err();
    if (c.Said) {
      EXPECT_NE(warns[0].find("level=WARN"), std::string::npos) << warns[0];
      EXPECT_NE(warns[0].find("zona=" + zone), std::string::npos) << warns[0];
    }
  }
}

#if defined(VELANDRA_HISTORY_BINARY)

// A stopped service's history copied where this user may not write (a
// backup, a read-only mount): no log, no shared-memory index, and none can be
// made. Read as it lies, unless the service's lock says that one is running.
TEST(InformeE2E, AHistoryOnReadOnlyMediaIsReadWhenNoServiceCanWriteIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para leer como otro usuario y montar";
  auto nobody = support::Nobody();
  if (!nobody) GTEST_SKIP() << "no existe el usuario nobody";
  Dirs d;
  Outcome made = support::Run(
      {.Args = {"-state", d.State, "-n", "1", "-days", "3"}, .Program = VELANDRA_HISTORY_BINARY},
      120s);
  ASSERT_EQ(made.Status, 0) << made.Err;
  ASSERT_EQ(::chmod(d.Root.Path().c_str(), 0755), 0);
  const std::string copy = d.File("copia");
  ASSERT_EQ(::mkdir(copy.c_str(), 0755), 0);
  support::WriteFile(copy + "/history.sqlite3", support::ReadFile(d.Db));
  ASSERT_EQ(::chmod((copy + "/history.sqlite3").c_str(), 0644), 0);

  Outcome o = report({"-state", copy, "-p", "dias"}, nobody);
  if (o.Status == support::kCannotSwitchUser || o.Status == support::kCannotRun) {
    GTEST_SKIP() << "el usuario nobody no puede ejecutar " << VELANDRA_INFORME_BINARY;
  }
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Err, "");
  EXPECT_EQ(o.Out.rfind("sim0\n", 0), 0u) << o.Out;
  EXPECT_EQ(support::Names(copy), (std::vector<std::string>{"history.sqlite3"}));

  {
    // A service holding its lock may be writing: not read as it lies.
    support::WriteFile(copy + "/lock", "1\n");
    ASSERT_EQ(::chmod((copy + "/lock").c_str(), 0644), 0);
    int fd = ::open((copy + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Outcome held = report({"-state", copy}, nobody);
    ::close(fd);
    EXPECT_EQ(held.Status, 1) << held.Out;
    EXPECT_EQ(held.Out, "");
  }

  // A read-only mount of the same directory, in a mount namespace of its own.
  const std::string mnt = d.File("montaje");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  ASSERT_EQ(::unlink((copy + "/lock").c_str()), 0);
  if (!support::HaveCommand("unshare")) GTEST_SKIP() << "unshare no está instalado";
  Outcome ro = support::Run({.Args = {"-m", "sh", "-c",
                                      "mount --bind -o ro \"$1\" \"$2\" || exit 99; exec \"$3\" "
                                      "-state \"$2\" -p dias",
                                      "sh", copy, mnt, VELANDRA_INFORME_BINARY},
                             .Program = "unshare"},
                            60s);
  if (ro.Status == 99 || (ro.Status == 1 && ro.Err.find("unshare") != std::string::npos)) {
    GTEST_SKIP() << "no se puede montar aquí: " << ro.Err;
  }
  EXPECT_EQ(ro.Status, 0) << ro.Err;
  EXPECT_EQ(ro.Out.rfind("sim0\n", 0), 0u) << ro.Out;
}

#endif

}  // namespace
}  // namespace velandra::e2e

#endif
