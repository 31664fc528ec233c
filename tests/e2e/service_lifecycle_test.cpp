// The real binary's start, refusal of a second instance, and clean stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::e2e {
namespace {

using support::Exists;
using support::LastLine;
using support::Lines;
using support::ModeOf;
using support::Process;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

constexpr const char* kStarted = "msg=\"velandra iniciado\"";
constexpr const char* kStopped = "level=INFO msg=\"velandra detenido\"";
const std::string kTime = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))";

// One instance on its own directories, with a slow render and a 1 s sample.
struct Instance {
  Instance(const TempDir& dir, std::string out, std::string state, std::string errName)
      : OutDir(dir.File(out)),
        StateDir(dir.File(state)),
        Proc({.Args = {"-o", OutDir, "-state", StateDir, "-i", "1s", "-t", "1h"},
              .ErrFile = dir.File(errName)}) {}

  std::string OutDir;
  std::string StateDir;
  Process Proc;
};

TEST(ServiceBinary, StartRecordThenCleanStopOnSigterm) {
  TempDir dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.Proc.Started());
  ASSERT_TRUE(first.Proc.WaitForErr(kStarted)) << first.Proc.Err();

  std::string start;
  for (const std::string& line : Lines(first.Proc.Err())) {
    if (line.find(kStarted) != std::string::npos) start = line;
  }
  const std::regex form(kTime + " level=INFO msg=\"velandra iniciado\" salida=" + first.OutDir +
                        " estado=" + first.StateDir +
                        " render=1h0m0s muestreo=1s lector=(netlink|sysfs) http=\"\"");
  EXPECT_TRUE(std::regex_match(start, form)) << start;

  first.Proc.Signal(SIGTERM);
  EXPECT_EQ(first.Proc.ExitStatus(), 0) << first.Proc.Err();
  std::string last = LastLine(first.Proc.Err());
  EXPECT_TRUE(std::regex_match(last, std::regex(kTime + " " + kStopped))) << last;
}

// Another process inside a read transaction at the stop (a report, a copy
// being taken): the service ends while the reader still reads, and whatever
// the last checkpoint had to leave in the log is read back at the next opening.
TEST(ServiceBinary, StopsBesideAReaderAndLosesNothing) {
  TempDir dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.Proc.WaitForErr(kStarted)) << first.Proc.Err();
  const std::string db = first.StateDir + "/history.sqlite3";
  auto samples = [&] {
    auto rows = support::TryQuery(db, "SELECT count(*) FROM samples");
    return rows && !rows->empty() ? std::stoll(rows->front().front()) : -1;
  };
  ASSERT_TRUE(first.Proc.Await([&] { return samples() >= 2; }, std::chrono::seconds(60)))
      << first.Proc.Err();
  support::Db reader(db, /*create=*/false);
  reader.Exec("BEGIN");
  const int64_t seen = reader.Int("SELECT count(*) FROM samples");
  // Committed after the reader's state: the checkpoint cannot copy it while it reads.
  ASSERT_TRUE(first.Proc.Await([&] { return samples() > seen; }, std::chrono::seconds(60)))
      << first.Proc.Err();

  first.Proc.Signal(SIGTERM);
  EXPECT_EQ(first.Proc.ExitStatus(), 0) << first.Proc.Err();
  EXPECT_EQ(reader.Int("SELECT count(*) FROM samples"), seen);
  reader.Exec("COMMIT");
  EXPECT_TRUE(std::regex_match(LastLine(first.Proc.Err()), std::regex(kTime + " " + kStopped)))
      << first.Proc.Err();
  EXPECT_EQ(first.Proc.Err().find("error al cerrar"), std::string::npos) << first.Proc.Err();

  support::Db history(db, /*create=*/false);
  EXPECT_EQ(history.Text("PRAGMA quick_check"), "ok");
  EXPECT_GT(history.Int("SELECT count(*) FROM samples"), seen);
}

