// The package on a booted Debian 12 system, beside nginx and Debian's
// prometheus-node-exporter, through the real services: from a history that
// the dynamic user of earlier versions left, through an upgrade, the web
// server, node_exporter's textfile collector, a restart, removal, purge and a
// fresh install. The tests are the steps of one administrator's story on one
// machine and run in the order written, each starting where the one before
// left the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "../package_support.h"
#include "machine.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velandra::package {
namespace {

namespace fs = std::filesystem;

const std::string kHistory = "/var/lib/velandra/historial/history.sqlite3";
const std::string kGraphs = "/var/lib/velandra/graficas";
const std::string kTextfile = "/var/lib/prometheus/node-exporter/velandra.prom";
const std::string kPublished = "/var/www/html/trafico";
const std::string kDebs = "/srv/paquetes";
// The binaries of the package, outside any package: what the dynamic user ran.
const std::string kDynamic = "/opt/velandra-dinamico";

// The names in a Depends field, the first of each set of alternatives.
std::vector<std::string> dependedOn(const std::string& field) {
  std::vector<std::string> names;
  std::stringstream in(field);
  static const std::regex kName(R"(^\s*([a-z0-9][a-z0-9+.-]+))");
  for (std::string item; std::getline(in, item, ',');) {
    std::smatch m;
    if (std::regex_search(item, m, kName)) names.push_back(m[1]);
  }
  return names;
}

std::string words(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& w : list) out += " " + w;
  return out;
}

struct History {
  int64_t Samples = -1;  // -1: no history to read
  int64_t First = 0;     // end of the first sample, Unix nanoseconds
  int64_t Last = 0;
};

class BootedSystem : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { machine_.reset(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_TRUE(machine_ && machine_->Booted()) << (machine_ ? machine_->Error() : "");
  }

  static Machine& M() { return *machine_; }

  // Runs `script` in the machine; a failure fails the test, with its output.
  static support::Outcome Must(const std::string& script, std::chrono::milliseconds limit = 300s) {
    support::Outcome r = machine_->Sh(script, limit);
    EXPECT_EQ(r.Status, 0) << script << "\n" << r.Out << r.Err;
    return r;
  }
  static std::string Out(const std::string& script) {
    std::string out = machine_->Sh(script).Out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static bool Exists(const std::string& path) {
    return machine_->Sh("test -e " + Quote(path) + " || test -L " + Quote(path)).Status == 0;
  }
  static std::string Active(const std::string& unit) {
    return Out("systemctl is-active " + Quote(unit));
  }

  // Read as the history's owner, so that whatever SQLite adds beside the
  // file keeps that owner; the capability only lets it through the root-only
  // directory where a dynamic user's history lives.
  static std::string Sql(const std::string& sql) {
    return Out("db=" + kHistory +
               "; [ -e \"$db\" ] || exit 3; "
               "setpriv --reuid=$(stat -L -c %u \"$db\") --regid=$(stat -L -c %g \"$db\") "
               "--clear-groups --inh-caps=+dac_read_search --ambient-caps=+dac_read_search "
               "sqlite3 -readonly \"$db\" " +
               Quote(sql));
  }
  static History HistoryNow() {
    std::string row = Sql("SELECT COUNT(*), MIN(end_ns), MAX(end_ns) FROM samples");
    History h;
    std::smatch m;
    static const std::regex kRow(R"(^(\d+)\|(\d*)\|(\d*)$)");
    if (!std::regex_match(row, m, kRow)) return h;
    h.Samples = std::stoll(m[1]);
    h.First = m[2].length() > 0 ? std::stoll(m[2]) : 0;
    h.Last = m[3].length() > 0 ? std::stoll(m[3]) : 0;
    return h;
  }
  // Whether the service has stored more than `than` samples, within a minute.
  static bool Grows(int64_t than) {
    return support::WaitUntil([&] { return HistoryNow().Samples > than; }, 60s, 500ms);
  }
  // The history `before` is still all there: the same first sample, and every
  // sample up to its last one.
  static void ExpectKept(const History& before) {
    ASSERT_GT(before.Samples, 0);
    History now = HistoryNow();
    EXPECT_EQ(now.First, before.First) << "el historial empieza en otro momento";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM samples WHERE end_ns <= " + std::to_string(before.Last)),
              std::to_string(before.Samples))
        << "faltan muestras de antes";
  }
  // Files under `dir` that are not the service user's.
  static std::string NotTheUsers(const std::string& dir) {
    return Out("find " + Quote(dir) + " \\( \\! -user velandra -o \\! -group velandra \\) -print");
  }
  // systemd-analyze's overall exposure of `unit`, or -1.
  static double Exposure(const std::string& unit) {
    std::string text = Out("systemd-analyze security --no-pager " + Quote(unit));
    std::smatch m;
    static const std::regex kLevel(R"(Overall exposure level for \S+: (\d+\.\d+))");
    return std::regex_search(text, m, kLevel) ? std::stod(m[1]) : -1;
  }
  static std::string Metrics() {
    return machine_->InNetwork({"curl", "-fsS", "http://127.0.0.1:9100/metrics"}).Out;
  }
  // A script that prints those of `packages` that are not installed.
  static std::string Missing(const std::vector<std::string>& packages) {
    return "for p in" + words(packages) +
           "; do dpkg-query -W -f '${Status}' $p 2>/dev/null | grep -q 'ok installed' || echo $p; "
           "done";
  }
  static std::string Install(const std::string& deb) {
    return "apt-get install -y --no-install-recommends " + kDebs + "/" + deb;
  }

