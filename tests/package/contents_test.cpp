// What the package holds and declares: its files, the dependencies drawn from
// the binaries' shared libraries, and lintian's verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "package_support.h"
#include "support/files.h"

namespace velandra::package {
namespace {

// Every file of the package, with its mode. Nothing else may be there: no
// build tree, no object file, no developer tool (velandra-demo, velandra-history).
const std::map<std::string, std::string> kFiles = {
    {"./lib/systemd/system/velandra-informe.service", "-rw-r--r--"},
    {"./lib/systemd/system/velandra-informe.timer", "-rw-r--r--"},
    {"./lib/systemd/system/velandra.service", "-rw-r--r--"},
    {"./usr/bin/velandra", "-rwxr-xr-x"},
    {"./usr/bin/velandra-informe", "-rwxr-xr-x"},
    {"./usr/lib/sysusers.d/velandra.conf", "-rw-r--r--"},
    {"./usr/share/doc/velandra/README.md.gz", "-rw-r--r--"},
    {"./usr/share/doc/velandra/changelog.gz", "-rw-r--r--"},
    {"./usr/share/doc/velandra/copyright", "-rw-r--r--"},
    {"./usr/share/doc/velandra/examples/grafana/velandra.json", "-rw-r--r--"},
    {"./usr/share/doc/velandra/examples/nginx/velandra.conf", "-rw-r--r--"},
    {"./usr/share/doc/velandra/examples/prometheus/velandra.rules.yml", "-rw-r--r--"},
    {"./usr/share/doc/velandra/examples/systemd/velandra-publish.conf", "-rw-r--r--"},
    {"./usr/share/man/man1/velandra-informe.1.gz", "-rw-r--r--"},
    {"./usr/share/man/man8/velandra.8.gz", "-rw-r--r--"},
};

struct Entry {
  std::string Mode;
  std::string Owner;
};

// dpkg-deb --contents lines: mode owner/group size date time path [-> target].
std::map<std::string, Entry> nonDirectories(const std::string& listing) {
  std::map<std::string, Entry> entries;
  for (const std::string& line : support::Lines(listing)) {
    std::istringstream in(line);
    std::string mode, owner, size, date, time, path;
    in >> mode >> owner >> size >> date >> time >> path;
    if (!mode.starts_with("d")) entries[path] = {mode, owner};
  }
  return entries;
}

TEST_F(PackageTest, HoldsEveryInstalledFileAndNothingElse) {
  support::Outcome contents = Sh("dpkg-deb --contents " + Quote(Deb()));
  ASSERT_EQ(contents.Status, 0) << contents.Err;
  std::map<std::string, Entry> entries = nonDirectories(contents.Out);

  for (const auto& [path, mode] : kFiles) {
    auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << "falta " << path;
      continue;
    }
    EXPECT_EQ(found->second.Mode, mode) << path;
    EXPECT_EQ(found->second.Owner, "root/root") << path;
  }
  for (const auto& [path, entry] : entries) {
    EXPECT_TRUE(kFiles.contains(path)) << "sobra " << path;
  }
}

// The package is built from a copy: dpkg-buildpackage run in the tree itself
// would leave these behind.
TEST_F(PackageTest, BuildLeavesNothingInTheSourceTree) {
  std::string src = VELANDRA_SOURCE_DIR;
  std::string triplet = Sh("dpkg-architecture -qDEB_HOST_GNU_TYPE").Out;
  if (!triplet.empty() && triplet.back() == '\n') triplet.pop_back();
  for (const std::string& left : std::vector<std::string>{
           "debian/velandra", "debian/.debhelper", "debian/files", "debian/velandra.substvars",
           "debian/debhelper-build-stamp", "obj-" + triplet}) {
    EXPECT_FALSE(std::filesystem::exists(src + "/" + left)) << left;
  }
}

// The names in a Depends field, without versions or alternatives' operators.
std::set<std::string> dependedOn(const std::string& field) {
  std::set<std::string> names;
  static const std::regex kName(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
  for (auto it = std::sregex_iterator(field.begin(), field.end(), kName);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The package that ships each library a binary names as NEEDED (its direct
// dependencies: those it calls, not what they in turn load).
std::set<std::string> packagesOfLinkedLibraries(const std::string& binary) {
  support::Outcome dynamic = Sh("readelf -d " + Quote(binary));
  support::Outcome resolved = Sh("ldd " + Quote(binary));
  EXPECT_EQ(dynamic.Status, 0) << dynamic.Err;
  EXPECT_EQ(resolved.Status, 0) << resolved.Err;

  std::map<std::string, std::string> pathOf;
  static const std::regex kResolved(R"(^\s*(\S+)\s*=>\s*(/\S+))");
  for (const std::string& line : support::Lines(resolved.Out)) {
    std::smatch m;
    if (std::regex_search(line, m, kResolved)) pathOf[m[1]] = m[2];
  }

  std::set<std::string> packages;
  static const std::regex kNeeded(R"(\(NEEDED\).*\[(.+)\])");
  for (const std::string& line : support::Lines(dynamic.Out)) {
    std::smatch m;
    if (!std::regex_search(line, m, kNeeded)) continue;
    std::string soname = m[1];
    if (!pathOf.contains(soname)) {
      ADD_FAILURE() << binary << " no encuentra " << soname;
      continue;
    }
    std::string path = Sh("realpath " + Quote(pathOf[soname])).Out;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    // dpkg knows a library by the path its package installed, which may be
    // the /usr/lib or the /lib spelling on a merged-/usr system.
    support::Outcome owner = Sh("dpkg -S " + Quote(path) + " || dpkg -S " + Quote(path.substr(4)));
    EXPECT_EQ(owner.Status, 0) << "ningún paquete instala " << path;
    packages.insert(owner.Out.substr(0, owner.Out.find(':')));
  }
  return packages;
}

TEST_F(PackageTest, DependsOnThePackagesOfTheLinkedLibrariesAndOnSysusers) {
  support::Outcome depends = Sh("dpkg-deb -f " + Quote(Deb()) + " Depends");
  ASSERT_EQ(depends.Status, 0) << depends.Err;
  std::set<std::string> declared = dependedOn(depends.Out);

  std::set<std::string> needed;
  for (const char* binary : {"/usr/bin/velandra", "/usr/bin/velandra-informe"}) {
    needed.merge(packagesOfLinkedLibraries(Root() + binary));
  }
  ASSERT_FALSE(needed.empty());
  // The postinst makes the service's user with systemd-sysusers, which any
  // of these provides.
  needed.insert({"systemd", "systemd-standalone-sysusers", "systemd-sysusers"});
  EXPECT_EQ(declared, needed) << "Depends: " << depends.Out;
}

TEST_F(PackageTest, NamesTheFontPackageItWasBuiltWith) {
  support::Outcome built = Sh("dpkg-deb -f " + Quote(Deb()) + " Built-Using");
  support::Outcome fonts = Sh("dpkg-query -W -f='${source:Version}' fonts-open-sans");
  ASSERT_EQ(fonts.Status, 0) << fonts.Err;
  EXPECT_EQ(built.Out, "fonts-open-sans (= " + fonts.Out + ")\n");
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
  if (!support::HaveCommand("lintian")) GTEST_SKIP() << "lintian no está instalado";
  support::Outcome lint = Sh("lintian --tag-display-limit 0 " + Quote(Deb()));
  std::vector<std::string> faults;
  for (const std::string& line : support::Lines(lint.Out)) {
    if (line.starts_with("E: ") || line.starts_with("W: ")) faults.push_back(line);
  }
  EXPECT_TRUE(faults.empty()) << lint.Out;
  EXPECT_EQ(lint.Status, 0) << lint.Out << lint.Err;
}

}  // namespace
}  // namespace velandra::package
