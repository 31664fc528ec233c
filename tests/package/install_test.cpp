// How the package behaves as a system service: the unit it installs, and its
// maintainer scripts run through install, removal and purge.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "package_support.h"
#include "support/files.h"

namespace velandra::package {
namespace {

// The words of the last ExecStart= of a unit, or of the last one that runs
// `program` when one is given.
std::vector<std::string> execStart(const std::string& unit, const std::string& program = "") {
  std::vector<std::string> words;
  for (const std::string& line : support::Lines(unit)) {
    if (!line.starts_with("ExecStart=")) continue;
    std::vector<std::string> these;
    std::istringstream in(line.substr(10));
    for (std::string word; in >> word;) these.push_back(word);
    if (program.empty() || (!these.empty() && these[0] == program)) words = these;
  }
  return words;
}

// The value of option `name` among `words`, or empty.
std::string optionValue(const std::vector<std::string>& words, const std::string& name) {
  auto it = std::find(words.begin(), words.end(), name);
  return it != words.end() && it + 1 != words.end() ? *(it + 1) : "";
}

TEST_F(PackageTest, ServiceUnitRunsThePackagedBinaryWithoutTheWebView) {
  std::string unit = support::ReadFile(Root() + "/lib/systemd/system/velandra.service");
  ASSERT_FALSE(unit.empty());
  std::vector<std::string> words = execStart(unit);
  ASSERT_FALSE(words.empty()) << unit;

  EXPECT_EQ(words[0], "/usr/bin/velandra");
  EXPECT_TRUE(std::filesystem::exists(Root() + words[0]));
  for (const std::string& word : words) {
    EXPECT_FALSE(word == "-s" || word.starts_with("-s=") || word == "--s" ||
                 word.starts_with("--s="))
        << "la vista web debe quedar desactivada: " << word;
  }

  // ProtectSystem=strict leaves only the state directory writable, so both
  // directories must be inside it, and the history outside the graphs. The
  // user is the package's own, made by systemd-sysusers.
  EXPECT_NE(unit.find("\nUser=velandra\n"), std::string::npos);
  EXPECT_EQ(unit.find("DynamicUser="), std::string::npos);
  EXPECT_NE(support::ReadFile(Root() + "/usr/lib/sysusers.d/velandra.conf").find("\nu velandra - "),
            std::string::npos);
  EXPECT_NE(unit.find("\nStateDirectory=velandra\n"), std::string::npos);
  EXPECT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos);
  std::string out = optionValue(words, "-o");
  std::string state = optionValue(words, "-state");
  EXPECT_TRUE(out.starts_with("/var/lib/velandra/")) << out;
  EXPECT_TRUE(state.starts_with("/var/lib/velandra/")) << state;
  EXPECT_FALSE((state + "/").starts_with(out + "/")) << state << " está dentro de " << out;

  EXPECT_NE(unit.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

// The report's service must read the history where the service writes it.
TEST_F(PackageTest, ReportUnitReadsTheServicesHistoryWithThePackagedBinary) {
  std::vector<std::string> service =
      execStart(support::ReadFile(Root() + "/lib/systemd/system/velandra.service"));
  std::vector<std::string> report =
      execStart(support::ReadFile(Root() + "/lib/systemd/system/velandra-informe.service"),
                "/usr/bin/velandra-informe");
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], "/usr/bin/velandra-informe");
  EXPECT_TRUE(std::filesystem::exists(Root() + report[0]));
  EXPECT_FALSE(optionValue(service, "-state").empty());
  EXPECT_EQ(optionValue(report, "-state"), optionValue(service, "-state"));
}

// Runs the maintainer scripts as dpkg would, in a mount namespace of their
// own with empty /var/lib and /run, and with systemd's helpers replaced by
// stubs that write down how they were called (systemd-sysusers among them:
// the host's users stay as they are). Each step prints its name, the
// helpers' calls and what is left.
constexpr const char* kLifecycle = R"sh(
set -e
control=$1; stubs=$2
mount -t tmpfs tmpfs /var/lib
mount -t tmpfs tmpfs /run
export PATH="$stubs:$PATH" CALLS="$stubs/calls"
state() {
  for f in /var/lib/velandra /var/lib/velandra/historial/history.sqlite3 \
           /var/lib/private/velandra /var/lib/private/otro \
           /run/velandra-informe /run/private/velandra-informe /run/private/otro \
           /var/lib/prometheus/node-exporter/velandra.prom \
           /var/lib/prometheus/node-exporter/apt.prom; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "existe $f"; fi
  done
}
step() { echo "== $1"; shift; : >"$CALLS"; sh "$@"; cat "$CALLS"; state; }

step "postinst sin systemd" "$control/postinst" configure ""
mkdir -p /run/systemd/system
step "postinst" "$control/postinst" configure ""
# What the service leaves, another service's data, and node_exporter's
# directory with another collector's file.
mkdir -p /var/lib/velandra/historial /var/lib/private/otro /run/private/otro \
         /var/lib/prometheus/node-exporter
echo datos > /var/lib/velandra/historial/history.sqlite3
echo otro > /var/lib/prometheus/node-exporter/apt.prom
# What a run of the report's timer leaves.
echo totales > /var/lib/prometheus/node-exporter/velandra.prom
step "prerm remove" "$control/prerm" remove
step "postrm remove" "$control/postrm" remove
# What the dynamic user of earlier versions left: its history, kept by
# systemd under /var/lib/private, and the report's directory in /run.
rm -rf /var/lib/velandra
mkdir -p /var/lib/private/velandra/historial /run/private/velandra-informe
echo datos > /var/lib/private/velandra/historial/history.sqlite3
ln -s private/velandra /var/lib/velandra
ln -s private/velandra-informe /run/velandra-informe
step "postrm purge" "$control/postrm" purge
)sh";

