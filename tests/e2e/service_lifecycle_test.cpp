// The real binary's start, refusal of a second instance, and clean stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "service_process.h"

namespace velandra::service::e2e {
namespace {

constexpr const char* kStarted = "msg=\"velandra iniciado\"";
constexpr const char* kStopped = "level=INFO msg=\"velandra detenido\"";
const std::string kTime = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))";

// One instance on its own directories, with a slow render and a 1 s sample.
struct Instance {
  Instance(const Scratch& dir, std::string out, std::string state, std::string errName)
      : outDir(dir.sub(out)),
        stateDir(dir.sub(state)),
        proc({"-o", outDir, "-state", stateDir, "-i", "1s", "-t", "1h"}, dir.sub(errName)) {}

  std::string outDir;
  std::string stateDir;
  Process proc;
};

std::string lastLine(const std::string& text) {
  auto all = lines(text);
  return all.empty() ? "" : all.back();
}

TEST(ServiceBinary, StartRecordThenCleanStopOnSigterm) {
  Scratch dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.started());
  ASSERT_TRUE(first.proc.waitFor(kStarted)) << first.proc.err();

  std::string start;
  for (const std::string& line : lines(first.proc.err())) {
    if (line.find(kStarted) != std::string::npos) start = line;
  }
  const std::regex form(kTime + " level=INFO msg=\"velandra iniciado\" salida=" + first.outDir +
                        " estado=" + first.stateDir +
                        " render=1h0m0s muestreo=1s lector=(netlink|sysfs) http=\"\"");
  EXPECT_TRUE(std::regex_match(start, form)) << start;

  first.proc.signal(SIGTERM);
  EXPECT_EQ(first.proc.wait(), 0) << first.proc.err();
  std::string last = lastLine(first.proc.err());
  EXPECT_TRUE(std::regex_match(last, std::regex(kTime + " " + kStopped))) << last;
}

