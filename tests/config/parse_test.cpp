#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "config/config.h"
#include "config_fixture.h"

namespace velandra::config {
namespace {

using namespace std::chrono_literals;

struct ErrorCase {
  std::vector<std::string> Args;
  std::string Want;
};

class ParseRejects : public ConfigTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ParseRejects, WithItsMessage) {
  auto got = Parse(GetParam().Args);
  ASSERT_FALSE(got) << "accepted";
  EXPECT_EQ(got.error().Message(), GetParam().Want);
  EXPECT_FALSE(got.error().Is(kErrHelp));
}

INSTANTIATE_TEST_SUITE_P(
    Validation, ParseRejects,
    testing::Values(
        ErrorCase{{"x", "-o", "/tmp"}, "argumentos no reconocidos: [x -o /tmp]"},
        ErrorCase{{"-o", "/a", "--", "b"}, "argumentos no reconocidos: [b]"},
        ErrorCase{{"-o", "/a", "-"}, "argumentos no reconocidos: [-]"},
        ErrorCase{{"x", "-h"}, "argumentos no reconocidos: [x -h]"},
        ErrorCase{{"-o="}, "-o no puede estar vacío"},
        ErrorCase{{"-o", ""}, "-o no puede estar vacío"},
        ErrorCase{{"-t", "5"}, "-t: duración inválida \"5\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-t="}, "-t: duración inválida \"\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-t", "5 m"},
                  "-t: duración inválida \"5 m\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-t", "3000000h"},
                  "-t: duración inválida \"3000000h\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-t", "0"}, "-t: la duración debe ser positiva (recibido \"0\")"},
        ErrorCase{{"-t", "-5m"}, "-t: la duración debe ser positiva (recibido \"-5m\")"},
        ErrorCase{{"-i", "abc"},
                  "-i: duración inválida \"abc\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-i", "0s"}, "-i: la duración debe ser positiva (recibido \"0s\")"},
        ErrorCase{{"-i", "500ms"}, "-i debe ser al menos 1s"},
        ErrorCase{{"-i", "999ms", "-t", "500ms"}, "-i debe ser al menos 1s"},
        ErrorCase{{"-b", "all"}, "-b requiere -s PUERTO"},
        ErrorCase{{"-x="}, "-x no puede estar vacío"},
        ErrorCase{{"-x", ""}, "-x no puede estar vacío"},
        ErrorCase{{"-x", "veth*,"}, "-x: la lista tiene un elemento vacío (recibido \"veth*,\")"},
        ErrorCase{{"-x", "veth*, ,cali*"},
                  "-x: la lista tiene un elemento vacío (recibido \"veth*, ,cali*\")"},
        ErrorCase{{"-x", "veth[0-9"}, "-x: patrón inválido \"veth[0-9\" (corchete sin cerrar)"},
        ErrorCase{{"-ausente", "1 año"},
                  "-ausente: duración inválida \"1 año\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-ausente", "24"},
                  "-ausente: duración inválida \"24\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-ausente="},
                  "-ausente: duración inválida \"\" (ejemplos válidos: 5m, 300s, 1m30s)"},
        ErrorCase{{"-ausente", "0"}, "-ausente: la duración debe ser positiva (recibido \"0\")"},
        ErrorCase{{"-ausente", "-24h"},
                  "-ausente: la duración debe ser positiva (recibido \"-24h\")"},
        // The listen address is judged first, the new options after it.
        ErrorCase{{"-x", "[", "-b", "all"}, "-b requiere -s PUERTO"},
        ErrorCase{{"-s=", "-b", "127.0.0.1"}, "-b requiere -s PUERTO"},
        ErrorCase{{"-s", "0"}, "-s: puerto inválido \"0\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", "65536"},
                  "-s: puerto inválido \"65536\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", "80a"},
                  "-s: puerto inválido \"80a\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", "-80"},
                  "-s: puerto inválido \"-80\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", " 80"},
                  "-s: puerto inválido \" 80\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", "+"}, "-s: puerto inválido \"+\" (debe ser un número entre 1 y 65535)"},
        ErrorCase{{"-s", "99999999999999999999"},
                  "-s: puerto inválido \"99999999999999999999\" (debe ser un número entre 1 y "
                  "65535)"},
        ErrorCase{{"-s", "8080", "-b", "::1"},
                  "-b: \"::1\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "localhost"},
                  "-b: \"localhost\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "192.168.010.1"},
                  "-b: \"192.168.010.1\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "10.0.0"},
                  "-b: \"10.0.0\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "10.0.0.1:80"},
                  "-b: \"10.0.0.1:80\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "::ffff:1.2.3.4%lo"},
                  "-b: \"::ffff:1.2.3.4%lo\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "todas"},
                  "-b: \"todas\" no es \"all\" ni una dirección IPv4 válida"},
        ErrorCase{{"-s", "8080", "-b", "10.9.9.9"},
                  "-b: la dirección 10.9.9.9 no está asignada a ninguna interfaz de este sistema"},
        ErrorCase{{"-s", "8080", "-b", "::ffff:10.9.9.9"},
                  "-b: la dirección ::ffff:10.9.9.9 no está asignada a ninguna interfaz de este "
                  "sistema"}));

