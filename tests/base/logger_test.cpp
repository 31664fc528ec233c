#include "base/logger.h"

#include <date/date.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/zone.h"

namespace velandra::base {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

// 2025-03-01 13:05:09.040 UTC, plus `extra`.
Time sampleInstant(Duration extra = 0ns) {
  return sys_days{year{2025} / March / 1} + 13h + 5min + 9s + 40ms + extra;
}

struct TimeCase {
  const char* Zone;
  Time T;
  const char* Want;
};

class LogTime : public testing::TestWithParam<TimeCase> {};

TEST_P(LogTime, WritesLocalTimeWithOffset) {
  EXPECT_EQ(FormatLogTime(GetParam().T, base::LocateZone(GetParam().Zone)), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogTime,
    testing::Values(TimeCase{"Europe/Madrid", sampleInstant(), "2025-03-01T14:05:09.040+01:00"},
                    TimeCase{"UTC", sampleInstant(), "2025-03-01T13:05:09.040Z"},
                    // Truncated, not rounded, to the millisecond.
                    TimeCase{"UTC", sampleInstant(999999ns), "2025-03-01T13:05:09.040Z"},
                    TimeCase{"UTC", sys_days{year{2025} / 1 / 1} + 0ns, "2025-01-01T00:00:00.000Z"},
                    TimeCase{"Europe/Madrid", sys_days{year{2025} / July / 1} + 0ns,
                             "2025-07-01T02:00:00.000+02:00"},
                    TimeCase{"America/New_York", sampleInstant(), "2025-03-01T08:05:09.040-05:00"},
                    TimeCase{"Asia/Kolkata", sampleInstant(), "2025-03-01T18:35:09.040+05:30"},
                    // The local date moves back a day before midnight UTC.
                    TimeCase{"America/Sao_Paulo", sys_days{year{2025} / 1 / 1} + 1h + 0ns,
                             "2024-12-31T22:00:00.000-03:00"}));

TEST(LogTime, HostZoneFollowsTZ) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  std::string got = FormatLogTime(sampleInstant(), nullptr);
  setenv("TZ", "UTC", 1);
  tzset();
  std::string utc = FormatLogTime(sampleInstant(), nullptr);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(got, "2025-03-01T18:35:09.040+05:30");
  EXPECT_EQ(utc, "2025-03-01T13:05:09.040Z");
}

Logger madridLogger(std::shared_ptr<LogSink> sink, Level min = Level::Info) {
  return Logger(std::move(sink), min, base::LocateZone("Europe/Madrid"));
}

TEST(LoggerFormat, StartRecordLineIsExact) {
  Logger log = madridLogger(nullptr);
  Record r{sampleInstant(),
           Level::Info,
           "velandra iniciado",
           {{"salida", "/srv/graficas"},
            {"estado", "/srv/graficas/.velandra"},
            {"render", 5min},
            {"muestreo", 10s},
            {"lector", "netlink"},
            {"http", ""}}};
  EXPECT_EQ(log.Format(r),
            "time=2025-03-01T14:05:09.040+01:00 level=INFO msg=\"velandra iniciado\" "
            "salida=/srv/graficas estado=/srv/graficas/.velandra render=5m0s muestreo=10s "
            "lector=netlink http=\"\"\n");
}

struct ValueCase {
  base::Attr Attr;
  const char* Want;
};

class LoggerValue : public testing::TestWithParam<ValueCase> {};

TEST_P(LoggerValue, WritesTheValueForm) {
  EXPECT_EQ(FormatValue(GetParam().Attr.Value), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggerValue,
    testing::Values(ValueCase{{"k", "eth0"}, "eth0"}, ValueCase{{"k", ""}, "\"\""},
                    ValueCase{{"k", "a b"}, "\"a b\""}, ValueCase{{"k", 42}, "42"},
                    ValueCase{{"k", -7L}, "-7"},
                    ValueCase{{"k", 18446744073709551615ULL}, "18446744073709551615"},
                    ValueCase{{"k", 9223372036854775808ULL}, "9223372036854775808"},
                    ValueCase{{"k", true}, "true"}, ValueCase{{"k", false}, "false"},
                    ValueCase{{"k", 90s}, "1m30s"}, ValueCase{{"k", 0ns}, "0s"},
                    ValueCase{{"k", 250ms}, "250ms"},
                    ValueCase{{"k", Error("disco lleno")}, "\"disco lleno\""},
                    ValueCase{{"k", Error("falló\nsegunda línea")}, "\"falló\\nsegunda línea\""},
                    ValueCase{{"k", Error("eof")}, "eof"}));

TEST(Logger, WritesLevelsAtOrAboveTheThreshold) {
  auto sink = std::make_shared<MemorySink>();
  Logger log = madridLogger(sink);
  log.Debug("oculto");
  log.Info("uno");
  log.Warn("dos", {{"if", "eth0"}});
  log.Error("tres", {{"err", Error("a\nb")}});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 3u);
  std::regex prefix(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  EXPECT_TRUE(lines[0].ends_with(" level=INFO msg=uno\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" level=WARN msg=dos if=eth0\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" level=ERROR msg=tres err=\"a\\nb\"\n")) << lines[2];
  EXPECT_EQ(sink->Find("dos").size(), 1u);
}

TEST(Logger, DebugThresholdKeepsDebug) {
  auto sink = std::make_shared<MemorySink>();
  Logger log = madridLogger(sink, Level::Debug);
  log.Debug("visible");
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_TRUE(sink->Lines()[0].ends_with(" level=DEBUG msg=visible\n"));
}

TEST(Logger, DiscardWritesNothingAndIsSafe) {
  auto log = Logger::Discard();
  EXPECT_FALSE(log->Enabled(Level::Error));
  log->Error("nada", {{"err", Error("x")}});
}

// Many threads writing long lines to one file: each line must arrive whole.
TEST(Logger, ConcurrentLinesNeverInterleave) {
  auto path = std::filesystem::temp_directory_path() /
              ("velandra-log-" + std::to_string(::getpid()) + ".txt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    Logger log(std::make_shared<FdSink>(fd), Level::Info, base::LocateZone("UTC"));
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        std::string filler(6000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log.Info(filler, {{"hilo", t}, {"n", i}});
      });
    }
  }
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  std::set<std::pair<int, int>> seen;
  while (std::getline(in, line)) {
    // time=… level=INFO msg=<6000 times one letter> hilo=<t> n=<i>
    std::istringstream fields(line);
    std::string time, level, msg, hilo, n, extra;
    fields >> time >> level >> msg >> hilo >> n;
    ASSERT_FALSE(fields >> extra) << line.substr(0, 120);
    ASSERT_TRUE(time.starts_with("time=") && level == "level=INFO") << line.substr(0, 120);
    ASSERT_TRUE(hilo.starts_with("hilo=") && n.starts_with("n=")) << line.substr(0, 120);
    int t = std::stoi(hilo.substr(5));
    ASSERT_EQ(msg, "msg=" + std::string(6000, static_cast<char>('a' + t)));
    seen.emplace(t, std::stoi(n.substr(2)));
  }
  std::filesystem::remove(path);
  EXPECT_EQ(seen.size(), 8u * 200u);
}