TEST(ServiceBinary, SecondSignalDuringShutdownDoesNotCutItShort) {
  TempDir dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.Proc.WaitForErr(kStarted)) << first.Proc.Err();
  first.Proc.Signal(SIGINT);
  // Shutting down: the last rendering pass has begun.
  ASSERT_TRUE(first.Proc.WaitForErr("msg=\"deteniendo: último renderizado\"")) << first.Proc.Err();
  first.Proc.Signal(SIGTERM);
  first.Proc.Signal(SIGINT);
  EXPECT_EQ(first.Proc.ExitStatus(), 0) << first.Proc.Err();
  EXPECT_NE(LastLine(first.Proc.Err()).find(kStopped), std::string::npos) << first.Proc.Err();
  // The database was closed with its checkpoint: nothing is left in the log.
  std::string wal = first.StateDir + "/history.sqlite3-wal";
  EXPECT_TRUE(!Exists(wal) || std::filesystem::file_size(wal) == 0);
}

struct SecondCase {
  const char* Name;
  bool SameOutput;
  bool SameState;
  const char* LockOf;  // "salida" or "estado"
};

class ServiceBinarySecondInstance : public ::testing::TestWithParam<SecondCase> {};

TEST_P(ServiceBinarySecondInstance, RefusedWithStatusOneAndTheFirstGoesOn) {
  const SecondCase& c = GetParam();
  TempDir dir;
  Instance first(dir, "salida1", "estado1", "err1");
  ASSERT_TRUE(first.Proc.WaitForErr(kStarted)) << first.Proc.Err();
  std::string lock = std::string(c.LockOf) == "salida" ? first.OutDir + "/.velandra.lock"
                                                       : first.StateDir + "/lock";
  std::string firstPid = std::to_string(first.Proc.Pid()) + "\n";
  ASSERT_EQ(ReadFile(lock), firstPid);

  Instance second(dir, c.SameOutput ? "salida1" : "salida2", c.SameState ? "estado1" : "estado2",
                  "err2");
  EXPECT_EQ(second.Proc.ExitStatus(), 1) << second.Proc.Err();
  std::string refusal = LastLine(second.Proc.Err());
  EXPECT_TRUE(std::regex_match(
      refusal, std::regex(kTime +
                          " level=ERROR msg=\"no se pudo iniciar\" err=\"otra instancia "
                          "de velandra ya está en ejecución \\(" +
                          lock + "\\)\"")))
      << refusal;
  EXPECT_EQ(second.Proc.Err().find(kStarted), std::string::npos);

  // The first is untouched: its lock file still names it and it stops cleanly.
  EXPECT_EQ(ReadFile(lock), firstPid);
  first.Proc.Signal(SIGTERM);
  EXPECT_EQ(first.Proc.ExitStatus(), 0) << first.Proc.Err();
  EXPECT_NE(LastLine(first.Proc.Err()).find(kStopped), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Locks, ServiceBinarySecondInstance,
                         ::testing::Values(SecondCase{"misma_salida", true, false, "salida"},
                                           SecondCase{"mismo_estado", false, true, "estado"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ServiceBinary, StaleLockFilesDoNotBlock) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("salida"));
  std::filesystem::create_directories(dir.File("estado"));
  // Left by a process that died: an id that no longer runs, and more besides.
  for (const char* path : {"salida/.velandra.lock", "estado/lock"}) {
    WriteFile(dir.File(path), "4194303999\nresto de una ejecución anterior\n");
  }
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.Proc.WaitForErr(kStarted)) << first.Proc.Err();
  std::string pid = std::to_string(first.Proc.Pid()) + "\n";
  EXPECT_EQ(ReadFile(dir.File("salida/.velandra.lock")), pid);
  EXPECT_EQ(ReadFile(dir.File("estado/lock")), pid);
  first.Proc.Signal(SIGTERM);
  EXPECT_EQ(first.Proc.ExitStatus(), 0) << first.Proc.Err();
  // Lock files stay: the lock is on the open file, not on its existence.
  EXPECT_TRUE(Exists(dir.File("salida/.velandra.lock")));
}

TEST(ServiceBinary, StateDirectoryIsOwnerOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("abierto"));
  ASSERT_EQ(::chmod(dir.File("abierto").c_str(), 0755), 0);
  for (const char* state : {"abierto", "nuevo/estado"}) {
    Instance inst(dir, "salida", state, "err");
    ASSERT_TRUE(inst.Proc.WaitForErr(kStarted)) << inst.Proc.Err();
    EXPECT_EQ(ModeOf(inst.StateDir), 0700u) << state;
    EXPECT_EQ(ModeOf(inst.StateDir + "/history.sqlite3") & 077, 0u) << state;
    inst.Proc.Signal(SIGTERM);
    EXPECT_EQ(inst.Proc.ExitStatus(), 0) << inst.Proc.Err();
  }
}