  static std::string skip_;
  static std::string failure_;
  static std::unique_ptr<Machine> machine_;
  static std::string version_;
  static std::string current_;   // the package the tests built
  static std::string previous_;  // the same, under a lower version
  static std::vector<std::string> depends_;
  static std::vector<std::string> fresh_;  // those of depends_ that the image lacks
};

std::string BootedSystem::skip_;
std::string BootedSystem::failure_;
std::unique_ptr<Machine> BootedSystem::machine_;
std::string BootedSystem::version_;
std::string BootedSystem::current_;
std::string BootedSystem::previous_;
std::vector<std::string> BootedSystem::depends_;
std::vector<std::string> BootedSystem::fresh_;

void BootedSystem::SetUpTestSuite() {
  skip_ = CannotBoot();
  if (!skip_.empty()) return;
  std::string changelog = std::string(VELANDRA_SOURCE_DIR) + "/debian/changelog";
  version_ = Output("dpkg-parsechangelog -S Version -l " + Quote(changelog));
  std::string arch = Output("dpkg-architecture -qDEB_HOST_ARCH");
  std::string deb = std::string(VELANDRA_DEB_DIR) + "/velandra_" + version_ + "_" + arch + ".deb";
  if (!fs::exists(deb)) {
    skip_ = "no hay paquete en " + deb + " (faltan debhelper o dpkg-buildpackage)";
    return;
  }
  current_ = fs::path(deb).filename();
  previous_ = "velandra_" + version_ + "~anterior_" + arch + ".deb";
  depends_ = dependedOn(Output("dpkg-deb -f " + Quote(deb) + " Depends"));

  std::vector<std::string> download = {"nginx-light", "prometheus-node-exporter",
                                       "prometheus-node-exporter-collectors", "man-db"};
  download.insert(download.end(), depends_.begin(), depends_.end());
  Image image =
      MakeImage({.Install = {"systemd", "systemd-sysv", "dbus", "sqlite3"}, .Download = download},
                VELANDRA_BOOTED_DIR);
  if (image.Root.empty()) {
    failure_ = image.Error;
    return;
  }
  machine_ = std::make_unique<Machine>(image.Root, VELANDRA_BOOTED_DIR);
  if (!machine_->Booted()) return;

  // The package as built, and the same under a lower version, as a previous
  // build would be; its binaries bare, for the dynamic user's history.
  std::string root = machine_->Root();
  support::TempDir scratch;
  std::string repack = scratch.File("anterior");
  support::Outcome put =
      Sh("set -e; mkdir -p " + Quote(root + kDebs) + " " + Quote(root + kDynamic) + "; cp " +
         Quote(deb) + " " + Quote(root + kDebs) + "; dpkg-deb -R " + Quote(deb) + " " +
         Quote(repack) + "; sed -i 's/^Version: .*/Version: " + version_ + "~anterior/' " +
         Quote(repack + "/DEBIAN/control") + "; dpkg-deb --root-owner-group -b " + Quote(repack) +
         " " + Quote(root + kDebs + "/" + previous_) + " >/dev/null; cp " +
         Quote(repack + "/usr/bin/velandra") + " " + Quote(repack + "/usr/bin/velandra-informe") +
         " " + Quote(root + kDynamic));
  if (put.Status != 0) {
    failure_ = "no se pudieron preparar los paquetes: " + put.Err;
    return;
  }
  // What the administrator had before: the web server and node_exporter
  // with its collectors, and what the earlier velandra needed, installed from
  // the archive as its dependencies (so that they go again with it).
  fresh_ = support::Lines(machine_->Sh(Missing(depends_)).Out);
  support::Outcome tools = machine_->Sh(
      "apt-get install -y --no-install-recommends nginx-light prometheus-node-exporter "
      "prometheus-node-exporter-collectors man-db" +
      words(depends_) + (fresh_.empty() ? "" : " && apt-mark auto" + words(fresh_)));
  if (tools.Status != 0) failure_ = "apt-get install falló:\n" + tools.Out + tools.Err;
}

