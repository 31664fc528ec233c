// The programs and manual pages as the package installs them: unpacked into a
// temporary root and run from there, pages rendered by groff.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "package_support.h"

namespace velandra::package {
namespace {

using namespace std::chrono_literals;

struct Program {
  std::string binary;  // as installed
  std::string page;    // its manual page, as installed
};

const Program kPrograms[] = {
    {"/usr/bin/velandra", "/usr/share/man/man8/velandra.8.gz"},
};

// What -h prints, from standard error or standard output.
std::string helpOf(const std::string& binary) {
  Ran help = Shell(Quote(binary) + " -h");
  EXPECT_EQ(help.status, 0) << help.err;
  return help.err.empty() ? help.out : help.err;
}

TEST_F(PackageTest, EveryProgramPrintsItsHelp) {
  for (const Program& p : kPrograms) {
    std::string name = std::filesystem::path(p.binary).filename();
    EXPECT_TRUE(helpOf(Root() + p.binary).starts_with("Uso: " + name + " ")) << p.binary;
  }
}

bool allImagesOf(const std::string& dir, const std::string& base) {
  for (const char* view : {"dia", "mes", "anual"}) {
    if (!std::filesystem::exists(dir + "/" + base + "-" + view + ".png")) return false;
  }
  return true;
}

TEST_F(PackageTest, ServiceWritesItsImagesAndStopsCleanly) {
  TempDir run;
  std::string out = run.Path() + "/graficas";
  std::string log = run.Path() + "/log";
  // The loopback interface exists on every host, so its images must appear.
  Child velandra({Root() + "/usr/bin/velandra", "-o", out, "-state", run.Path() + "/historial",
                  "-t", "1s", "-i", "1s"},
                 log);
  ASSERT_TRUE(velandra.Started());
  for (int i = 0; i < 600 && !allImagesOf(out, "lo"); ++i) std::this_thread::sleep_for(100ms);
  bool drawn = allImagesOf(out, "lo");
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.Wait(60s), 0) << ReadFile(log);

  ASSERT_TRUE(drawn) << ReadFile(log);
  for (const char* view : {"dia", "mes", "anual"}) {
    std::string png = ReadFile(out + "/lo-" + view + ".png");
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << view;
  }
  EXPECT_TRUE(std::filesystem::exists(run.Path() + "/historial/history.sqlite3"));
  EXPECT_NE(ReadFile(log).find("msg=\"velandra detenido\""), std::string::npos) << ReadFile(log);
}

TEST_F(PackageTest, ManualPagesRenderWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff no está instalado";
  for (const Program& p : kPrograms) {
    Ran render = Shell("zcat " + Quote(Root() + p.page) + " | groff -ww -z -man");
    EXPECT_EQ(render.status, 0) << p.page;
    EXPECT_EQ(render.err, "") << p.page;
  }
}

// The page as text, one space between words, minus signs as hyphens.
std::string rendered(const std::string& page) {
  Ran text = Shell("zcat " + Quote(page) + " | groff -man -Tutf8 -rLL=200n -P-cbou");
  EXPECT_EQ(text.status, 0) << text.err;
  std::string flat = std::regex_replace(text.out, std::regex("\xe2\x88\x92|\xe2\x80\x90"), "-");
  return flat;
}

std::string oneSpaced(const std::string& text) {
  std::string trimmed = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  return std::regex_replace(trimmed, std::regex("^ | $"), "");
}

// The page says what the help says: the same synopsis, and an entry for
// every option, under the same value name.
TEST_F(PackageTest, ManualPagesDocumentWhatTheHelpLists) {
  if (!Have("groff")) GTEST_SKIP() << "groff no está instalado";
  for (const Program& p : kPrograms) {
    std::vector<std::string> help = Lines(helpOf(Root() + p.binary));
    ASSERT_FALSE(help.empty());
    std::string page = rendered(Root() + p.page);
    std::string flat = oneSpaced(page);

    // The usage runs from "Uso: " to the first empty line.
    std::string usage;
    for (size_t i = 0; i < help.size() && !help[i].empty(); ++i) usage += help[i] + " ";
    usage = oneSpaced(usage.substr(usage.find(' ') + 1));
    EXPECT_NE(flat.find("SINOPSIS " + usage), std::string::npos)
        << p.page << " no resume la orden como la ayuda: " << usage;

    // Option lines of the help: two spaces, the option and its value name,
    // then two spaces or more before the description.
    static const std::regex kOption(R"(^  (-[A-Za-z][A-Za-z0-9-]*(?: [^ ]+)?)(?:  |$))");
    std::vector<std::string> entries = Lines(page);
    int options = 0;
    for (const std::string& line : help) {
      std::smatch m;
      if (!std::regex_search(line, m, kOption)) continue;
      ++options;
      std::string tag = m[1];
      bool listed = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return oneSpaced(entry) == tag || oneSpaced(entry).starts_with(tag + " ");
      });
      EXPECT_TRUE(listed) << p.page << " no describe " << tag;
    }
    EXPECT_GT(options, 0) << "la ayuda de " << p.binary << " no lista opciones";
  }
}

}  // namespace
}  // namespace velandra::package