// The first failure in the order of validation is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Order, ParseRejects,
    testing::Values(ErrorCase{{"-o=", "-t", "5", "extra"}, "argumentos no reconocidos: [extra]"},
                    ErrorCase{{"-o=", "-t", "5"}, "-o no puede estar vacío"},
                    ErrorCase{{"-t", "5", "-i", "0"},
                              "-t: duración inválida \"5\" (ejemplos válidos: 5m, 300s, 1m30s)"},
                    ErrorCase{{"-i", "500ms", "-s", "0"}, "-i debe ser al menos 1s"},
                    ErrorCase{{"-s", "0", "-b", "x"},
                              "-s: puerto inválido \"0\" (debe ser un número entre 1 y 65535)"}));

INSTANTIATE_TEST_SUITE_P(
    Parser, ParseRejects,
    testing::Values(ErrorCase{{"-z"}, "flag provided but not defined: -z"},
                    ErrorCase{{"--port=80"}, "flag provided but not defined: -port"},
                    ErrorCase{{"-z", "-h"}, "flag provided but not defined: -z"},
                    ErrorCase{{"-x"}, "flag needs an argument: -x"},
                    ErrorCase{{"-O", "/a"}, "flag provided but not defined: -O"},
                    ErrorCase{{"-o"}, "flag needs an argument: -o"},
                    ErrorCase{{"-t", "1m", "--state"}, "flag needs an argument: -state"},
                    ErrorCase{{"---o"}, "bad flag syntax: ---o"},
                    ErrorCase{{"-=x"}, "bad flag syntax: -=x"},
                    ErrorCase{{"--=x"}, "bad flag syntax: --=x"}));

// The parser writes its message on a line of its own, then the help text.
TEST_F(ConfigTest, ParserMessageThenHelpGoToOutput) {
  Captured out;
  auto got = config::Parse({"-nada"}, out.File(), addrs_);
  ASSERT_FALSE(got);
  EXPECT_EQ(out.Text(), "flag provided but not defined: -nada\n" + std::string(HelpText()));
}

TEST_F(ConfigTest, ValidationErrorsWriteNothing) {
  Captured out;
  ASSERT_FALSE(config::Parse({"-t", "5"}, out.File(), addrs_));
  EXPECT_EQ(out.Text(), "");
}

class ParseHelp : public ConfigTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ParseHelp, WritesHelpAndReturnsErrHelp) {
  Captured out;
  auto got = config::Parse(GetParam(), out.File(), addrs_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrHelp));
  EXPECT_EQ(out.Text(), HelpText());
}

INSTANTIATE_TEST_SUITE_P(Table, ParseHelp,
                         testing::Values(std::vector<std::string>{"-h"},
                                         std::vector<std::string>{"--h"},
                                         std::vector<std::string>{"-help"},
                                         std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"-h=no"},
                                         // Values are not checked before the help request.
                                         std::vector<std::string>{"-t", "malo", "-s", "0", "-h"},
                                         std::vector<std::string>{"-h", "sobrante"}));