// The earlier package ran its service and its report as a dynamic user:
// systemd kept the history in /var/lib/private/velandra, owned by a uid of its
// own, and the report's file in /run/private/velandra-informe. Installing the
// package hands all of it to the system user.
TEST_F(BootedSystem, InstallTakesOverTheHistoryOfTheDynamicUser) {
  Must(
      "systemd-run --unit=velandra-dinamico -p DynamicUser=yes -p User=velandra "
      "-p StateDirectory=velandra -p StateDirectoryMode=0755 " +
      kDynamic + "/velandra -o " + kGraphs + " -state /var/lib/velandra/historial -i 1s -t 1s");
  ASSERT_TRUE(support::WaitUntil([] { return HistoryNow().Samples >= 3; }, 60s, 500ms))
      << Out("journalctl -u velandra-dinamico --no-pager");
  Must("systemctl stop velandra-dinamico");
  Must(
      "systemd-run --wait -p DynamicUser=yes -p User=velandra -p StateDirectory=velandra "
      "-p RuntimeDirectory=velandra-informe -p RuntimeDirectoryPreserve=yes " +
      kDynamic + "/velandra-informe -state /var/lib/velandra/historial -f openmetrics " +
      "-salida /run/velandra-informe/velandra.prom");
  ASSERT_EQ(Out("readlink /var/lib/velandra"), "private/velandra");
  ASSERT_GE(std::stoi(Out("stat -c %u /var/lib/private/velandra")), 61184) << "no es dinámico";
  ASSERT_TRUE(Exists("/run/private/velandra-informe/velandra.prom"));
  History before = HistoryNow();
  Must("rm -r " + kDynamic);

  Must(Install(previous_));

  std::string user = Out("getent passwd velandra");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(user, m, std::regex(R"(velandra:x:(\d+):(\d+):.*:(.*))"))) << user;
  EXPECT_LT(std::stoi(m[1]), 1000) << "no es un usuario de sistema: " << user;
  EXPECT_EQ(m[3], "/usr/sbin/nologin");
  EXPECT_EQ(Active("velandra.service"), "active");
  EXPECT_EQ(Out("stat -c %F /var/lib/velandra"), "directory");
  EXPECT_FALSE(Exists("/var/lib/private/velandra"));
  EXPECT_EQ(NotTheUsers("/var/lib/velandra"), "");
  ExpectKept(before);
  EXPECT_TRUE(Grows(before.Samples)) << Out("journalctl -u velandra --no-pager");
}

