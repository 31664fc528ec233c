#include "startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "outdir/lock.h"
#include "support/log.h"

namespace velandra {
namespace {

using service::testing::FakeReader;
using service::testing::Iface;
using support::Attrs;
using support::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A reader under a given name that stops the run at its first reading, as a
// signal would, or with a cause of its own, as a failing worker would.
class StoppingReader : public FakeReader {
 public:
  StoppingReader(std::string name, base::ContextPtr stop, std::optional<base::Error> cause = {})
      : name_(std::move(name)), stop_(std::move(stop)), cause_(std::move(cause)) {}
  std::string Name() const override { return name_; }
  base::Result<std::vector<collector::Counter>> Read() override {
    if (cause_) {
      stop_->Cancel(*cause_);
    } else {
      stop_->Cancel();
    }
    return FakeReader::Read();
  }

 private:
  std::string name_;
  base::ContextPtr stop_;
  std::optional<base::Error> cause_;
};

struct Sequence {
  Sequence() {
    Cfg.OutputDir = Dir.File("salida");
    Cfg.StateDir = Dir.File("estado");
    Cfg.RenderInterval = std::chrono::minutes(5);
    Cfg.SampleInterval = std::chrono::seconds(10);
  }

  StartupSources Sources(bool bootOK, bool netlinkOK) {
    auto netlink = std::make_shared<StoppingReader>("netlink", Root);
    auto sysfs = std::make_shared<StoppingReader>("sysfs", Root);
    netlink->Set({Iface("eth0", 2)});
    sysfs->Set({Iface("eth0", 2)});
    return {
        .BootID = [bootOK]() -> base::Result<std::string> {
          if (bootOK) return "b3f1";
          return base::Fail("leyendo boot_id: open /proc/sys/kernel/random/boot_id: no existe");
        },
        .Readers = {{.Name = "netlink",
                     .Open = [netlink,
                              netlinkOK]() -> base::Result<std::shared_ptr<collector::Reader>> {
                       if (netlinkOK) return netlink;
                       return base::Fail("netlink RTM_GETLINK: protocolo no admitido");
                     }},
                    {.Name = "/sys/class/net",
                     .Open = [sysfs]() -> base::Result<std::shared_ptr<collector::Reader>> {
                       return sysfs;
                     }}},
        .Clock = [] { return std::make_shared<base::FakeClock>(service::testing::T0()); },
    };
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const base::Record& r : Sink->Records()) out.push_back(r.Message);
    return out;
  }

  TempDir Dir;
  config::Config Cfg;
  std::shared_ptr<base::MemorySink> Sink = std::make_shared<base::MemorySink>();
  base::LoggerPtr Log = std::make_shared<base::Logger>(Sink);
  base::ContextPtr Root = base::Context::WithCancel(nullptr);
};

TEST(ServiceStartup, HostWithoutNetlinkOrBootIDStartsOnSysfsAfterTwoWarnings) {
  Sequence s;
  ASSERT_TRUE(RunService(s.Cfg, s.Log, s.Root, s.Sources(false, false)));
  auto records = s.Sink->Records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].Level, base::Level::Warn);
  EXPECT_EQ(records[0].Message,
            "no se pudo leer boot_id; la continuidad entre arranques se basa en contadores");
  EXPECT_EQ(records[0].Attrs[0].Key, "err");
  EXPECT_EQ(records[1].Level, base::Level::Warn);
  EXPECT_EQ(records[1].Message, "netlink no disponible; se usa /sys/class/net");
  EXPECT_EQ(records[1].Attrs[0].Key, "err");
  EXPECT_EQ(records[2].Message, "velandra iniciado");
  EXPECT_EQ(Attrs(records[2]), (Pairs{{"salida", s.Cfg.OutputDir},
                                      {"estado", s.Cfg.StateDir},
                                      {"render", "5m0s"},
                                      {"muestreo", "10s"},
                                      {"lector", "sysfs"},
                                      {"http", "\"\""}}));
  EXPECT_EQ(records.back().Message, "velandra detenido");
  EXPECT_TRUE(records.back().Attrs.empty());
}

