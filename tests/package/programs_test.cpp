// The programs and manual pages as the package installs them: unpacked into a
// temporary root and run from there, pages rendered by groff.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "package_support.h"
#include "support/files.h"

namespace velandra::package {
namespace {

using namespace std::chrono_literals;

struct Program {
  std::string Binary;  // as installed
  std::string Page;    // its manual page, as installed
};

const Program kPrograms[] = {
    {"/usr/bin/velandra", "/usr/share/man/man8/velandra.8.gz"},
    {"/usr/bin/velandra-informe", "/usr/share/man/man1/velandra-informe.1.gz"},
};

// What -h prints, from standard error or standard output.
std::string helpOf(const std::string& binary) {
  support::Outcome help = Sh(Quote(binary) + " -h");
  EXPECT_EQ(help.Status, 0) << help.Err;
  return help.Err.empty() ? help.Out : help.Err;
}

TEST_F(PackageTest, EveryProgramPrintsItsHelp) {
  for (const Program& p : kPrograms) {
    std::string name = std::filesystem::path(p.Binary).filename();
    EXPECT_TRUE(helpOf(Root() + p.Binary).starts_with("Uso: " + name + " ")) << p.Binary;
  }
}

bool allImagesOf(const std::string& dir, const std::string& base) {
  for (const char* view : {"dia", "mes", "anual"}) {
    if (!std::filesystem::exists(dir + "/" + base + "-" + view + ".png")) return false;
  }
  return true;
}

TEST_F(PackageTest, ServiceWritesItsImagesAndStopsCleanly) {
  support::TempDir run;
  std::string out = run.File("graficas");
  // The loopback interface exists on every host, so its images must appear.
  support::Process velandra(
      {.Args = {"-o", out, "-state", run.File("historial"), "-t", "1s", "-i", "1s"},
       .Program = Root() + "/usr/bin/velandra"});
  ASSERT_TRUE(velandra.Started());
  bool drawn = velandra.Await([&] { return allImagesOf(out, "lo"); }, 60s);
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(60s), 0) << velandra.Err();

  ASSERT_TRUE(drawn) << velandra.Err();
  for (const char* view : {"dia", "mes", "anual"}) {
    std::string png = support::ReadFile(out + "/lo-" + view + ".png");
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << view;
  }
  EXPECT_TRUE(support::Exists(run.File("historial/history.sqlite3")));
  EXPECT_NE(velandra.Err().find("msg=\"velandra detenido\""), std::string::npos) << velandra.Err();
}

// -k reads the page's input encoding as man(1) does: from its coding line, so
// that a page written in UTF-8 and one in ASCII with groff escapes both pass.
TEST_F(PackageTest, ManualPagesRenderWithoutWarnings) {
  if (!support::HaveCommand("groff")) GTEST_SKIP() << "groff no está instalado";
  for (const Program& p : kPrograms) {
    support::Outcome render = Sh("zcat " + Quote(Root() + p.Page) + " | groff -k -ww -z -man");
    EXPECT_EQ(render.Status, 0) << p.Page;
    EXPECT_EQ(render.Err, "") << p.Page;
  }
}

// The page as text, one space between words, minus signs as hyphens.
std::string rendered(const std::string& page) {
  support::Outcome text = Sh("zcat " + Quote(page) + " | groff -k -man -Tutf8 -rLL=200n -P-cbou");
  EXPECT_EQ(text.Status, 0) << text.Err;
  std::string flat = std::regex_replace(text.Out, std::regex("\xe2\x88\x92|\xe2\x80\x90"), "-");
  return flat;
}

std::string oneSpaced(const std::string& text) {
  std::string trimmed = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  return std::regex_replace(trimmed, std::regex("^ | $"), "");
}

// The page says what the help says: the same synopsis, and an entry for
// every option, under the same value name.
TEST_F(PackageTest, ManualPagesDocumentWhatTheHelpLists) {
  if (!support::HaveCommand("groff")) GTEST_SKIP() << "groff no está instalado";
  for (const Program& p : kPrograms) {
    std::vector<std::string> help = support::Lines(helpOf(Root() + p.Binary));
    ASSERT_FALSE(help.empty());
    std::string page = rendered(Root() + p.Page);
    std::string flat = oneSpaced(page);

    // The usage runs from "Uso: " to the first empty line.
    std::string usage;
    for (size_t i = 0; i < help.size() && !help[i].empty(); ++i) usage += help[i] + " ";
    usage = oneSpaced(usage.substr(usage.find(' ') + 1));
    EXPECT_NE(flat.find("SINOPSIS " + usage), std::string::npos)
        << p.Page << " no resume la orden como la ayuda: " << usage;

    // Option lines of the help: two spaces, the option and its value name,
    // then two spaces or more before the description.
    static const std::regex kOption(R"(^  (-[A-Za-z][A-Za-z0-9-]*(?: [^ ]+)?)(?:  |$))");
    std::vector<std::string> entries = support::Lines(page);
    int options = 0;
    for (const std::string& line : help) {
      std::smatch m;
      if (!std::regex_search(line, m, kOption)) continue;
      ++options;
      std::string tag = m[1];
      bool listed = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return oneSpaced(entry) == tag || oneSpaced(entry).starts_with(tag + " ");
      });
      EXPECT_TRUE(listed) << p.Page << " no describe " << tag;
    }
    EXPECT_GT(options, 0) << "la ayuda de " << p.Binary << " no lista opciones";
  }
}

}  // namespace
}  // namespace velandra::package