TEST(ServiceBinary, SecondSignalDuringShutdownDoesNotCutItShort) {
  Scratch dir;
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.waitFor(kStarted)) << first.proc.err();
  first.proc.signal(SIGINT);
  // Shutting down: the last rendering pass has begun.
  ASSERT_TRUE(first.proc.waitFor("msg=\"deteniendo: último renderizado\"")) << first.proc.err();
  first.proc.signal(SIGTERM);
  first.proc.signal(SIGINT);
  EXPECT_EQ(first.proc.wait(), 0) << first.proc.err();
  EXPECT_NE(lastLine(first.proc.err()).find(kStopped), std::string::npos) << first.proc.err();
  // The database was closed with its checkpoint: nothing is left in the log.
  std::string wal = first.stateDir + "/history.sqlite3-wal";
  EXPECT_TRUE(!exists(wal) || std::filesystem::file_size(wal) == 0);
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
  Scratch dir;
  Instance first(dir, "salida1", "estado1", "err1");
  ASSERT_TRUE(first.proc.waitFor(kStarted)) << first.proc.err();
  std::string lock = std::string(c.lockOf) == "salida" ? first.outDir + "/.velandra.lock"
                                                       : first.stateDir + "/lock";
  std::string firstPid = std::to_string(first.proc.pid()) + "\n";
  ASSERT_EQ(slurp(lock), firstPid);

  Instance second(dir, c.sameOutput ? "salida1" : "salida2", c.sameState ? "estado1" : "estado2",
                  "err2");
  EXPECT_EQ(second.proc.wait(), 1) << second.proc.err();
  std::string refusal = lastLine(second.proc.err());
  EXPECT_TRUE(std::regex_match(
      refusal, std::regex(kTime +
                          " level=ERROR msg=\"no se pudo iniciar\" err=\"otra instancia "
                          "de velandra ya está en ejecución \\(" +
                          lock + "\\)\"")))
      << refusal;
  EXPECT_EQ(second.proc.err().find(kStarted), std::string::npos);

  // The first is untouched: its lock file still names it and it stops cleanly.
  EXPECT_EQ(slurp(lock), firstPid);
  first.proc.signal(SIGTERM);
  EXPECT_EQ(first.proc.wait(), 0) << first.proc.err();
  EXPECT_NE(lastLine(first.proc.err()).find(kStopped), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Locks, ServiceBinarySecondInstance,
                         ::testing::Values(SecondCase{"misma_salida", true, false, "salida"},
                                           SecondCase{"mismo_estado", false, true, "estado"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceBinary, StaleLockFilesDoNotBlock) {
  Scratch dir;
  std::filesystem::create_directories(dir.sub("salida"));
  std::filesystem::create_directories(dir.sub("estado"));
  // Left by a process that died: an id that no longer runs, and more besides.
  for (const char* path : {"salida/.velandra.lock", "estado/lock"}) {
    spit(dir.sub(path), "4194303999\nresto de una ejecución anterior\n");
  }
  Instance first(dir, "salida", "estado", "err");
  ASSERT_TRUE(first.proc.waitFor(kStarted)) << first.proc.err();
  std::string pid = std::to_string(first.proc.pid()) + "\n";
  EXPECT_EQ(slurp(dir.sub("salida/.velandra.lock")), pid);
  EXPECT_EQ(slurp(dir.sub("estado/lock")), pid);
  first.proc.signal(SIGTERM);
  EXPECT_EQ(first.proc.wait(), 0) << first.proc.err();
  // Lock files stay: the lock is on the open file, not on its existence.
  EXPECT_TRUE(exists(dir.sub("salida/.velandra.lock")));
}

TEST(ServiceBinary, StateDirectoryIsOwnerOnly) {
  Scratch dir;
  std::filesystem::create_directories(dir.sub("abierto"));
  ASSERT_EQ(::chmod(dir.sub("abierto").c_str(), 0755), 0);
  for (const char* state : {"abierto", "nuevo/estado"}) {
    Instance inst(dir, "salida", state, "err");
    ASSERT_TRUE(inst.proc.waitFor(kStarted)) << inst.proc.err();
    EXPECT_EQ(modeOf(inst.stateDir), 0700u) << state;
    EXPECT_EQ(modeOf(inst.stateDir + "/history.sqlite3") & 077, 0u) << state;
    inst.proc.signal(SIGTERM);
    EXPECT_EQ(inst.proc.wait(), 0) << inst.proc.err();
  }
}

TEST(ServiceBinary, LeftoverTemporaryImagesAndOnlyThoseAreRemoved) {
  Scratch dir;
  std::string out = dir.sub("salida");
  std::filesystem::create_directories(out);
  const std::vector<std::string> leftovers = {".velandra-tmp-1234567.png", ".velandra-tmp-42.png"};
  const std::vector<std::string> kept = {"eth0-dia.png", "eth0-mes.png", ".velandra-tmp-1.png.old",
                                         "velandra-tmp-1.png", "index.html"};
  for (const std::string& name : leftovers) spit(out + "/" + name, "a medio escribir");
  for (const std::string& name : kept) spit(out + "/" + name, "x");
  std::filesystem::create_directory(out + "/.velandra-tmp-9.png");

  Instance inst(dir, "salida", "estado", "err");
  ASSERT_TRUE(inst.proc.waitFor(kStarted)) << inst.proc.err();
  for (const std::string& name : leftovers) EXPECT_FALSE(exists(out + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(exists(out + "/" + name)) << name;
  EXPECT_TRUE(exists(out + "/.velandra-tmp-9.png"));
  inst.proc.signal(SIGTERM);
  EXPECT_EQ(inst.proc.wait(), 0) << inst.proc.err();
}

TEST(ServiceBinary, UnusableDatabaseFailsToStartAndLeavesTheLocksFree) {
  Scratch dir;
  std::filesystem::create_directories(dir.sub("estado"));
  spit(dir.sub("estado/history.sqlite3"), std::string(8192, 'z'));
  Instance bad(dir, "salida", "estado", "err1");
  EXPECT_EQ(bad.proc.wait(), 1) << bad.proc.err();
  EXPECT_NE(lastLine(bad.proc.err()).find("level=ERROR msg=\"no se pudo iniciar\" err="),
            std::string::npos)
      << bad.proc.err();

  // A new start can take both locks at once.
  std::filesystem::remove(dir.sub("estado/history.sqlite3"));
  Instance good(dir, "salida", "estado", "err2");
  ASSERT_TRUE(good.proc.waitFor(kStarted)) << good.proc.err();
  good.proc.signal(SIGTERM);
  EXPECT_EQ(good.proc.wait(), 0) << good.proc.err();
}

// Runs `sql` on the database beside the running service with the sqlite3 tool.
bool sqliteTool(const std::string& db, const std::string& sql) {
  std::string cmd = "sqlite3 -cmd '.timeout 10000' '" + db + "' \"" + sql + "\" >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(ServiceBinary, StoreThatStaysUnavailableEndsTheRunWithStatusOne) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the sqlite3 tool is needed to break the database from outside";
  }
  Scratch dir;
  Instance inst(dir, "salida", "estado", "err");
  ASSERT_TRUE(inst.proc.waitFor(kStarted)) << inst.proc.err();
  std::string db = inst.stateDir + "/history.sqlite3";
  for (const char* table : {"interfaces", "samples", "aggregates"}) {
    for (const char* op : {"INSERT", "UPDATE"}) {
      std::string name = std::string("e2e_roto_") + table + "_" + op;
      ASSERT_TRUE(sqliteTool(db, "CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
                                     " BEGIN SELECT RAISE(ABORT, 'roto'); END;"));
    }
  }
  // Six failed commits at one a second.
  EXPECT_EQ(inst.proc.wait(std::chrono::seconds(60)), 1) << inst.proc.err();
  std::string err = inst.proc.err();
  size_t failures = 0;
  for (const std::string& line : lines(err)) {
    if (line.find("level=ERROR msg=\"fallo al guardar muestras\"") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, 6u) << err;
  EXPECT_TRUE(std::regex_match(
      lastLine(err),
      std::regex(kTime + " level=ERROR msg=\"velandra terminó con error\" "
                         "err=\"almacenamiento no disponible tras 6 intentos: .*roto.*\"")))
      << err;
  EXPECT_EQ(err.find("velandra detenido"), std::string::npos);

  // Closed before exit: both locks are free for the next start.
  Instance next(dir, "salida", "estado", "err2");
  ASSERT_TRUE(next.proc.waitFor(kStarted)) << next.proc.err();
  next.proc.signal(SIGTERM);
  EXPECT_EQ(next.proc.wait(), 0) << next.proc.err();
}

}  // namespace
}  // namespace velandra::service::e2e