TEST(ServiceStartup, StartRecordNamesTheExclusionsWhenGiven) {
  Sequence s;
  auto skip = config::NamePatterns::Parse("-x", "veth*,br-*");
  ASSERT_TRUE(skip);
  s.Cfg.Exclude = *skip;
  ASSERT_TRUE(RunService(s.Cfg, s.Log, s.Root, s.Sources(true, true)));
  auto records = s.Sink->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].Message, "velandra iniciado");
  auto attrs = Attrs(records[0]);
  ASSERT_EQ(attrs.size(), 7u);
  EXPECT_EQ(attrs[5], (std::pair<std::string, std::string>{"http", "\"\""}));
  EXPECT_EQ(attrs[6], (std::pair<std::string, std::string>{"excluir", "veth*,br-*"}));
}

// The readers are tried in the order given; each one passed over warns with
// the name of the next, and a host where none opens does not start.
TEST(ServiceStartup, CounterSourcesAreTriedInOrder) {
  auto failing = [](std::string name) {
    return CounterSource{.Name = name,
                         .Open = [name]() -> base::Result<std::shared_ptr<collector::Reader>> {
                           return base::Fail(name + ": no disponible aquí");
                         }};
  };
  {
    Sequence s;
    auto sources = s.Sources(true, false);
    sources.Readers.insert(sources.Readers.begin(), failing("ebpf"));
    ASSERT_TRUE(RunService(s.Cfg, s.Log, s.Root, sources));
    auto messages = s.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "ebpf no disponible; se usa netlink");
    EXPECT_EQ(messages[1], "netlink no disponible; se usa /sys/class/net");
    EXPECT_EQ(messages[2], "velandra iniciado");
  }
  {
    Sequence s;
    auto sources = s.Sources(true, true);
    sources.Readers = {failing("netlink"), failing("/sys/class/net")};
    auto outcome = RunService(s.Cfg, s.Log, s.Root, sources);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Message(), "/sys/class/net: no disponible aquí");
    EXPECT_EQ(s.Messages(),
              (std::vector<std::string>{"netlink no disponible; se usa /sys/class/net",
                                        "no se pudo iniciar"}));
  }
}

TEST(ServiceStartup, NetlinkAndBootIDGiveNoWarnings) {
  Sequence s;
  ASSERT_TRUE(RunService(s.Cfg, s.Log, s.Root, s.Sources(true, true)));
  auto records = s.Sink->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].Message, "velandra iniciado");
  EXPECT_EQ(Attrs(records[0])[4], (std::pair<std::string, std::string>{"lector", "netlink"}));
  EXPECT_EQ(records.back().Message, "velandra detenido");
}

TEST(ServiceStartup, FailedOpenIsOneErrorAndNoStartRecord) {
  Sequence s;
  auto held = outdir::LockFile(
      (std::filesystem::create_directories(s.Cfg.StateDir), s.Cfg.StateDir + "/lock"));
  ASSERT_TRUE(held);
  auto outcome = RunService(s.Cfg, s.Log, s.Root, s.Sources(true, true));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().Is(outdir::kErrAlreadyRunning));
  auto records = s.Sink->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, base::Level::Error);
  EXPECT_EQ(records[0].Message, "no se pudo iniciar");
  EXPECT_EQ(Attrs(records[0]),
            (Pairs{{"err", "\"otra instancia de velandra ya está en ejecución (" + s.Cfg.StateDir +
                               "/lock)\""}}));
}

TEST(ServiceStartup, FailedRunIsClosedAndEndsWithTheErrorRecord) {
  Sequence s;
  // Cancelling the root with a cause of its own is a failure, not a stop.
  auto sources = s.Sources(true, true);
  base::ContextPtr root = s.Root;
  sources.Readers[0].Open = [root]() -> base::Result<std::shared_ptr<collector::Reader>> {
    return std::make_shared<StoppingReader>(
        "netlink", root, base::Error("servidor HTTP en :8080: dirección en uso"));
  };
  auto outcome = RunService(s.Cfg, s.Log, s.Root, sources);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Message(), "servidor HTTP en :8080: dirección en uso");
  auto last = s.Sink->Records().back();
  EXPECT_EQ(last.Level, base::Level::Error);
  EXPECT_EQ(last.Message, "velandra terminó con error");
  EXPECT_EQ(Attrs(last), (Pairs{{"err", "\"servidor HTTP en :8080: dirección en uso\""}}));
  // Closed: both locks are free again.
  EXPECT_TRUE(outdir::LockFile(s.Cfg.OutputDir + "/.velandra.lock"));
  EXPECT_TRUE(outdir::LockFile(s.Cfg.StateDir + "/lock"));
}

}  // namespace
}  // namespace velandra