TEST_F(BootedSystem, UpgradeKeepsTheHistoryAndTheServiceRunning) {
  ASSERT_EQ(Out("dpkg-query -W -f '${Version}' velandra"), version_ + "~anterior");
  History before = HistoryNow();
  Must(Install(current_));
  EXPECT_EQ(Out("dpkg-query -W -f '${Version}' velandra"), version_);
  EXPECT_EQ(Active("velandra.service"), "active");
  ExpectKept(before);
  EXPECT_TRUE(Grows(HistoryNow().Samples)) << Out("journalctl -u velandra --no-pager");
}

// The graphs are for everyone (the web server's user here); the history only
// for the service's user.
TEST_F(BootedSystem, GraphsAreWorldReadableAndTheHistoryPrivate) {
  struct Case {
    std::string Path;
    std::string Want;  // mode, owner, group
  };
  for (const Case& c : std::vector<Case>{
           {"/var/lib/velandra", "755 velandra velandra"},
           {kGraphs, "755 velandra velandra"},
           {kGraphs + "/lo-dia.png", "644 velandra velandra"},
           {"/var/lib/velandra/historial", "700 velandra velandra"},
           {kHistory, "600 velandra velandra"},
       }) {
    EXPECT_EQ(Out("stat -c '%a %U %G' " + Quote(c.Path)), c.Want) << c.Path;
  }
  const std::string asWebServer = "setpriv --reuid=www-data --regid=www-data --clear-groups ";
  support::Outcome png = M().Sh(asWebServer + "cat " + kGraphs + "/lo-dia.png");
  EXPECT_EQ(png.Status, 0) << png.Err;
  EXPECT_TRUE(png.Out.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_NE(M().Sh(asWebServer + "ls " + kGraphs).Out.find("lo-mes.png"), std::string::npos);
  support::Outcome history = M().Sh(asWebServer + "cat " + kHistory);
  EXPECT_NE(history.Status, 0);
  EXPECT_NE(history.Err.find("Permission denied"), std::string::npos) << history.Err;
}

TEST_F(BootedSystem, UnitsVerifyCleanAndAreNoLessConfined) {
  support::Outcome verify = M().Sh(
      "systemd-analyze verify /lib/systemd/system/velandra.service "
      "/lib/systemd/system/velandra-informe.service /lib/systemd/system/velandra-informe.timer");
  EXPECT_EQ(verify.Status, 0);
  EXPECT_EQ(verify.Out + verify.Err, "");
  // The exposure of the units of the dynamic user, measured the same way.
  double service = Exposure("velandra.service");
  double report = Exposure("velandra-informe.service");
  RecordProperty("exposure_velandra_service", std::to_string(service));
  RecordProperty("exposure_velandra_informe_service", std::to_string(report));
  EXPECT_GE(service, 0);
  // 1.7 before the read-only adjtimex was let through (ProtectClock= off,
  // @clock allowed less adjtimex's setting calls by the empty capability set).
  EXPECT_LE(service, 1.9);
  EXPECT_GE(report, 0);
  EXPECT_LE(report, 0.9);
}

// Debian's node_exporter reads /var/lib/prometheus/node-exporter, where its
// collectors' timers write (apt.prom); the report's timer puts its file
// there too, and nothing of node_exporter's is changed.
TEST_F(BootedSystem, TimerPutsTheTotalsBesideTheOtherTextfileMetrics) {
  ASSERT_EQ(Active("prometheus-node-exporter.service"), "active");
  ASSERT_TRUE(support::WaitUntil(
      [] { return Exists("/var/lib/prometheus/node-exporter/apt.prom"); }, 120s, 1s))
      << Out("systemctl status --no-pager prometheus-node-exporter-apt.service");

  Must("systemctl enable --now velandra-informe.timer");
  EXPECT_EQ(Out("systemctl is-enabled velandra-informe.timer"), "enabled");
  ASSERT_TRUE(support::WaitUntil([] { return Exists(kTextfile); }, 60s, 500ms))
      << Out("journalctl -u velandra-informe --no-pager");
  EXPECT_EQ(Out("stat -c '%a %U' " + kTextfile), "644 root");

  std::string metrics;
  support::WaitUntil(
      [&] {
        metrics = Metrics();
        return metrics.find("\nvelandra_") != std::string::npos;
      },
      30s, 1s);
  EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
  EXPECT_TRUE(std::regex_search(
      metrics,
      std::regex(R"(\nvelandra_traffic_bytes\{device="lo",direction="rx",period="day"\} \d+\n)")))
      << metrics;
  for (const char* file : {"apt.prom", "velandra.prom"}) {
    EXPECT_TRUE(std::regex_search(
        metrics, std::regex(std::string(R"(\nnode_textfile_mtime_seconds\{file="[^"]*)") + file +
                            R"("\} )")))
        << file;
  }
  EXPECT_TRUE(std::regex_search(metrics, std::regex(R"(\napt_upgrades_pending)"))) << metrics;

  // Every series the report's rules look at is there. The group on the
  // service's own /metrics is checked against a serving binary by the
  // unpacked package's test: the packaged service has no web view.
  std::string rules = support::ReadFile(
      M().Root() + "/usr/share/doc/velandra/examples/prometheus/velandra.rules.yml");
  rules = rules.substr(0, rules.find("\n  - name: velandra-service\n"));
  std::set<std::string> used;
  // A series name, not a part of a recorded one, which the rules make themselves.
  static const std::regex kName(R"((^|[^:\w])(velandra_[a-z_]+)(?![:\w]))");
  for (auto it = std::sregex_iterator(rules.begin(), rules.end(), kName);
       it != std::sregex_iterator(); ++it) {
    used.insert((*it)[2].str());
  }
  EXPECT_FALSE(used.empty());
  for (const std::string& name : used) {
    EXPECT_TRUE(std::regex_search(metrics, std::regex("\n" + name + "[{ ]"))) << name;
  }

  EXPECT_EQ(Out("dpkg --verify prometheus-node-exporter"), "");
  // The dynamic user's leftover went with the report's first run.
  EXPECT_FALSE(Exists("/run/private/velandra-informe"));
}

// The drop-in of the examples moves the graphs into nginx's tree; the
// nginx snippet serves them and hides the dot files beside them.
TEST_F(BootedSystem, DropInPublishesTheGraphsThroughNginx) {
  History before = HistoryNow();
  // Back to the packaged unit however this ends, and the published
  // directory goes, so that the steps after this one start as they would.
  struct Revert {
    ~Revert() {
      Must("systemctl revert velandra && systemctl restart velandra && rm -rf " + kPublished);
      EXPECT_EQ(Active("velandra.service"), "active");
    }
  } revert;
  Must("install -d -o velandra -g velandra " + kPublished +
       " && mkdir -p /etc/systemd/system/velandra.service.d"
       " && cp /usr/share/doc/velandra/examples/systemd/velandra-publish.conf "
       "/etc/systemd/system/velandra.service.d/override.conf"
       " && systemctl daemon-reload && systemctl restart velandra");
  ASSERT_TRUE(support::WaitUntil([] { return Exists(kPublished + "/lo-anual.png"); }, 60s, 500ms))
      << Out("journalctl -u velandra --no-pager | tail -20");
  EXPECT_EQ(Out("find /var/www -name 'history.sqlite3*'"), "");
  ExpectKept(before);
  double exposure = Exposure("velandra.service");
  EXPECT_GE(exposure, 0);
  EXPECT_LE(exposure, 1.9);

  Must(
      "cp /usr/share/doc/velandra/examples/nginx/velandra.conf /etc/nginx/snippets/ && "
      "sed -i '0,/server_name _;/s//server_name _;\\n\\tinclude snippets\\/velandra.conf;/' "
      "/etc/nginx/sites-available/default && nginx -t -q && systemctl reload nginx");
  // A reload takes effect when nginx's workers have taken the new
  // configuration, a moment after systemctl returns. Only the snippet's
  // location sends the header: the site's own serves the directory's
  // index.html too, with the same links.
  support::Outcome index;
  support::WaitUntil(
      [&] {
        index = M().InNetwork({"curl", "-sS", "-i", "http://127.0.0.1/trafico/"});
        return index.Out.find("Cache-Control: no-cache") != std::string::npos;
      },
      10s, 200ms);
  EXPECT_NE(index.Out.find("Cache-Control: no-cache"), std::string::npos) << index.Out;
  EXPECT_NE(index.Out.find("lo-mes.png"), std::string::npos) << index.Out << index.Err;
  EXPECT_EQ(index.Out.find(".velandra"), std::string::npos) << index.Out;
  EXPECT_EQ(M().InNetwork({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                           "http://127.0.0.1/trafico/.velandra.lock"})
                .Out,
            "404");
  // The same bytes as the file, unless the service replaced it in between.
  support::TempDir got;
  std::string file = got.File("lo-dia.png");
  bool same = support::WaitUntil(
      [&] {
        support::Outcome r =
            M().InNetwork({"curl", "-sS", "-o", file, "-w", "%{http_code} %{content_type}",
                           "http://127.0.0.1/trafico/lo-dia.png"});
        return r.Out == "200 image/png" &&
               support::ReadFile(file) ==
                   support::ReadFile(M().Root() + kPublished + "/lo-dia.png");
      },
      10s, 500ms);
  EXPECT_TRUE(same) << "nginx no sirve la gráfica tal cual";
  EXPECT_TRUE(support::ReadFile(file).starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(BootedSystem, RestartKeepsTheHistoryAndItsOwner) {
  std::string uid = Out("id -u velandra");
  History before = HistoryNow();
  Must("systemctl restart velandra");
  EXPECT_EQ(Active("velandra.service"), "active");
  EXPECT_EQ(Out("id -u velandra"), uid);
  EXPECT_EQ(NotTheUsers("/var/lib/velandra"), "");
  ExpectKept(before);
  // The stop was a clean one: the last rendering, then the database closed.
  EXPECT_NE(Out("journalctl -u velandra -o cat --no-pager").find("msg=\"velandra detenido\""),
            std::string::npos);
  EXPECT_TRUE(Grows(HistoryNow().Samples));
}

// The journal stores each line at the priority of its level: a warning is
// found among warnings, and the start record, at INFO, is not.
TEST_F(BootedSystem, TheJournalHasEachLineAtItsLevel) {
  // A TZ that names no zone is said once, as a warning, at the start.
  std::string since = Out("date +%s");
  Must(
      "mkdir -p /run/systemd/system/velandra.service.d && "
      "printf '[Service]\\nEnvironment=TZ=Ninguna/Zona\\n' "
      ">/run/systemd/system/velandra.service.d/tz.conf && systemctl daemon-reload && "
      "systemctl restart velandra");
  bool started = support::WaitUntil(
      [&] {
        return Out("journalctl -u velandra -o cat --no-pager --since @" + since)
                   .find("msg=\"velandra iniciado\"") != std::string::npos;
      },
      30s, 500ms);
  Must(
      "rm /run/systemd/system/velandra.service.d/tz.conf && systemctl daemon-reload && "
      "systemctl restart velandra");
  ASSERT_TRUE(started) << Out("journalctl -u velandra --no-pager | tail -20");
  std::string warnings = Out("journalctl -u velandra -p warning -o cat --no-pager");
  // The service's own lines, without systemd's about the unit.
  std::string infos =
      Out("journalctl _SYSTEMD_UNIT=velandra.service _COMM=velandra -p info -o cat --no-pager");
  EXPECT_NE(warnings.find("level=WARN msg=\"TZ no nombra"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("level=INFO"), std::string::npos) << warnings;
  EXPECT_NE(infos.find("level=INFO msg=\"velandra iniciado\""), std::string::npos);
  // journald took the prefix as the priority and kept the line as written.
  for (const std::string& line : support::Lines(infos)) {
    EXPECT_TRUE(line.starts_with("time=")) << line;
  }
  std::string onlyWarnings = Out("journalctl -u velandra -p warning..warning -o cat --no-pager");
  EXPECT_NE(onlyWarnings.find("level=WARN msg=\"TZ no nombra"), std::string::npos) << onlyWarnings;
  std::string onlyInfo = Out(
      "journalctl _SYSTEMD_UNIT=velandra.service _COMM=velandra -p info..info -o cat --no-pager");
  EXPECT_EQ(onlyInfo.find("level=WARN"), std::string::npos) << onlyInfo;
}

TEST_F(BootedSystem, RemoveStopsEverythingAndKeepsTheHistory) {
  History before = HistoryNow();
  Must("apt-get remove -y velandra");
  EXPECT_EQ(Active("velandra.service"), "inactive");
  EXPECT_EQ(Active("velandra-informe.timer"), "inactive");
  EXPECT_FALSE(Exists("/lib/systemd/system/velandra.service"));
  EXPECT_TRUE(Exists(kHistory));
  ExpectKept(before);
  // Its totals are not exported as if still current; the others are.
  EXPECT_FALSE(Exists(kTextfile));
  std::string metrics = Metrics();
  EXPECT_EQ(metrics.find("\nvelandra_"), std::string::npos);
  EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos);
  EXPECT_NE(metrics.find("\napt_upgrades_pending"), std::string::npos);
}

TEST_F(BootedSystem, PurgeRemovesTheHistoryTheUsersFilesAndWhatRunLeft) {
  // What a run of the dynamic user's report left, until the next boot.
  Must(
      "systemd-run --wait -p DynamicUser=yes -p User=velandra "
      "-p RuntimeDirectory=velandra-informe -p RuntimeDirectoryPreserve=yes "
      "/bin/sh -c 'echo 1 > /run/velandra-informe/velandra.prom'");
  ASSERT_TRUE(Exists("/run/private/velandra-informe/velandra.prom"));

  Must("apt-get purge -y velandra");
  for (const char* left :
       {"/var/lib/velandra", "/var/lib/private/velandra", "/run/velandra-informe",
        "/run/private/velandra-informe", "/var/lib/prometheus/node-exporter/velandra.prom"}) {
    EXPECT_FALSE(Exists(left)) << left;
  }
  EXPECT_EQ(Out("find / /run /tmp /var/tmp /dev/shm -xdev \\( -user velandra -o -group velandra "
                "\\) -print 2>/dev/null"),
            "");
  EXPECT_EQ(Out("dpkg-query -W -f '${Status}' velandra 2>/dev/null"), "");
  // Its dependencies go with it, so that installing it again brings them.
  Must("apt-get autoremove -y --purge");
}

TEST_F(BootedSystem, InstallAfterPurgeStartsAFreshHistory) {
  // Those that nothing else needs went with the package.
  ASSERT_FALSE(fresh_.empty());
  EXPECT_NE(Out(Missing(fresh_)), "") << "ninguna dependencia se fue con el paquete";
  int64_t purged = std::stoll(Out("date +%s%N"));
  Must(Install(current_));
  EXPECT_EQ(Out(Missing(depends_)), "");
  EXPECT_EQ(Active("velandra.service"), "active");
  ASSERT_TRUE(Grows(0)) << Out("journalctl -u velandra --no-pager | tail -20");
  EXPECT_GT(HistoryNow().First, purged);
  EXPECT_EQ(NotTheUsers("/var/lib/velandra"), "");
}

}  // namespace
}  // namespace velandra::package
