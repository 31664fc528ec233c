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
      : outDir(dir.File(out)),
        stateDir(dir.File(state)),
        proc({.Args = {"-o", outDir, "-state", stateDir, "-i", "1s", "-t", "1h"},
              .ErrFile = dir.File(errName)}) {}

  std::string outDir;
  std::string stateDir;
  Process proc;
};

TEST(ServiceBinary, StartRecordThenCleanStopOnSigterm) {
  TempDir dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.Started());
  ASSERT_TRUE(first.proc.WaitForErr(kStarted)) << first.proc.Err();

  std::string start;
  for (const std::string& line : Lines(first.proc.Err())) {
    if (line.find(kStarted) != std::string::npos) start = line;
  }
  const std::regex form(kTime + " level=INFO msg=\"velandra iniciado\" salida=" + first.outDir +
                        " estado=" + first.stateDir +
                        " render=1h0m0s muestreo=1s lector=(netlink|sysfs) http=\"\"");
  EXPECT_TRUE(std::regex_match(start, form)) << start;

  first.proc.Signal(SIGTERM);
  EXPECT_EQ(first.proc.ExitStatus(), 0) << first.proc.Err();
  std::string last = LastLine(first.proc.Err());
  EXPECT_TRUE(std::regex_match(last, std::regex(kTime + " " + kStopped))) << last;
}

TEST(ServiceBinary, SecondSignalDuringShutdownDoesNotCutItShort) {
  TempDir dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.WaitForErr(kStarted)) << first.proc.Err();
  first.proc.Signal(SIGINT);
  // Shutting down: the last rendering pass has begun.
  ASSERT_TRUE(first.proc.WaitForErr("msg=\"deteniendo: último renderizado\"")) << first.proc.Err();
  first.proc.Signal(SIGTERM);
  first.proc.Signal(SIGINT);
  EXPECT_EQ(first.proc.ExitStatus(), 0) << first.proc.Err();
  EXPECT_NE(LastLine(first.proc.Err()).find(kStopped), std::string::npos) << first.proc.Err();
  // The database was closed with its checkpoint: nothing is left in the log.
  std::string wal = first.stateDir + "/history.sqlite3-wal";
  EXPECT_TRUE(!Exists(wal) || std::filesystem::file_size(wal) == 0);
}

struct SecondCase {
  const char* name;
  bool sameOutput;
  bool sameState;
  const char* lockOf;  // "salida" or "estado"
};

class ServiceBinarySecondInstance : public ::testing::TestWithParam<SecondCase> {};

TEST_P(ServiceBinarySecondInstance, RefusedWithStatusOneAndTheFirstGoesOn) {
  const SecondCase& c = GetParam();
  TempDir dir;
  Instance first(dir, "salida1", "estado1", "err1");
  ASSERT_TRUE(first.proc.WaitForErr(kStarted)) << first.proc.Err();
  std::string lock = std::string(c.lockOf) == "salida" ? first.outDir + "/.velandra.lock"
                                                       : first.stateDir + "/lock";
  std::string firstPid = std::to_string(first.proc.Pid()) + "\n";
  ASSERT_EQ(ReadFile(lock), firstPid);

  Instance second(dir, c.sameOutput ? "salida1" : "salida2", c.sameState ? "estado1" : "estado2",
                  "err2");
  EXPECT_EQ(second.proc.ExitStatus(), 1) << second.proc.Err();
  std::string refusal = LastLine(second.proc.Err());
  EXPECT_TRUE(std::regex_match(
      refusal, std::regex(kTime +
                          " level=ERROR msg=\"no se pudo iniciar\" err=\"otra instancia "
                          "de velandra ya está en ejecución \\(" +
                          lock + "\\)\"")))
      << refusal;
  EXPECT_EQ(second.proc.Err().find(kStarted), std::string::npos);

  // The first is untouched: its lock file still names it and it stops cleanly.
  EXPECT_EQ(ReadFile(lock), firstPid);
  first.proc.Signal(SIGTERM);
  EXPECT_EQ(first.proc.ExitStatus(), 0) << first.proc.Err();
  EXPECT_NE(LastLine(first.proc.Err()).find(kStopped), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Locks, ServiceBinarySecondInstance,
                         ::testing::Values(SecondCase{"misma_salida", true, false, "salida"},
                                           SecondCase{"mismo_estado", false, true, "estado"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceBinary, StaleLockFilesDoNotBlock) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("salida"));
  std::filesystem::create_directories(dir.File("estado"));
  // Left by a process that died: an id that no longer runs, and more besides.
  for (const char* path : {"salida/.velandra.lock", "estado/lock"}) {
    WriteFile(dir.File(path), "4194303999\nresto de una ejecución anterior\n");
  }
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.WaitForErr(kStarted)) << first.proc.Err();
  std::string pid = std::to_string(first.proc.Pid()) + "\n";
  EXPECT_EQ(ReadFile(dir.File("salida/.velandra.lock")), pid);
  EXPECT_EQ(ReadFile(dir.File("estado/lock")), pid);
  first.proc.Signal(SIGTERM);
  EXPECT_EQ(first.proc.ExitStatus(), 0) << first.proc.Err();
  // Lock files stay: the lock is on the open file, not on its existence.
  EXPECT_TRUE(Exists(dir.File("salida/.velandra.lock")));
}

