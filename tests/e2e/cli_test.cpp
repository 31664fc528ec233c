// The command line of the real binary: help, rejected options, stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::e2e {
namespace {

using namespace std::chrono_literals;
using support::Outcome;
using support::Process;
using support::ReadFile;
using support::RunBinary;
using support::TempDir;

const char* const kHelp[] = {
    "Uso: velandra [-o DIR] [-t DURACIÓN] [-state DIR] [-i DURACIÓN] [-s PUERTO [-b all|IPv4]]",
    "              [-x LISTA] [-ausente DURACIÓN] [-h]",
    "",
    "Monitoriza el tráfico RX/TX de todas las interfaces de red y genera, por",
    "interfaz, tres gráficas PNG históricas: <if>-dia.png (24 h), <if>-mes.png",
    "(30 días) y <if>-anual.png (365 días).",
    "",
    "Parámetros:",
    "  -o DIR        Directorio de salida de las gráficas (se crea si no existe).",
    "                Predeterminado: ./graficas",
    "  -t DURACIÓN   Intervalo de regeneración de las gráficas (formato de duración:",
    "                5m, 300s, 1m30s, 1h...). \"5m\" y \"300s\" son equivalentes.",
    "                Debe ser positivo. Predeterminado: 5m",
    "  -state DIR    Directorio del historial SQLite. Predeterminado:",
    "                <directorio de salida>/.velandra  (recomendado ubicarlo fuera",
    "                de directorios publicados por un servidor web)",
    "  -i DURACIÓN   Intervalo de muestreo de contadores. Predeterminado: 10s; si",
    "                -t es menor, se muestrea cada -t. Mínimo 1s.",
    "  -s PUERTO     Activa el servidor HTTP integrado (sin HTTPS) en ese puerto TCP",
    "                (1-65535). Publica las gráficas del directorio de salida, p. ej.",
    "                http://IP:PUERTO/ppp0-dia.png (alias: -day, -month, -year) y un índice",
    "                en /. El puerto 80 requiere root o CAP_NET_BIND_SERVICE.",
    "                Desactivado por omisión.",
    "  -b DIRECCIÓN  Dónde escucha el servidor HTTP: \"all\" (todas las interfaces,",
    "                predeterminado) o una dirección IPv4 asignada a este sistema,",
    "                p. ej. 192.168.10.99. Requiere -s.",
    "  -x LISTA      Interfaces que se dejan fuera: no se registran, no se guardan",
    "                ni se dibujan. Patrones de shell separados por comas, que se",
    "                comparan con el nombre que da el núcleo, p. ej.",
    "                -x 'veth*,cali*,lxc*,tap*,vnet*,br-*'. El historial ya guardado",
    "                se conserva, pero no se dibuja. Por omisión, ninguna.",
    "  -ausente DURACIÓN",
    "                Cuánto tiempo después de verla por última vez se sigue",
    "                dibujando una interfaz ausente; pasado ese plazo se borran sus",
    "                gráficas y deja de listarse (su historial se conserva hasta",
    "                que caduca). Predeterminado: 8760h (365 días)",
    "  -h            Muestra esta ayuda y termina.",
    "",
    "Ejemplos:",
    "  velandra -o /var/www/html/trafico -t 5m",
    "  velandra -o /var/www/html/trafico -t 300s -state /var/lib/velandra",
    "  velandra -o /var/lib/velandra -t 5m -s 80",
    "  velandra -o /var/lib/velandra -t 5m -s 8080 -b 192.168.10.99",
    "  velandra -o /var/lib/velandra -x 'veth*,cali*,br-*' -ausente 24h",
};

std::string helpText() {
  std::string text;
  for (const char* line : kHelp) text += std::string(line) + "\n";
  return text;
}

TEST(Cli, HelpGoesToStderrWithStatusZero) {
  for (const char* flag : {"-h", "--help"}) {
    Outcome o = RunBinary({flag});
    EXPECT_EQ(o.Status, 0) << flag;
    EXPECT_EQ(o.Err, helpText()) << flag;
    EXPECT_EQ(o.Out, "") << flag;
  }
}

struct RejectCase {
  std::vector<std::string> Args;
  std::string Message;
  bool WithHelp;  // parser errors repeat the help text first
};

class CliRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(CliRejects, WithStatusTwoAndTheLastTwoLines) {
  Outcome o = RunBinary(GetParam().Args);
  EXPECT_EQ(o.Status, 2);
  EXPECT_EQ(o.Out, "");
  std::string tail = "velandra: " + GetParam().Message + "\nUse -h para ver la ayuda.\n";
  ASSERT_TRUE(o.Err.ends_with(tail)) << o.Err;
  std::string before = o.Err.substr(0, o.Err.size() - tail.size());
  if (GetParam().WithHelp) {
    EXPECT_EQ(before, GetParam().Message + "\n" + helpText());
  } else {
    EXPECT_EQ(before, "");
  }
  EXPECT_EQ(o.Err.find("time="), std::string::npos) << "no log record before the logger exists";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRejects,
    testing::Values(
        RejectCase{{"-z"}, "flag provided but not defined: -z", true},
        RejectCase{{"-x"}, "flag needs an argument: -x", true},
        RejectCase{
            {"-x", "veth*,"}, "-x: la lista tiene un elemento vacío (recibido \"veth*,\")", false},
        RejectCase{
            {"-x", "veth[0-9"}, "-x: patrón inválido \"veth[0-9\" (corchete sin cerrar)", false},
        RejectCase{{"-ausente", "1d"},
                   "-ausente: duración inválida \"1d\" (ejemplos válidos: 5m, 300s, 1m30s)",
                   false},
        RejectCase{{"-o"}, "flag needs an argument: -o", true},
        RejectCase{
            {"-t", "5"}, "-t: duración inválida \"5\" (ejemplos válidos: 5m, 300s, 1m30s)", false},
        RejectCase{{"-s", "8080", "-b", "::1"},
                   "-b: \"::1\" no es \"all\" ni una dirección IPv4 válida",
                   false},
        RejectCase{{"x", "-o", "/tmp"}, "argumentos no reconocidos: [x -o /tmp]", false}));

// On the journal's stream a refused command line is said at error priority,
// every line of it, so that `journalctl -p err` shows why the service did not
// start; -h is not an error and stays as it is.
TEST(Cli, OnTheJournalsStreamARefusalIsAtErrorPriority) {
  TempDir dir;
  const std::string errFile = dir.File("err");
  support::WriteFile(errFile, "");
  struct stat st {};
  ASSERT_EQ(::stat(errFile.c_str(), &st), 0);
  const std::string journal =
      "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  Outcome refused = support::Run({.Args = {"-z"}, .Env = {journal}, .ErrFile = errFile});
  EXPECT_EQ(refused.Status, 2);
  const std::string err = ReadFile(errFile);
  ASSERT_TRUE(err.ends_with(
      "<3>velandra: flag provided but not defined: -z\n<3>Use -h para ver la ayuda.\n"))
      << err;
  for (const std::string& line : support::Lines(err)) EXPECT_TRUE(line.starts_with("<3>")) << line;

  Outcome help = support::Run({.Args = {"-h"}, .Env = {journal}, .ErrFile = errFile});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(ReadFile(errFile), helpText());
}

// A stop signal during the run ends it cleanly with status 0; signals that
// follow while it shuts down are absorbed rather than killing the process.
TEST(Cli, StopSignalsEndTheRunCleanly) {
  for (int first : {SIGINT, SIGTERM}) {
    TempDir dir;
    Process p({.Args = {"-o", dir.File("graficas"), "-t", "1h"}, .Cwd = dir.Path()});
    ASSERT_TRUE(p.WaitForErr("msg=\"velandra iniciado\"", 60s)) << p.Err();
    p.Signal(first);
    p.Signal(SIGINT);
    p.Signal(SIGTERM);
    Outcome o = p.Wait(90s);
    ASSERT_FALSE(o.Killed) << o.Err;
    EXPECT_EQ(o.Signal, 0) << o.Err;
    EXPECT_EQ(o.Status, 0) << o.Err;
    EXPECT_NE(o.Err.find("msg=\"velandra detenido\""), std::string::npos) << o.Err;
  }
}

// A log reader that goes away (a closed pipe) must not kill the service: its
// last records are lost, but it still stops cleanly.
TEST(Cli, LogReaderGoneDoesNotKillTheService) {
  TempDir dir;
  Process p({.Args = {"-o", dir.File("graficas"), "-t", "1h"}, .Cwd = dir.Path()});
  ASSERT_TRUE(p.WaitForErr("msg=\"velandra iniciado\"", 60s)) << p.Err();
  p.CloseStderr();
  p.Signal(SIGTERM);
  Outcome o = p.Wait(90s);
  ASSERT_FALSE(o.Killed);
  EXPECT_EQ(o.Signal, 0);
  EXPECT_EQ(o.Status, 0);
}

// Started with standard error closed, the binary must not let a file it opens
// take descriptor 2, where the log lines would land in it.
TEST(Cli, ClosedStderrIsFilledBeforeAnyFileIsOpened) {
  TempDir dir;
  std::string out = dir.File("graficas");
  Process p({.Args = {"-o", out, "-t", "1h"}, .Cwd = dir.Path(), .CloseStderr = true});
  std::string lock = out + "/.velandra.lock";
  std::string want = std::to_string(p.Pid()) + "\n";
  for (int i = 0; i < 600 && ReadFile(lock) != want; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(ReadFile(lock), want);
  std::error_code ec;
  auto fd2 = std::filesystem::read_symlink("/proc/" + std::to_string(p.Pid()) + "/fd/2", ec);
  EXPECT_EQ(fd2.string(), "/dev/null") << ec.message();
  // A stop during opening ends with status 1, so the signal waits for the
  // first images, which come only once the service runs.
  auto drawn = [&] {
    for (const auto& e : std::filesystem::directory_iterator(out, ec)) {
      if (e.path().filename().string().ends_with("-anual.png")) return true;
    }
    return false;
  };
  for (int i = 0; i < 600 && !drawn(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(drawn());
  p.Signal(SIGTERM);
  Outcome o = p.Wait(90s);
  ASSERT_FALSE(o.Killed);
  EXPECT_EQ(o.Status, 0);
  EXPECT_EQ(ReadFile(lock), want);
}

}  // namespace
}  // namespace velandra::e2e
