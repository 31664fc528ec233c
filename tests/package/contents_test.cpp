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

namespace velandra::package {
namespace {

// Every file of the package, with its mode. Nothing else may be there: no
// build tree, no object file, no developer tool (velandra-demo, velandra-history).
const std::map<std::string, std::string> kFiles = {
    {"./lib/systemd/system/velandra.service", "-rw-r--r--"},
    {"./usr/bin/velandra", "-rwxr-xr-x"},
    {"./usr/share/doc/velandra/README.md.gz", "-rw-r--r--"},
    {"./usr/share/doc/velandra/changelog.gz", "-rw-r--r--"},
    {"./usr/share/doc/velandra/copyright", "-rw-r--r--"},
    {"./usr/share/man/man8/velandra.8.gz", "-rw-r--r--"},
};

struct Entry {
  std::string mode;
  std::string owner;
};

// dpkg-deb --contents lines: mode owner/group size date time path [-> target].
std::map<std::string, Entry> nonDirectories(const std::string& listing) {
  std::map<std::string, Entry> entries;
  for (const std::string& line : Lines(listing)) {
    std::istringstream in(line);
    std::string mode, owner, size, date, time, path;
    in >> mode >> owner >> size >> date >> time >> path;
    if (!mode.starts_with("d")) entries[path] = {mode, owner};
  }
  return entries;
}

TEST_F(PackageTest, HoldsEveryInstalledFileAndNothingElse) {
  Ran contents = Shell("dpkg-deb --contents " + Quote(Deb()));
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::map<std::string, Entry> entries = nonDirectories(contents.out);

  for (const auto& [path, mode] : kFiles) {
    auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << "falta " << path;
      continue;
    }
    EXPECT_EQ(found->second.mode, mode) << path;
    EXPECT_EQ(found->second.owner, "root/root") << path;
  }
  for (const auto& [path, entry] : entries) {
    EXPECT_TRUE(kFiles.contains(path)) << "sobra " << path;
  }
}

// The package is built from a copy: dpkg-buildpackage run in the tree itself
// would leave these behind.
TEST_F(PackageTest, BuildLeavesNothingInTheSourceTree) {
  std::string src = VELANDRA_SOURCE_DIR;
  std::string triplet = Shell("dpkg-architecture -qDEB_HOST_GNU_TYPE").out;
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
  Ran dynamic = Shell("readelf -d " + Quote(binary));
  Ran resolved = Shell("ldd " + Quote(binary));
  EXPECT_EQ(dynamic.status, 0) << dynamic.err;
  EXPECT_EQ(resolved.status, 0) << resolved.err;

  std::map<std::string, std::string> pathOf;
  static const std::regex kResolved(R"(^\s*(\S+)\s*=>\s*(/\S+))");
  for (const std::string& line : Lines(resolved.out)) {
    std::smatch m;
    if (std::regex_search(line, m, kResolved)) pathOf[m[1]] = m[2];
  }

  std::set<std::string> packages;
  static const std::regex kNeeded(R"(\(NEEDED\).*\[(.+)\])");
  for (const std::string& line : Lines(dynamic.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, kNeeded)) continue;
    std::string soname = m[1];
    if (!pathOf.contains(soname)) {
      ADD_FAILURE() << binary << " no encuentra " << soname;
      continue;
    }
    std::string path = Shell("realpath " + Quote(pathOf[soname])).out;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    // dpkg knows a library by the path its package installed, which may be
    // the /usr/lib or the /lib spelling on a merged-/usr system.
    Ran owner = Shell("dpkg -S " + Quote(path) + " || dpkg -S " + Quote(path.substr(4)));
    EXPECT_EQ(owner.status, 0) << "ningún paquete instala " << path;
    packages.insert(owner.out.substr(0, owner.out.find(':')));
  }
  return packages;
}

TEST_F(PackageTest, DependsOnExactlyThePackagesOfTheLinkedLibraries) {
  Ran depends = Shell("dpkg-deb -f " + Quote(Deb()) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.err;
  std::set<std::string> declared = dependedOn(depends.out);

  std::set<std::string> needed;
  for (const char* binary : {"/usr/bin/velandra"}) {
    needed.merge(packagesOfLinkedLibraries(Root() + binary));
  }
  ASSERT_FALSE(needed.empty());
  EXPECT_EQ(declared, needed) << "Depends: " << depends.out;
}

TEST_F(PackageTest, NamesTheFontPackageItWasBuiltWith) {
  Ran built = Shell("dpkg-deb -f " + Quote(Deb()) + " Built-Using");
  Ran fonts = Shell("dpkg-query -W -f='${source:Version}' fonts-open-sans");
  ASSERT_EQ(fonts.status, 0) << fonts.err;
  EXPECT_EQ(built.out, "fonts-open-sans (= " + fonts.out + ")\n");
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
  if (!Have("lintian")) GTEST_SKIP() << "lintian no está instalado";
  Ran lint = Shell("lintian --tag-display-limit 0 " + Quote(Deb()));
  std::vector<std::string> faults;
  for (const std::string& line : Lines(lint.out)) {
    if (line.starts_with("E: ") || line.starts_with("W: ")) faults.push_back(line);
  }
  EXPECT_TRUE(faults.empty()) << lint.out;
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

}  // namespace
}  // namespace velandra::package