TEST(ServiceBinary, StateDirectoryIsOwnerOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("abierto"));
  ASSERT_EQ(::chmod(dir.File("abierto").c_str(), 0755), 0);
  for (const char* state : {"abierto", "nuevo/estado"}) {
    Instance inst(dir, "salida", state, "err");
    ASSERT_TRUE(inst.proc.WaitForErr(kStarted)) << inst.proc.Err();
    EXPECT_EQ(ModeOf(inst.stateDir), 0700u) << state;
    EXPECT_EQ(ModeOf(inst.stateDir + "/history.sqlite3") & 077, 0u) << state;
    inst.proc.Signal(SIGTERM);
    EXPECT_EQ(inst.proc.ExitStatus(), 0) << inst.proc.Err();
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
  ASSERT_TRUE(inst.proc.WaitForErr(kStarted)) << inst.proc.Err();
  for (const std::string& name : leftovers) EXPECT_FALSE(Exists(out + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(out + "/" + name)) << name;
  EXPECT_TRUE(Exists(out + "/.velandra-tmp-9.png"));
  inst.proc.Signal(SIGTERM);
  EXPECT_EQ(inst.proc.ExitStatus(), 0) << inst.proc.Err();
}

TEST(ServiceBinary, UnusableDatabaseFailsToStartAndLeavesTheLocksFree) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("estado"));
  WriteFile(dir.File("estado/history.sqlite3"), std::string(8192, 'z'));
  Instance bad(dir, "salida", "estado", "err1");
  EXPECT_EQ(bad.proc.ExitStatus(), 1) << bad.proc.Err();
  EXPECT_NE(LastLine(bad.proc.Err()).find("level=ERROR msg=\"no se pudo iniciar\" err="),
            std::string::npos)
      << bad.proc.Err();

  // A new start can take both locks at once.
  std::filesystem::remove(dir.File("estado/history.sqlite3"));
  Instance good(dir, "salida", "estado", "err2");
  ASSERT_TRUE(good.proc.WaitForErr(kStarted)) << good.proc.Err();
  good.proc.Signal(SIGTERM);
  EXPECT_EQ(good.proc.ExitStatus(), 0) << good.proc.Err();
}

// Runs `sql` on the database beside the running service, from a connection of the test's own.
bool sideDoor(const std::string& db, const std::string& sql) {
  return support::Db(db, /*create=*/false).TryExec(sql).empty();
}

TEST(ServiceBinary, StoreThatStaysUnavailableEndsTheRunWithStatusOne) {
  TempDir dir;
  Instance inst(dir, "salida", "estado", "err");
  ASSERT_TRUE(inst.proc.WaitForErr(kStarted)) << inst.proc.Err();
  std::string db = inst.stateDir + "/history.sqlite3";
  for (const char* table : {"interfaces", "samples", "aggregates"}) {
    for (const char* op : {"INSERT", "UPDATE"}) {
      std::string name = std::string("e2e_roto_") + table + "_" + op;
      ASSERT_TRUE(sideDoor(db, "CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
                                   " BEGIN SELECT RAISE(ABORT, 'roto'); END;"));
    }
  }
  // Six failed commits at one a second.
  EXPECT_EQ(inst.proc.ExitStatus(std::chrono::seconds(60)), 1) << inst.proc.Err();
  std::string err = inst.proc.Err();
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
  ASSERT_TRUE(next.proc.WaitForErr(kStarted)) << next.proc.Err();
  next.proc.Signal(SIGTERM);
  EXPECT_EQ(next.proc.ExitStatus(), 0) << next.proc.Err();
}

}  // namespace
}  // namespace velandra::e2e