TEST(HelpText, HasEveryLineEnded) {
  std::string_view help = HelpText();
  ASSERT_TRUE(help.ends_with('\n'));
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 44);
  EXPECT_TRUE(help.starts_with("Uso: velandra [-o DIR] [-t DURACIÓN] [-state DIR]"));
}

struct OkCase {
  std::vector<std::string> Args;
  std::string Output;  // relative ones are taken from the working directory
  std::string State;
  base::Duration Render;
  base::Duration Sample;
  std::string Listen;
};

class ParseAccepts : public ConfigTest, public testing::WithParamInterface<OkCase> {};

TEST_P(ParseAccepts, BuildsTheConfig) {
  const OkCase& c = GetParam();
  auto got = Parse(c.Args);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->OutputDir, Absolute(c.Output));
  EXPECT_EQ(got->StateDir, Absolute(c.State));
  EXPECT_EQ(got->RenderInterval, c.Render);
  EXPECT_EQ(got->SampleInterval, c.Sample);
  EXPECT_EQ(got->Listen, c.Listen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseAccepts,
    testing::Values(
        OkCase{{}, "graficas", "graficas/.velandra", 5min, 10s, ""},
        OkCase{{"-t", "2s"}, "graficas", "graficas/.velandra", 2s, 2s, ""},
        OkCase{{"-t", "500ms"}, "graficas", "graficas/.velandra", 500ms, 1s, ""},
        OkCase{{"-t", "5m", "-i", "1h"}, "graficas", "graficas/.velandra", 5min, 5min, ""},
        OkCase{{"-t", "1m", "-i", "30s"}, "graficas", "graficas/.velandra", 1min, 30s, ""},
        OkCase{{"-i="}, "graficas", "graficas/.velandra", 5min, 10s, ""},
        OkCase{{"-t", "300s", "-i", "1s"}, "graficas", "graficas/.velandra", 5min, 1s, ""},
        OkCase{{"-t", "1.5h"}, "graficas", "graficas/.velandra", 90min, 10s, ""},
        OkCase{{"-o", "/srv//graficas/./x/.."},
               "/srv/graficas",
               "/srv/graficas/.velandra",
               5min,
               10s,
               ""},
        OkCase{{"-o", "rel/dir/"}, "rel/dir", "rel/dir/.velandra", 5min, 10s, ""},
        OkCase{{"-o", "/srv/g", "-state", "../estado"}, "/srv/g", "../estado", 5min, 10s, ""},
        OkCase{{"-o", "/srv/g", "-state="}, "/srv/g", "/srv/g/.velandra", 5min, 10s, ""},
        OkCase{{"-o", "/"}, "/", "/.velandra", 5min, 10s, ""},
        // The last of a repeated option wins; "=" and two dashes are the same option.
        OkCase{{"--o=/a", "-o", "/b"}, "/b", "/b/.velandra", 5min, 10s, ""},
        // A value is taken whatever it looks like.
        OkCase{{"-o", "-t"}, "-t", "-t/.velandra", 5min, 10s, ""},
        OkCase{{"-o", "/a", "--"}, "/a", "/a/.velandra", 5min, 10s, ""},
        OkCase{{"-s", "8080"}, "graficas", "graficas/.velandra", 5min, 10s, ":8080"},
        OkCase{{"-s", "+080", "-b", "ALL"}, "graficas", "graficas/.velandra", 5min, 10s, ":80"},
        OkCase{{"-s", "80", "-b", "aLl"}, "graficas", "graficas/.velandra", 5min, 10s, ":80"},
        OkCase{{"-s", "65535", "-b="}, "graficas", "graficas/.velandra", 5min, 10s, ":65535"},
        OkCase{{"-s", "1"}, "graficas", "graficas/.velandra", 5min, 10s, ":1"},
        OkCase{{"-s="}, "graficas", "graficas/.velandra", 5min, 10s, ""},
        OkCase{{"-s", "8080", "-b", "192.168.10.99"},
               "graficas",
               "graficas/.velandra",
               5min,
               10s,
               "192.168.10.99:8080"},
        OkCase{{"-s", "8080", "-b", "::ffff:127.0.0.1"},
               "graficas",
               "graficas/.velandra",
               5min,
               10s,
               "127.0.0.1:8080"},
        OkCase{{"-s", "8080", "-b", "::FFFF:7f00:1"},
               "graficas",
               "graficas/.velandra",
               5min,
               10s,
               "127.0.0.1:8080"}));