// The process logger on a real standard error: a file put in place of fd 2
// for the test, with JOURNAL_STREAM naming that file, another one, or
// nothing that parses.
struct JournalCase {
  const char* Name;
  // The variable's value from the file's "DEV:INODE" and another file's; null unsets it.
  std::function<std::optional<std::string>(const std::string& mine, const std::string& other)>
      Stream;
  bool Priorities;
};

std::string devIno(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class ProcessLogger : public testing::TestWithParam<JournalCase> {};

TEST_P(ProcessLogger, PrefixesPrioritiesOnlyOnTheJournalsStream) {
  auto dir =
      std::filesystem::temp_directory_path() / ("velandra-journal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string mine = dir / "stderr", other = dir / "otro";
  std::ofstream(other) << "";
  int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto value = GetParam().Stream(devIno(mine), devIno(other));
  const char* old = std::getenv("JOURNAL_STREAM");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  if (value) {
    ::setenv("JOURNAL_STREAM", value->c_str(), 1);
  } else {
    ::unsetenv("JOURNAL_STREAM");
  }
  std::fflush(stderr);
  int kept = ::dup(STDERR_FILENO);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
  {
    auto log = Logger::ToStderr();
    log->Debug("oculto");
    log->Info("iniciado", {{"salida", "/srv/g"}});
    log->Warn("aviso");
    log->Error("fallo", {{"err", Error("sin espacio")}});
  }
  ::dup2(kept, STDERR_FILENO);
  ::close(kept);
  ::close(fd);
  if (saved) {
    ::setenv("JOURNAL_STREAM", saved->c_str(), 1);
  } else {
    ::unsetenv("JOURNAL_STREAM");
  }
  std::ifstream in(mine);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(lines.size(), 3u);
  const std::string tail[] = {" level=INFO msg=iniciado salida=/srv/g", " level=WARN msg=aviso",
                              " level=ERROR msg=fallo err=\"sin espacio\""};
  const std::string prefix[] = {"<6>", "<4>", "<3>"};
  static const std::regex kTime(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
  for (size_t k = 0; k < 3; ++k) {
    std::string want = GetParam().Priorities ? prefix[k] : "";
    ASSERT_TRUE(lines[k].starts_with(want + "time=")) << GetParam().Name << ": " << lines[k];
    std::string rest = lines[k].substr(want.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, kTime, std::regex_constants::match_continuous))
        << GetParam().Name << ": " << lines[k];
    EXPECT_EQ(rest.substr(static_cast<size_t>(m.length())), tail[k]) << GetParam().Name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProcessLogger,
    testing::Values(
        JournalCase{"its own device and inode",
                    [](const std::string& mine, const std::string&) { return mine; }, true},
        JournalCase{"another file's",
                    [](const std::string&, const std::string& other) { return other; }, false},
        JournalCase{"unset",
                    [](const std::string&, const std::string&) -> std::optional<std::string> {
                      return std::nullopt;
                    },
                    false},
        JournalCase{"empty", [](const std::string&, const std::string&) { return std::string(); },
                    false},
        JournalCase{"its inode alone",
                    [](const std::string& mine, const std::string&) {
                      return mine.substr(mine.find(':') + 1);
                    },
                    false},
        JournalCase{"with something after it",
                    [](const std::string& mine, const std::string&) { return mine + "x"; }, false},
        JournalCase{"device and inode swapped",
                    [](const std::string& mine, const std::string&) {
                      size_t colon = mine.find(':');
                      return mine.substr(colon + 1) + ":" + mine.substr(0, colon);
                    },
                    false}));

}  // namespace
}  // namespace velandra::base