TEST(ServiceBinary, LeftoverTemporaryImagesAndOnlyThoseAreRemoved) {
  TempDir dir;
  std::string out = dir.File("salida");
  std::filesystem::create_directories(out);
  const std::vector<std::string> leftovers = {".velandra-tmp-1234567.png", ".velandra-tmp-42.png"};
  const std::vector<std::string> kept = {"eth0-dia.png", "eth0-mes.png", ".velandra-tmp-1.png.old",
                                         "velandra-tmp-1.png", "index.html"};
  for (const std::string& name : leftovers) WriteFile(out + "/" + name, "a medio escribir");
  for (const std::string& name : kept) WriteFile(out + "/" + name, "x");
  std::filesystem::create_directory(out + "/.velandra-tmp-9.png");

  Instance inst(dir, "salida", "estado", "err");
  ASSERT_TRUE(inst.Proc.WaitForErr(kStarted)) << inst.Proc.Err();
  for (const std::string& name : leftovers) EXPECT_FALSE(Exists(out + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(out + "/" + name)) << name;
  EXPECT_TRUE(Exists(out + "/.velandra-tmp-9.png"));
  inst.Proc.Signal(SIGTERM);
  EXPECT_EQ(inst.Proc.ExitStatus(), 0) << inst.Proc.Err();
}

TEST(ServiceBinary, UnusableDatabaseFailsToStartAndLeavesTheLocksFree) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("estado"));
  WriteFile(dir.File("estado/history.sqlite3"), std::string(8192, 'z'));
  Instance bad(dir, "salida", "estado", "err1");
  EXPECT_EQ(bad.Proc.ExitStatus(), 1) << bad.Proc.Err();
  EXPECT_NE(LastLine(bad.Proc.Err()).find("level=ERROR msg=\"no se pudo iniciar\" err="),
            std::string::npos)
      << bad.Proc.Err();

  // A new start can take both locks at once.
  std::filesystem::remove(dir.File("estado/history.sqlite3"));
  Instance good(dir, "salida", "estado", "err2");
  ASSERT_TRUE(good.Proc.WaitForErr(kStarted)) << good.Proc.Err();
  good.Proc.Signal(SIGTERM);
  EXPECT_EQ(good.Proc.ExitStatus(), 0) << good.Proc.Err();
}

// Runs `sql` on the database beside the running service, from a connection of the test's own.
bool sideDoor(const std::string& db, const std::string& sql) {
  return support::Db(db, /*create=*/false).TryExec(sql).empty();
}

TEST(ServiceBinary, StoreThatStaysUnavailableEndsTheRunWithStatusOne) {
  TempDir dir;
  Instance inst(dir, "salida", "estado", "err");
  ASSERT_TRUE(inst.Proc.WaitForErr(kStarted)) << inst.Proc.Err();
  std::string db = inst.StateDir + "/history.sqlite3";
  for (const char* table : {"interfaces", "samples", "aggregates"}) {
    for (const char* op : {"INSERT", "UPDATE"}) {
      std::string name = std::string("e2e_roto_") + table + "_" + op;
      ASSERT_TRUE(sideDoor(db, "CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
                                   " BEGIN SELECT RAISE(ABORT, 'roto'); END;"));
    }
  }
  // Six failed commits at one a second.
  EXPECT_EQ(inst.Proc.ExitStatus(std::chrono::seconds(60)), 1) << inst.Proc.Err();
  std::string err = inst.Proc.Err();
  size_t failures = 0;
  for (const std::string& line : Lines(err)) {
    if (line.find("level=ERROR msg=\"fallo al guardar muestras\"") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, 6u) << err;
  EXPECT_TRUE(std::regex_match(
      LastLine(err),
      std::regex(kTime + " level=ERROR msg=\"velandra terminó con error\" "
                         "err=\"almacenamiento no disponible tras 6 intentos: .*roto.*\"")))
      << err;
  EXPECT_EQ(err.find("velandra detenido"), std::string::npos);

  // Closed before exit: both locks are free for the next start.
  Instance next(dir, "salida", "estado", "err2");
  ASSERT_TRUE(next.Proc.WaitForErr(kStarted)) << next.Proc.Err();
  next.Proc.Signal(SIGTERM);
  EXPECT_EQ(next.Proc.ExitStatus(), 0) << next.Proc.Err();
}

}  // namespace
}  // namespace velandra::e2e