TEST_F(ConfigTest, HostAddressesThatCannotBeListed) {
  const base::Error cause = base::Error::Sentinel("getifaddrs: cannot allocate memory");
  addrs_ = [&] { return base::Result<std::vector<IPv4>>(base::Fail(cause)); };
  auto got = Parse({"-s", "80", "-b", "127.0.0.1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "-b: no se pudieron listar las direcciones del sistema: getifaddrs: cannot allocate "
            "memory");
  EXPECT_TRUE(got.error().Is(cause));
}

TEST_F(ConfigTest, HostAddressesAreAskedOnlyForAnAddress) {
  int calls = 0;
  addrs_ = [&] {
    ++calls;
    return base::Result<std::vector<IPv4>>(std::vector<IPv4>{});
  };
  ASSERT_TRUE(Parse({"-s", "80"}));
  ASSERT_TRUE(Parse({"-s", "80", "-b", "all"}));
  ASSERT_FALSE(Parse({"-s", "80", "-b", "::1"}));
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(Parse({"-s", "80", "-b", "10.1.1.1"}));
  EXPECT_EQ(calls, 1);
}

// The real lister on this host: loopback normally carries 127.0.0.1.
TEST_F(ConfigTest, RealHostLoopbackAcceptsTheMappedForm) {
  addrs_ = SystemAddrs;
  auto host = SystemAddrs();
  ASSERT_TRUE(host) << host.error().Message();
  if (std::ranges::find(*host, IPv4{127, 0, 0, 1}) == host->end()) {
    GTEST_SKIP() << "127.0.0.1 is not assigned on this host";
  }
  auto got = Parse({"-s", "8080", "-b", "::ffff:127.0.0.1"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Listen, "127.0.0.1:8080");
}

struct ListCase {
  std::vector<std::string> Args;
  std::vector<std::string> Exclude;
  base::Duration Absent;
};

class ParseLists : public ConfigTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ParseLists, ExclusionsAndAbsence) {
  auto got = Parse(GetParam().Args);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Exclude.Patterns(), GetParam().Exclude);
  EXPECT_EQ(got->AbsentFor, GetParam().Absent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLists,
    testing::Values(
        ListCase{{}, {}, 8760h}, ListCase{{"-x", "veth*"}, {"veth*"}, 8760h},
        ListCase{{"-x", "veth*, cali*,br-*", "-ausente", "24h"}, {"veth*", "cali*", "br-*"}, 24h},
        ListCase{{"-x=docker0", "-x", "lxc*"}, {"lxc*"}, 8760h},
        ListCase{{"-ausente", "2s"}, {}, 2s},
        // A value is taken whatever it looks like, a dash included.
        ListCase{{"-x", "-h"}, {"-h"}, 8760h}));

TEST(Config, DBPathIsInTheStateDir) {
  Config cfg;
  cfg.StateDir = "/var/lib/velandra";
  EXPECT_EQ(cfg.DBPath(), "/var/lib/velandra/history.sqlite3");
}

// Relative paths need the working directory; a deleted one cannot be named.
TEST_F(ConfigTest, WorkingDirectoryGone) {
  int back = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  auto gone = std::filesystem::temp_directory_path() /
              ("velandra-cwd-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directory(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  auto output = Parse({});
  auto state = Parse({"-o", "/srv/g", "-state", "estado"});
  auto absoluteOnly = Parse({"-o", "/srv/g", "-state", "/srv/e"});
  ASSERT_EQ(::fchdir(back), 0);
  ::close(back);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().Message(), "ruta de salida inválida: getwd: no such file or directory");
  EXPECT_TRUE(output.error().IsErrno(ENOENT));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Message(), "ruta de estado inválida: getwd: no such file or directory");
  ASSERT_TRUE(absoluteOnly) << absoluteOnly.error().Message();
  EXPECT_EQ(absoluteOnly->StateDir, "/srv/e");
}

}  // namespace
}  // namespace velandra::config