// The scripts send the helpers' output to /dev/null, so the stubs write to a
// file. They answer as on a first install: no unit has a recorded state yet
// (debian-installed fails), and was-enabled is true, as it is for a new unit.
constexpr const char* kStub =
    "#!/bin/sh\n"
    "echo \"$(basename \"$0\") $*\" >>\"$CALLS\"\n"
    "case \" $* \" in *\" debian-installed \"*) exit 1 ;; esac\n";

// The lines of each step of the lifecycle, by step name.
std::map<std::string, std::vector<std::string>> steps(const std::string& log) {
  std::map<std::string, std::vector<std::string>> by;
  std::string current;
  for (const std::string& line : support::Lines(log)) {
    if (line.starts_with("== ")) {
      current = line.substr(3);
    } else {
      by[current].push_back(line);
    }
  }
  return by;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(PackageTest, MakesItsUserAndStartsOnInstallTimerStaysOffStopsOnRemoveDeletesHistoryOnPurge) {
  if (Sh("unshare --mount --propagation private true").Status != 0) {
    GTEST_SKIP() << "hace falta root para un espacio de montaje propio (unshare --mount)";
  }
  support::TempDir stubs;
  for (const char* helper :
       {"deb-systemd-helper", "deb-systemd-invoke", "systemctl", "systemd-sysusers"}) {
    std::string path = stubs.File(helper);
    ASSERT_EQ(Sh("printf '%s' " + Quote(kStub) + " >" + Quote(path) + " && chmod +x " + Quote(path))
                  .Status,
              0);
  }
  support::Outcome life = Sh("unshare --mount --propagation private sh -c " + Quote(kLifecycle) +
                             " sh " + Quote(Control()) + " " + Quote(stubs.Path()));
  ASSERT_EQ(life.Status, 0) << life.Out << life.Err;
  auto by = steps(life.Out);

  const std::string history = "existe /var/lib/velandra/historial/history.sqlite3";
  for (const char* step : {"postinst sin systemd", "postinst"}) {
    const std::vector<std::string>& calls = by[step];
    auto user = std::find(calls.begin(), calls.end(), "systemd-sysusers velandra.conf");
    EXPECT_NE(user, calls.end()) << step << ": no crea el usuario\n" << life.Out;
    EXPECT_TRUE(has(calls, "deb-systemd-helper enable velandra.service")) << step;
    // The user exists before the service first starts.
    auto start = std::find(calls.begin(), calls.end(), "deb-systemd-invoke start velandra.service");
    EXPECT_LT(user, start) << step;
    EXPECT_FALSE(mentions(calls, "enable velandra-informe")) << step;
    EXPECT_FALSE(mentions(calls, "start velandra-informe")) << step;
  }
  EXPECT_FALSE(mentions(by["postinst sin systemd"], "deb-systemd-invoke"));
  EXPECT_TRUE(has(by["postinst"], "deb-systemd-invoke start velandra.service"));
  EXPECT_TRUE(has(by["prerm remove"], "deb-systemd-invoke stop velandra.service"));
  EXPECT_TRUE(mentions(by["prerm remove"], "stop velandra-informe.timer")) << life.Out;

  const std::string report = "existe /var/lib/prometheus/node-exporter/velandra.prom";
  EXPECT_TRUE(has(by["prerm remove"], report));
  EXPECT_TRUE(has(by["postrm remove"], history)) << life.Out;
  EXPECT_FALSE(has(by["postrm remove"], report)) << life.Out;
  EXPECT_TRUE(has(by["postrm remove"], "existe /var/lib/prometheus/node-exporter/apt.prom"));

  for (const char* gone : {"/var/lib/velandra", "/var/lib/private/velandra",
                           "/run/velandra-informe", "/run/private/velandra-informe"}) {
    EXPECT_FALSE(has(by["postrm purge"], std::string("existe ") + gone)) << life.Out;
  }
  for (const char* kept : {"/var/lib/private/otro", "/run/private/otro",
                           "/var/lib/prometheus/node-exporter/apt.prom"}) {
    EXPECT_TRUE(has(by["postrm purge"], std::string("existe ") + kept)) << life.Out;
  }
  EXPECT_TRUE(has(by["postrm purge"], "deb-systemd-helper purge velandra.service"));
  EXPECT_TRUE(has(by["postrm purge"], "deb-systemd-helper purge velandra-informe.timer"));
}

}  // namespace
}  // namespace velandra::package
