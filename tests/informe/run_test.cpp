// The program as a user meets it: options, messages, exit statuses, output file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/zone.h"
#include "history.h"
#include "informe/loopback.h"
#include "informe/options.h"
#include "informe/run.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::informe {
namespace {

namespace fs = std::filesystem;

std::string slurp(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

struct Outcome {
  int Status;
  std::string Out, Err;
};

Outcome run(const std::vector<std::string>& args, int64_t now = Utc(2025, 5, 6, 12)) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  base::FakeClock clock(At(now));
  int status = Run(args, clock, base::LocateZone("UTC"), out, err);
  Outcome o{status, slurp(out), slurp(err)};
  std::fclose(out);
  std::fclose(err);
  return o;
}

TEST(RunTest, HelpIsWrittenAndEndsWell) {
  auto o = run({"-h"});
  EXPECT_EQ(o.Status, kStatusOK);
  EXPECT_EQ(o.Err, HelpText());
  EXPECT_EQ(o.Out, "");
}

// Each format is a row of its table: the help and -f take it from there.
TEST(RunTest, EveryFormatIsInTheHelpAndTakenByDashF) {
  std::string help(HelpText());
  size_t from = help.find("\n  -f FORMATO"), to = help.find("\n  -desde");
  ASSERT_LT(from, to);
  for (const std::string& line : support::Lines(help.substr(from + 1, to - from))) {
    size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 79u) << line;
  }
  for (const Format& f : Formats()) {
    EXPECT_NE(help.find("\n                   " + std::string(f.Name) + "  "), std::string::npos)
        << f.Name;
    auto opt = Parse({"-f", std::string(f.Name)}, nullptr);
    ASSERT_TRUE(opt) << opt.error().Message();
    EXPECT_EQ(opt->Fmt, &f);
  }
}

struct BadCase {
  std::vector<std::string> Args;
  const char* Message;
  bool Parser;  // the parser's own message, followed by the help text
};

class BadCommandLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLine, IsRefusedWithStatusTwoAndAPlainMessage) {
  const auto& c = GetParam();
  auto o = run(c.Args);
  EXPECT_EQ(o.Status, kStatusUsage);
  EXPECT_EQ(o.Out, "");
  std::string tail =
      std::string("velandra-informe: ") + c.Message + "\nUse -h para ver la ayuda.\n";
  std::string head = c.Parser ? std::string(c.Message) + "\n" + std::string(HelpText()) : "";
  EXPECT_EQ(o.Err, head + tail);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    testing::Values(
        BadCase{{"-y"}, "flag provided but not defined: -y", true},
        BadCase{{"-x"}, "flag needs an argument: -x", true},
        BadCase{{"-x", "veth[0-"}, "-x: patrón inválido \"veth[0-\" (corchete sin cerrar)", false},
        BadCase{{"-f"}, "flag needs an argument: -f", true},
        BadCase{{"---f"}, "bad flag syntax: ---f", true},
        BadCase{{"hoy"}, "argumentos no reconocidos: [hoy]", false},
        BadCase{{"-state="}, "-state no puede estar vacío", false},
        BadCase{{"-if", "eth0,,wlan0"},
                "-if: la lista tiene un elemento vacío (recibido \"eth0,,wlan0\")",
                false},
        BadCase{{"-p", "dias,quincenas"},
                "-p: periodo desconocido \"quincenas\" (resumen, horas, dias, semanas, meses, "
                "facturacion, anios, top o todo)",
                false},
        BadCase{{"-f", "xml"},
                "-f: formato desconocido \"xml\" (texto, json, csv u openmetrics)",
                false},
        BadCase{
            {"-corte", "0"}, "-corte: día inválido \"0\" (debe ser un número entre 1 y 31)", false},
        BadCase{{"-corte", "32"},
                "-corte: día inválido \"32\" (debe ser un número entre 1 y 31)",
                false},
        BadCase{{"-corte", "1o"},
                "-corte: día inválido \"1o\" (debe ser un número entre 1 y 31)",
                false},
        BadCase{
            {"-top", "0"}, "-top: número inválido \"0\" (debe ser un número entre 1 y 366)", false},
        BadCase{{"-cuota", "500"},
                "-cuota: límite inválido \"500\" (ejemplos válidos: 500GB, 1.5TB, 200GiB)",
                false},
        BadCase{{"-cuota", "1.5.0GB"},
                "-cuota: límite inválido \"1.5.0GB\" (ejemplos válidos: 500GB, 1.5TB, 200GiB)",
                false},
        BadCase{{"-cuota", "0GB"},
                "-cuota: límite inválido \"0GB\" (ejemplos válidos: 500GB, 1.5TB, 200GiB)",
                false},
        BadCase{{"-cuota", "20000000PB"},
                "-cuota: límite inválido \"20000000PB\" (ejemplos válidos: 500GB, 1.5TB, 200GiB)",
                false},
        BadCase{{"-cuota", "5GB", "-cuota-periodo", "semana"},
                "-cuota-periodo: periodo inválido \"semana\" (dia, mes o facturacion)",
                false},
        BadCase{{"-cuota", "5GB", "-cuota-sentido", "ambos"},
                "-cuota-sentido: sentido inválido \"ambos\" (rx, tx o total)",
                false},
        BadCase{{"-cuota-periodo", "dia"}, "-cuota-periodo requiere -cuota LÍMITE", false},
        BadCase{{"-cuota-sentido", "rx"}, "-cuota-sentido requiere -cuota LÍMITE", false},
        BadCase{{"-cuota-aviso", "prevision"}, "-cuota-aviso requiere -cuota LÍMITE", false},
        BadCase{{"-cuota", "5GB", "-cuota-aviso", "antes"},
                "-cuota-aviso: aviso inválido \"antes\" (alcanzada o prevision)",
                false},
        BadCase{{"-salida="}, "-salida no puede estar vacío", false},
        BadCase{
            {"-n", "0"}, "-n: número inválido \"0\" (debe ser un número entre 1 y 100000)", false},
        BadCase{{"-n", "tres"},
                "-n: número inválido \"tres\" (debe ser un número entre 1 y 100000)",
                false},
        BadCase{{"-desde", "2025-02-30"},
                "-desde: fecha inválida \"2025-02-30\" (AAAA-MM-DD, p. ej. 2025-03-30)",
                false},
        BadCase{{"-hasta", "30/03/2025"},
                "-hasta: fecha inválida \"30/03/2025\" (AAAA-MM-DD, p. ej. 2025-03-30)",
                false},
        BadCase{{"-desde", "2025-3-1"},
                "-desde: fecha inválida \"2025-3-1\" (AAAA-MM-DD, p. ej. 2025-03-30)",
                false},
        BadCase{{"-desde", "2025-03-10", "-hasta", "2025-03-01"},
                "-hasta 2025-03-01 es anterior a -desde 2025-03-10",
                false}));

struct AmountCase {
  const char* Text;
  uint64_t Bytes;
};

class QuotaAmount : public testing::TestWithParam<AmountCase> {};

