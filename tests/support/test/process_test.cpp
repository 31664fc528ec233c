#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::support {
namespace {

Launch shell(const std::string& script) { return {.Args = {"-c", script}, .Program = "sh"}; }

TEST(Run, KeepsOutputAndErrorApartWithTheExitStatus) {
  Outcome o = support::Run(shell("echo fuera; echo error >&2; exit 3"));
  EXPECT_EQ(o.Status, 3);
  EXPECT_EQ(o.Signal, 0);
  EXPECT_FALSE(o.Killed);
  EXPECT_EQ(o.Out, "fuera\n");
  EXPECT_EQ(o.Err, "error\n");
}

TEST(Run, ASignalEndingTheChildIsNoStatus) {
  Outcome o = support::Run(shell("kill -TERM $$; sleep 30"));
  EXPECT_EQ(o.Status, -1);
  EXPECT_EQ(o.Signal, SIGTERM);
  EXPECT_FALSE(o.Killed);
}

TEST(Run, AChildStillRunningAtTheLimitIsKilled) {
  Outcome o = support::Run({.Args = {"30"}, .Program = "sleep"}, 100ms);
  EXPECT_TRUE(o.Killed);
  EXPECT_EQ(o.Signal, SIGKILL);
  EXPECT_EQ(o.Status, -1);
}

TEST(Run, AMissingProgramExitsAsAFailedExec) {
  EXPECT_EQ(RunCommand({"velandra-programa-que-no-existe"}).Status, kCannotRun);
}

TEST(Run, PrefixWorkingDirectoryAndEnvironment) {
  TempDir dir;
  Outcome o = support::Run({.Args = {"-c", "pwd; echo $VELANDRA_PREFIJO $VELANDRA_PRUEBA"},
                            .Program = "sh",
                            .Prefix = {"env", "VELANDRA_PREFIJO=p"},
                            .Cwd = dir.Path(),
                            .Env = {"VELANDRA_PRUEBA=uno"}});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, dir.Path() + "\np uno\n");
}

TEST(Run, SanitizerOptionsAreAddedToNotReplaced) {
  const char* before = std::getenv("ASAN_OPTIONS");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("ASAN_OPTIONS", "a=1", 1);
  Outcome o = support::Run(
      {.Args = {"-c", "echo $ASAN_OPTIONS"}, .Program = "sh", .Env = {"ASAN_OPTIONS=b=2"}});
  if (saved) {
    ::setenv("ASAN_OPTIONS", saved->c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  EXPECT_EQ(o.Out, "a=1:b=2\n");
}

TEST(Process, StandardErrorToAFileIsReadWhileTheChildRuns) {
  TempDir dir;
  Process p({.Args = {"-c", "echo listo >&2; echo listo >&2; exec sleep 30"},
             .Program = "sh",
             .ErrFile = dir.File("err")});
  ASSERT_TRUE(p.Started());
  EXPECT_TRUE(p.WaitForErr("listo", 10s, 2)) << p.Err();
  EXPECT_EQ(ReadFile(dir.File("err")), "listo\nlisto\n");
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.ExitStatus(0ms), std::nullopt) << "still running";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.ExitStatus(10s), std::nullopt) << "ended by a signal";
  EXPECT_FALSE(p.Running());
}

TEST(Process, AwaitGivesUpWhenTheChildEnds) {
  Process p(shell("exit 4"));
  EXPECT_FALSE(p.Await([] { return false; }, 30s));
  EXPECT_EQ(p.ExitStatus(0ms), 4);
}

// With the reader gone, the child's next write to standard error meets a
// closed pipe, and the default disposition of SIGPIPE ends it, whatever the
// test runner does with that signal.
TEST(Process, AfterCloseStderrTheChildsWritesFindNoReader) {
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  Process p(
      shell("trap 'echo tarde >&2; echo despues' USR1; echo listo; "
            "while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.Await([&] { return p.Out() == "listo\n"; }, 10s)) << p.Out();
  p.CloseStderr();
  p.Signal(SIGUSR1);
  Outcome o = p.Wait(10s);
  EXPECT_FALSE(o.Killed);
  EXPECT_EQ(o.Signal, SIGPIPE);
  EXPECT_EQ(o.Out, "listo\n");
  EXPECT_EQ(o.Err, "");
  ::signal(SIGPIPE, previous);
}

TEST(Process, StandardErrorMayStartClosed) {
  Outcome o = support::Run({.Args = {"-c", "echo x >&2 && echo abierto || echo cerrado"},
                            .Program = "sh",
                            .CloseStderr = true});
  EXPECT_EQ(o.Out, "cerrado\n");
}

TEST(HaveCommand, FindsProgramsOnThePathOrAtTheirOwnPath) {
  EXPECT_TRUE(HaveCommand("sh"));
  EXPECT_TRUE(HaveCommand("/bin/sh"));
  EXPECT_FALSE(HaveCommand("velandra-programa-que-no-existe"));
  EXPECT_FALSE(HaveCommand("/no/existe/sh"));
  EXPECT_FALSE(HaveCommand("/etc/passwd")) << "not executable";
}

}  // namespace
}  // namespace velandra::support