TEST_P(QuotaAmount, TakesDecimalAndBinaryUnits) {
  auto opt = Parse({"-cuota", GetParam().Text}, nullptr);
  ASSERT_TRUE(opt) << opt.error().Message();
  ASSERT_TRUE(opt->Q);
  EXPECT_EQ(opt->Q->Limit, GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Units, QuotaAmount,
                         testing::Values(AmountCase{"500GB", 500'000'000'000},
                                         AmountCase{"1.5TB", 1'500'000'000'000},
                                         AmountCase{"200GiB", 200ull << 30},
                                         AmountCase{"1.5kib", 1536}, AmountCase{"7B", 7},
                                         AmountCase{"2PiB", 2ull << 50}));

class WithHistory : public testing::Test {
 protected:
  void SetUp() override {
    // 10 MB received and 1 MB sent by 12:00 today; 30 MB and 3 MB the day before.
    h_.Steady("eth0", Utc(2025, 5, 5, 9), Utc(2025, 5, 5, 12), 2778, 278);
    h_.Steady("eth0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 2778, 278);
    h_.Steady("wlan0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 10, 10);
  }
  History h_;
};

TEST_F(WithHistory, QuotaReachedSaysByHowMuchAndEndsWithStatusThree) {
  auto o = run({"-state", h_.Dir(), "-cuota", "30MB", "-cuota-sentido", "rx"});
  EXPECT_EQ(o.Status, kStatusQuota) << o.Err;
  // 2778 B/s for 4 hours this month.
  EXPECT_EQ(o.Err,
            "velandra-informe: cuota alcanzada en eth0: 40.0 MB recibidos este mes, 10.0 MB por "
            "encima del límite de 30MB\n");
  EXPECT_NE(o.Out.find("eth0"), std::string::npos);

  auto day = run({"-state", h_.Dir(), "-cuota", "10MB", "-cuota-periodo", "dia"});
  EXPECT_EQ(day.Status, kStatusQuota);
  EXPECT_EQ(day.Err,
            "velandra-informe: cuota alcanzada en eth0: 11.0 MB en total hoy, 1.00 MB por encima "
            "del límite de 10MB\n");

  auto under = run({"-state", h_.Dir(), "-cuota", "12MB", "-cuota-periodo", "dia"});
  EXPECT_EQ(under.Status, kStatusOK) << under.Err;
  EXPECT_EQ(under.Err, "");

  // The quota checks the current periods whatever lists are shown.
  for (const char* list : {"dias", "meses", "horas"}) {
    auto shown = run({"-state", h_.Dir(), "-p", list, "-cuota", "30MB", "-cuota-sentido", "rx"});
    EXPECT_EQ(shown.Status, kStatusQuota) << list << ": " << shown.Err;
    EXPECT_EQ(shown.Err, o.Err) << list;
  }
}

// With standard error as the journal's stream, each line carries its
// priority: a reached quota is a warning, a failure an error.
// On a forecast the quota speaks before the limit is reached, with a status
// of its own; a reached limit still says so, and wins.
TEST_F(WithHistory, QuotaOnTheForecastHasItsOwnStatusAndMessage) {
  auto o = run(
      {"-state", h_.Dir(), "-cuota", "12MB", "-cuota-periodo", "dia", "-cuota-aviso", "prevision"});
  EXPECT_EQ(o.Status, kStatusQuotaForecast) << o.Err;
  // 11.0 MB in the hour from 09:00, so 143 MB by midnight at that pace; one
  // hour measured of the twelve so far.
  EXPECT_EQ(o.Err,
            "velandra-informe: cuota prevista en eth0: 143 MB en total hoy al ritmo actual (lleva "
            "11.0 MB), 131 MB por encima del límite de 12MB; previsión con poca cobertura (8.3 % "
            "del tiempo medido)\n");

  auto reached = run(
      {"-state", h_.Dir(), "-cuota", "10MB", "-cuota-periodo", "dia", "-cuota-aviso", "prevision"});
  EXPECT_EQ(reached.Status, kStatusQuota) << reached.Err;
  EXPECT_EQ(support::Lines(reached.Err).size(), 1u) << reached.Err;

  auto plain = run({"-state", h_.Dir(), "-cuota", "12MB", "-cuota-periodo", "dia"});
  EXPECT_EQ(plain.Status, kStatusOK) << plain.Err;
  auto far = run({"-state", h_.Dir(), "-cuota", "1TB", "-cuota-aviso", "prevision"});
  EXPECT_EQ(far.Status, kStatusOK) << far.Err;
  EXPECT_EQ(far.Err, "");
}

// A whole day measured: the forecast for the billing period that began on the
// 1st counts the days to the 15th, and says nothing of coverage.
TEST(RunTest, QuotaOnTheBillingPeriodsForecast) {
  History h;
  h.Steady("ppp0", Utc(2025, 5, 1), Utc(2025, 5, 6, 12), 1000, 0, 3600);
  auto o = run({"-state", h.Dir(), "-corte", "1", "-cuota", "1GB", "-cuota-periodo", "facturacion",
                "-cuota-aviso", "prevision"});
  EXPECT_EQ(o.Status, kStatusQuotaForecast) << o.Err;
  // 475 MB in 5.5 days; 31 days at that pace.
  EXPECT_EQ(o.Err,
            "velandra-informe: cuota prevista en ppp0: 2.68 GB en total en este periodo de "
            "facturación al ritmo actual (lleva 475 MB), 1.68 GB por encima del límite de 1GB\n");
  auto cut = run({"-state", h.Dir(), "-corte", "6", "-cuota", "1GB", "-cuota-periodo",
                  "facturacion", "-cuota-aviso", "prevision"});
  // From the 6th: 43.2 MB in 12 hours of a 31-day period, all of it measured.
  EXPECT_EQ(cut.Status, kStatusQuotaForecast) << cut.Err;
  EXPECT_EQ(cut.Err.find("poca cobertura"), std::string::npos) << cut.Err;
  auto text = run({"-state", h.Dir(), "-corte", "6"});
  EXPECT_NE(text.Out.find("\nprevisión de la facturación "), std::string::npos) << text.Out;
  auto calendar = run({"-state", h.Dir()});
  EXPECT_EQ(calendar.Out.find("facturación"), std::string::npos) << calendar.Out;
}

// Loopback's bytes never leave the host: no quota counts them unless -if
// names the interface itself; the lists show it all the same.
TEST(RunTest, LoopbackIsListedButNotBilledUnlessNamed) {
  History h;
  h.Steady("lo", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 100000, 100000);
  h.Steady("eth0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 100000, 0);
  h.Steady("lo0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 100000, 0);
  // What the kernel says of the interfaces that exist: lo0 is a dummy that
  // took a loopback-like name, and lo is not here at all.
  support::TempDir sys;
  sys.Write("lo0/type", "1\n");
  sys.Write("eth0/type", "1\n");
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"-state", h.Dir(), "-cuota", "100MB"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    base::FakeClock clock(At(Utc(2025, 5, 6, 12)));
    int status = informe::Run(args, clock, base::LocateZone("UTC"), out, err, sys.Path());
    Outcome o{status, slurp(out), slurp(err)};
    std::fclose(out);
    std::fclose(err);
    return o;
  };
  auto all = run({});
  EXPECT_EQ(all.Status, kStatusQuota);
  EXPECT_EQ(all.Err,
            "velandra-informe: cuota alcanzada en eth0: 360 MB en total este mes, 260 MB por "
            "encima del límite de 100MB\n"
            "velandra-informe: cuota alcanzada en lo0: 360 MB en total este mes, 260 MB por encima "
            "del límite de 100MB\n");
  EXPECT_NE(all.Out.find("\nlo\n"), std::string::npos) << all.Out;
  auto named = run({"-if", "lo,eth0"});
  EXPECT_EQ(named.Status, kStatusQuota);
  EXPECT_NE(named.Err.find("cuota alcanzada en lo: 720 MB"), std::string::npos) << named.Err;
  auto pattern = run({"-if", "l*"});
  EXPECT_EQ(pattern.Err.find("en lo:"), std::string::npos) << pattern.Err;

  // The kernel's word where the interface exists: eth0 as a loopback.
  sys.Write("eth0/type", "772\n");
  auto kernel = run({"-f", "openmetrics"});
  EXPECT_EQ(kernel.Err.find("en eth0:"), std::string::npos) << kernel.Err;
  EXPECT_NE(kernel.Out.find("\nvelandra_interface_loopback{device=\"eth0\"} 1\n"),
            std::string::npos);
  EXPECT_NE(kernel.Out.find("\nvelandra_interface_loopback{device=\"lo\"} 1\n"), std::string::npos);
  EXPECT_NE(kernel.Out.find("\nvelandra_interface_loopback{device=\"lo0\"} 0\n"),
            std::string::npos);
}

// The export says how recent the history is and where each interface's
// begins, so that a stopped recorder and a new interface can be told apart
// from a gap.
TEST(RunTest, ExportCarriesTheNewestSampleAndEachFirst) {
  History h;
  h.Once("eth0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 9, 10), 100, 10);
  h.Once("wlan0", Utc(2025, 5, 6, 10), Utc(2025, 5, 6, 10, 10), 100, 10);
  h.Once("eth0", Utc(2025, 5, 6, 11), Utc(2025, 5, 6, 11, 30), 100, 10);
  auto o = run({"-state", h.Dir(), "-f", "openmetrics"});
  ASSERT_EQ(o.Status, kStatusOK) << o.Err;
  EXPECT_NE(o.Out.find("\nvelandra_history_last_sample_timestamp_seconds " +
                       std::to_string(Utc(2025, 5, 6, 11, 30)) + "\n"),
            std::string::npos)
      << o.Out;
  for (auto [name, first] :
       {std::pair{"eth0", Utc(2025, 5, 6, 9, 10)}, std::pair{"wlan0", Utc(2025, 5, 6, 10, 10)}}) {
    EXPECT_NE(o.Out.find("\nvelandra_interface_first_sample_timestamp_seconds{device=\"" +
                         std::string(name) + "\"} " + std::to_string(first) + "\n"),
              std::string::npos)
        << name << "\n"
        << o.Out;
  }
}

struct LoopbackCase {
  const char* Name;
  const char* Type;  // the kernel's type file, or null where there is no such interface
  bool Loopback;
};

class Loopback : public testing::TestWithParam<LoopbackCase> {};

TEST_P(Loopback, ByTheKernelsTypeElseByName) {
  support::TempDir sys;
  const auto& c = GetParam();
  if (c.Type != nullptr) sys.Write(std::string(c.Name) + "/type", c.Type);
  EXPECT_EQ(IsLoopback(c.Name, sys.Path()), c.Loopback) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Loopback,
    testing::Values(LoopbackCase{"lo", nullptr, true}, LoopbackCase{"lo", "1\n", false},
                    LoopbackCase{"lo", "772\n", true}, LoopbackCase{"eth0", "772\n", true},
                    LoopbackCase{"eth0", nullptr, false}, LoopbackCase{"eth0", "772x\n", false},
                    LoopbackCase{"lo", "", true}, LoopbackCase{"..", nullptr, false}));

TEST_F(WithHistory, OnTheJournalsStreamEachLineHasItsPriority) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  struct stat st {};
  ASSERT_EQ(::fstat(::fileno(err), &st), 0);
  ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(),
           1);
  base::FakeClock clock(At(Utc(2025, 5, 6, 12)));
  auto zone = base::LocateZone("UTC");
  int quota = informe::Run({"-state", h_.Dir(), "-cuota", "10MB", "-cuota-periodo", "dia"}, clock,
                           zone, out, err);
  int usage = informe::Run({"-n", "0"}, clock, zone, out, err);
  int missing = informe::Run({"-state", h_.Dir() + "/no"}, clock, zone, out, err);
  ::unsetenv("JOURNAL_STREAM");
  std::string text = slurp(err);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(quota, kStatusQuota);
  EXPECT_EQ(usage, kStatusUsage);
  EXPECT_EQ(missing, kStatusFailed);
  auto lines = support::Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0],
            "<4>velandra-informe: cuota alcanzada en eth0: 11.0 MB en total hoy, 1.00 MB "
            "por encima del límite de 10MB");
  EXPECT_EQ(lines[1],
            "<3>velandra-informe: -n: número inválido \"0\" (debe ser un número entre 1 "
            "y 100000)");
  EXPECT_EQ(lines[2], "<3>Use -h para ver la ayuda.");
  EXPECT_EQ(lines[3].rfind("<3>velandra-informe: no hay historial en ", 0), 0u) << lines[3];
}

TEST_F(WithHistory, OutputFileIsReplacedWholeWithNoTemporaryLeft) {
  support::TempDir out;
  const std::string file = out.File("velandra.prom");
  std::ofstream(file) << "viejo\n";
  auto o = run({"-state", h_.Dir(), "-f", "openmetrics", "-salida", file});
  ASSERT_EQ(o.Status, kStatusOK) << o.Err;
  EXPECT_EQ(o.Out, "");
  std::string content = support::ReadFile(file);
  EXPECT_EQ(content.substr(0, 31), "# TYPE velandra_traffic_bytes g");
  EXPECT_EQ(content.substr(content.size() - 6), "# EOF\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.Path()), fs::directory_iterator()), 1);

  auto missing = run({"-state", h_.Dir(), "-salida", out.File("no/such/dir/x.prom")});
  EXPECT_EQ(missing.Status, kStatusFailed);
  EXPECT_EQ(missing.Err.rfind(
                "velandra-informe: escribiendo " + out.File("no/such/dir/x.prom") + ": open ", 0),
            0u)
      << missing.Err;
  EXPECT_EQ(support::ReadFile(file), content);
}

// What -salida names is replaced only when it is a regular file or a new
// name; a link leads to the file replaced, and a device or a FIFO is written
// into, never replaced.
TEST_F(WithHistory, OutputFollowsLinksAndWritesIntoWhatIsNoRegularFile) {
  auto expected = run({"-state", h_.Dir(), "-f", "csv"});
  ASSERT_EQ(expected.Status, kStatusOK) << expected.Err;
  struct Case {
    const char* Name;
    // Makes "salida" in the directory, and what it leads to.
    std::function<void(support::TempDir&)> Make;
    // Where the report is read back, once written.
    const char* Holder;
    fs::file_type Kind;
  };
  const Case cases[] = {
      {"link to a file",
       [](support::TempDir& d) {
         support::WriteFile(d.File("datos.csv"), "viejo\n");
         fs::create_symlink("datos.csv", d.File("salida"));
       },
       "datos.csv", fs::file_type::symlink},
      {"link to a link to nothing yet",
       [](support::TempDir& d) {
         d.Mkdir("sub");
         fs::create_symlink(d.File("sub/enlace"), d.File("salida"));
         fs::create_symlink("nuevo.csv", d.File("sub/enlace"));
       },
       "sub/nuevo.csv", fs::file_type::symlink},
      {"fifo", [](support::TempDir& d) { ASSERT_EQ(::mkfifo(d.File("salida").c_str(), 0600), 0); },
       "salida", fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    support::TempDir d;
    c.Make(d);
    std::string got;
    std::thread reader;
    if (c.Kind == fs::file_type::fifo) {
      // Without waiting for a writer, and for at most 30 s: a report that
      // replaced the FIFO would leave no writer to wait for.
      int fd = ::open(d.File("salida").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      reader = std::thread([&got, fd] {
        char buf[4096];
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
          pollfd p{fd, POLLIN, 0};
          (void)::poll(&p, 1, 100);
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n > 0) got.append(buf, static_cast<size_t>(n));
          if (n == 0 && !got.empty()) break;
        }
        ::close(fd);
      });
    }
    auto o = run({"-state", h_.Dir(), "-f", "csv", "-salida", d.File("salida")});
    if (reader.joinable()) reader.join();
    EXPECT_EQ(o.Status, kStatusOK) << c.Name << ": " << o.Err;
    EXPECT_EQ(fs::symlink_status(d.File("salida")).type(), c.Kind) << c.Name;
    if (c.Kind != fs::file_type::fifo) got = support::ReadFile(d.File(c.Holder));
    EXPECT_EQ(got, expected.Out) << c.Name;
    for (const auto& e : fs::recursive_directory_iterator(d.Path())) {
      EXPECT_NE(e.path().filename().string().rfind(".velandra-informe-", 0), 0u)
          << c.Name << ": " << e.path();
    }
  }
}

// A -salida that leads to what the service keeps is refused before anything
// is read or written, however the name gets there; names beside it are not.
TEST_F(WithHistory, OutputIntoTheServicesFilesIsRefused) {
  const std::string state = h_.Dir();
  const std::string history = h_.Path();
  struct Case {
    const char* Name;
    // Makes what it needs in `d` and gives the -salida value.
    std::function<std::string(support::TempDir& d)> Make;
    // The start of the message, after the value; empty when the report is written.
    std::string Refusal;
  };
  const std::string inState = " está dentro del directorio del historial (" + state + ")";
  const Case cases[] = {
      {"the history", [&](support::TempDir&) { return history; }, inState},
      {"its log", [&](support::TempDir&) { return history + "-wal"; }, inState},
      {"its index", [&](support::TempDir&) { return history + "-shm"; }, inState},
      {"the lock", [&](support::TempDir&) { return state + "/lock"; }, inState},
      {"a new name in the directory", [&](support::TempDir&) { return state + "/informe.prom"; },
       inState},
      {"the directory itself", [&](support::TempDir&) { return state; }, inState},
      {"through .. from below it",
       [&](support::TempDir&) { return state + "/x/../history.sqlite3"; }, inState},
      {"a link to the history",
       [&](support::TempDir& d) {
         fs::create_symlink(history, d.File("velandra.prom"));
         return d.File("velandra.prom");
       },
       inState},
      {"a link to a link to the log",
       [&](support::TempDir& d) {
         fs::create_symlink(history + "-wal", d.File("b"));
         fs::create_symlink("b", d.File("a"));
         return d.File("a");
       },
       inState},
      {"a new name through a link to the directory",
       [&](support::TempDir& d) {
         fs::create_symlink(state, d.File("estado"));
         return d.File("estado/nuevo.csv");
       },
       inState},
      {"an output directory's lock",
       [&](support::TempDir& d) {
         support::WriteFile(d.File(".velandra.lock"), "123\n");
         return d.File(".velandra.lock");
       },
       " es el fichero de bloqueo de un directorio de salida de velandra (.velandra.lock)"},
      {"a sibling whose name begins like the directory's",
       [&](support::TempDir& d) {
         std::string sibling = state + "x";
         fs::create_directory(sibling);
         d.Mkdir("unused");
         return sibling + "/informe.csv";
       },
       ""},
      {"a file beside the directory", [&](support::TempDir& d) { return d.File("informe.csv"); },
       ""},
  };
  const std::string before = support::ReadFile(history);
  for (const Case& c : cases) {
    support::TempDir d;
    std::string out = c.Make(d);
    auto o = run({"-state", state, "-f", "csv", "-salida", out});
    if (c.Refusal.empty()) {
      EXPECT_EQ(o.Status, kStatusOK) << c.Name << ": " << o.Err;
      EXPECT_EQ(support::ReadFile(out).substr(0, 9), "interfaz,") << c.Name;
      fs::remove(out);
      continue;
    }
    EXPECT_EQ(o.Status, kStatusUsage) << c.Name;
    EXPECT_EQ(o.Err.rfind("velandra-informe: -salida " + out + c.Refusal + ":", 0), 0u)
        << c.Name << ": " << o.Err;
    EXPECT_EQ(support::Lines(o.Err).size(), 1u) << c.Name << ": " << o.Err;
  }
  fs::remove(state + "x");
  EXPECT_EQ(support::ReadFile(history), before);
  EXPECT_EQ(
      support::Names(state),
      (std::vector<std::string>{"history.sqlite3", "history.sqlite3-shm", "history.sqlite3-wal"}));
}

// Where the history is a link, the file it leads to is the history.
TEST(RunTest, OutputOntoTheFileTheHistoryLinksToIsRefused) {
  History h;
  h.Steady("eth0", Utc(2025, 5, 6, 9), Utc(2025, 5, 6, 10), 10, 10);
  ASSERT_TRUE(h.Store().Close());
  support::TempDir state, data;
  fs::rename(h.Path(), data.File("anual.sqlite3"));
  fs::create_symlink(data.File("anual.sqlite3"), state.File("history.sqlite3"));
  const std::string before = support::ReadFile(data.File("anual.sqlite3"));
  for (const std::string& out : {data.File("anual.sqlite3"), data.File("anual.sqlite3-wal")}) {
    auto o = run({"-state", state.Path(), "-salida", out});
    EXPECT_EQ(o.Status, kStatusUsage) << out;
    EXPECT_EQ(o.Err, "velandra-informe: -salida " + out + " lleva al historial del servicio (" +
                         out + "): el informe lo sustituiría; indique otro fichero\n");
  }
  auto beside = run({"-state", state.Path(), "-salida", data.File("informe.txt")});
  EXPECT_EQ(beside.Status, kStatusOK) << beside.Err;
  EXPECT_EQ(support::ReadFile(data.File("anual.sqlite3")), before);
}

TEST_F(WithHistory, OutputOntoADeviceWritesIntoIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para crear un dispositivo";
  support::TempDir d;
  const std::string null = d.File("null");
  ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  auto o = run({"-state", h_.Dir(), "-f", "openmetrics", "-salida", null});
  EXPECT_EQ(o.Status, kStatusOK) << o.Err;
  EXPECT_EQ(fs::status(null).type(), fs::file_type::character);
  EXPECT_EQ(support::Names(d.Path()), (std::vector<std::string>{"null"}));
}

TEST_F(WithHistory, UnknownInterfaceIsStatusOne) {
  auto o = run({"-state", h_.Dir(), "-if", "eth0,eth7"});
  EXPECT_EQ(o.Status, kStatusFailed);
  EXPECT_EQ(o.Err, "velandra-informe: no hay historial de la interfaz \"eth7\"\n");
  EXPECT_EQ(o.Out, "");
}

TEST(RunTest, MissingHistoryNamesTheDirectoryAndTheWayOut) {
  support::TempDir dir;
  auto o = run({"-state", dir.Path()});
  EXPECT_EQ(o.Status, kStatusFailed);
  EXPECT_EQ(o.Err, "velandra-informe: no hay historial en " + dir.Path() + " (falta " + dir.Path() +
                       "/history.sqlite3); indique con -state el directorio del " +
                       "historial del servicio\n");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Without -state the default is the service's beside its graphs; the error
// says where the package keeps its history, and nothing else is tried.
TEST(RunTest, MissingDefaultHistorySaysWhereThePackagedOneIs) {
  support::TempDir dir;
  std::string was = fs::current_path();
  fs::current_path(dir.Path());
  auto o = run({});
  fs::current_path(was);
  EXPECT_EQ(o.Status, kStatusFailed);
  std::string state = fs::canonical(dir.Path()).string() + "/graficas/.velandra";
  EXPECT_EQ(o.Err, "velandra-informe: no hay historial en " + state + " (falta " + state +
                       "/history.sqlite3); indique con -state el directorio del historial del "
                       "servicio (el historial del paquete está en /var/lib/velandra/historial: "
                       "use -state /var/lib/velandra/historial)\n");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(RunTest, ADirectoryThisUserMayNotReadNamesTheServiceUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "como root se puede leer todo; lo prueba e2e con setpriv";
  support::TempDir dir;
  std::string state = dir.File("historial");
  fs::create_directory(state);
  std::ofstream(state + "/history.sqlite3").close();
  fs::permissions(state, fs::perms::none);
  auto o = run({"-state", state});
  fs::permissions(state, fs::perms::owner_all);
  EXPECT_EQ(o.Status, kStatusFailed);
  EXPECT_EQ(o.Err, "velandra-informe: sin permiso para leer el historial en " + state +
                       ": ejecute velandra-informe como root o como el usuario del servicio "
                       "(velandra)\n");
}

TEST(RunTest, ADamagedFileGetsTheServicesRefusal) {
  support::TempDir dir;
  std::ofstream(dir.File("history.sqlite3")) << std::string(4096, 'z');
  auto o = run({"-state", dir.Path()});
  EXPECT_EQ(o.Status, kStatusFailed);
  EXPECT_EQ(o.Err, "velandra-informe: base de datos corrupta o no válida: " +
                       dir.File("history.sqlite3") + ": file is not a database\n");
}

// Damage where a report reads, found without the service's quick check of the
// whole file, is refused with the words that check gives.
TEST(RunTest, DamageInTheBucketsGetsTheServicesRefusal) {
  History h;
  h.Steady("eth0", Utc(2025, 5, 4), Utc(2025, 5, 6), 1000, 100, 60);
  int64_t page = 0, size = 0;
  {
    support::Db db(h.Path());
    // The last leaf in key order: the 6 h buckets, which every report reads.
    page = db.Int(
        "SELECT pageno FROM dbstat WHERE name='aggregates' AND pagetype='leaf' "
        "ORDER BY path DESC LIMIT 1");
    size = db.Int("PRAGMA page_size");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_GT(page, 0) << "dbstat is missing from this SQLite";
  ASSERT_TRUE(h.Store().Close());
  std::string bytes = support::ReadFile(h.Path());
  ASSERT_GE(bytes.size(), static_cast<size_t>(page * size));
  for (int64_t i = (page - 1) * size + 8; i < page * size - 8; ++i) bytes[i] = '\x5a';
  support::WriteFile(h.Path(), bytes);

  auto o = run({"-state", h.Dir(), "-p", "todo"}, Utc(2025, 5, 6));
  EXPECT_EQ(o.Status, kStatusFailed);
  EXPECT_EQ(o.Err.rfind("velandra-informe: base de datos corrupta o no válida: " + h.Path() +
                            ": quick_check: ",
                        0),
            0u)
      << o.Err;
  EXPECT_EQ(support::ReadFile(h.Path()), bytes);
}

}  // namespace
}  // namespace velandra::informe
