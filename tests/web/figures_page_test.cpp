// The figures above each interface's graphs, in the page as served and in
// /estado.json: the rate now or why there is none, today's and this month's
// totals with coverage and approximation, the live part, and names that
// would break out of HTML, a script or JSON if written raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/src.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/zone.h"
#include "fixture.h"
#include "web/figures.h"

namespace velandra::web::testing {
namespace {

using std::chrono::seconds;

// Wall time of the answers: the real clock, so that staleness is judged as served.
base::Time now() { return std::chrono::floor<seconds>(std::chrono::system_clock::now()); }

traffic::PeriodTotal total(base::Time now, base::Duration length, uint64_t rx, uint64_t tx,
                           double covered, bool approximate) {
  traffic::PeriodTotal t;
  t.P = {traffic::PeriodKind::Day, now - length, now - length + std::chrono::hours(24 * 31)};
  t.RX = rx;
  t.TX = tx;
  t.Elapsed = length;
  t.RXSecs = t.TXSecs = covered * std::chrono::duration<double>(length).count();
  t.Approximate = approximate;
  return t;
}

IfaceFigures iface(const std::string& name, base::Time now) {
  IfaceFigures f;
  f.Name = name;
  f.FileBase = name;
  f.Present = true;
  f.LastStep = now - seconds(4);
  f.RXBPS = 8000;
  f.TXBPS = 12'345'678;
  f.Today = total(now, std::chrono::hours(5), 1'500'000'000, 500'000'000, 1, false);
  f.Month = total(now, std::chrono::hours(100), 40'000'000'000, 2'000'000'000, 0.5, true);
  auto hour = std::make_shared<std::vector<MinuteRate>>();
  const auto minute = static_cast<int32_t>(base::UnixSeconds(now) / 60);
  hour->push_back({minute - 3, 1000, 2000});
  hour->push_back({minute - 1, 3000, std::nanf("")});
  f.Hour = hour;
  return f;
}

std::shared_ptr<Figures> figures(std::vector<IfaceFigures> ifaces, base::Time now) {
  auto f = std::make_shared<Figures>();
  f->Zone = base::LocateZone("UTC");
  f->Started = now - std::chrono::hours(1);
  f->SampleInterval = seconds(10);
  f->LastPass = now - seconds(30);
  f->AsOf = now - seconds(4);
  f->Ifaces = std::move(ifaces);
  f->IndexFileBases();
  return f;
}

// The text of the section of `base` up to its first image.
std::string figuresOf(const std::string& page, const std::string& base) {
  const size_t at = page.find("<section data-base=\"" + base + "\">");
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("<img", at) - at);
}

class FiguresPage : public ServedDir {
 protected:
  void Serve(std::shared_ptr<Figures> f) {
    board_.Publish(std::move(f));
    figures_ = &board_;
    Start(std::chrono::seconds(300));
  }

  std::string Body(std::string_view target) {
    auto r = Get(target);
    EXPECT_TRUE(r.has_value());
    if (!r) return "";
    EXPECT_EQ(r->Status, 200u) << target;
    return r->Body;
  }

  FiguresBoard board_;
};

TEST_F(FiguresPage, StandAboveTheGraphsWithoutAnyScript) {
  for (const char* image :
       {"eth0-dia.png", "eth0-mes.png", "wlan0-dia.png", "old-dia.png", "eth1-dia.png"}) {
    Image(image);
  }
  const base::Time t = now();
  IfaceFigures eth0 = iface("eth0", t);
  eth0.TXBPS.reset();  // its latest interval distrusted in TX
  IfaceFigures wlan0 = iface("wlan0", t);
  wlan0.Present = false;
  IfaceFigures eth1 = iface("eth1", t);
  eth1.LastStep = t - seconds(31);  // more than three sampling periods ago
  Serve(figures({eth0, eth1, wlan0}, t));
  const std::string p = Body("/");

  const std::string e = figuresOf(p, "eth0");
  ASSERT_FALSE(e.empty()) << p;
  EXPECT_NE(e.find("<dd class=\"rx\">8.00 Kbps</dd>"), std::string::npos) << e;
  EXPECT_NE(e.find("<dd class=\"tx\">—</dd>"), std::string::npos) << e;
  EXPECT_NE(e.find("<dd class=\"hoy\">2.00 GB</dd>"), std::string::npos) << e;
  EXPECT_NE(e.find("<dd class=\"det hoyd\">RX 1.50 GB · TX 500 MB</dd>"), std::string::npos) << e;
  EXPECT_NE(e.find("<dd class=\"mes\">~42.0 GB</dd>"), std::string::npos) << e;
  EXPECT_NE(e.find("RX 40.0 GB · TX 2.00 GB · cobertura 50.0 %"), std::string::npos) << e;
  EXPECT_NE(e.find("<p class=\"cuando\">a las "), std::string::npos) << e;

  for (const char* stale : {"wlan0", "eth1"}) {
    const std::string s = figuresOf(p, stale);
    EXPECT_NE(s.find("<dd class=\"rx\">sin datos recientes</dd>"), std::string::npos) << s;
    EXPECT_NE(s.find("<dd class=\"tx\">sin datos recientes</dd>"), std::string::npos) << s;
    EXPECT_NE(s.find("<p class=\"cuando\"></p>"), std::string::npos) << s;
    // The totals stay what they are.
    EXPECT_NE(s.find("<dd class=\"hoy\">2.00 GB</dd>"), std::string::npos) << s;
  }
  // Images of an interface the figures do not know: no rate, no totals.
  const std::string old = figuresOf(p, "old");
  EXPECT_NE(old.find("sin datos recientes"), std::string::npos) << old;
  EXPECT_EQ(old.find("class=\"hoy\""), std::string::npos) << old;

  // Without scripts the page reloads as before; with them, the live part does instead.
  EXPECT_NE(p.find("<noscript><meta http-equiv=\"refresh\" content=\"300\"></noscript>"),
            std::string::npos);
  EXPECT_NE(p.find("<script>"), std::string::npos);
  EXPECT_EQ(p.find("<script src"), std::string::npos);
  EXPECT_NE(p.find("prefers-color-scheme:dark"), std::string::npos);
}

TEST_F(FiguresPage, WithoutFiguresThePageIsTheGraphsAlone) {
  Image("eth0-dia.png");
  Start(std::chrono::seconds(300));
  const std::string p = Body("/");
  EXPECT_EQ(p.find("cifras\">"), std::string::npos) << p;
  EXPECT_EQ(p.find("<script"), std::string::npos) << p;
  EXPECT_NE(p.find("<meta http-equiv=\"refresh\" content=\"300\">\n"), std::string::npos);
  EXPECT_EQ(p.find("noscript"), std::string::npos);
  auto r = Get("/estado.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 500u);
}

TEST_F(FiguresPage, TheLiveDocumentSaysEverythingThePageShows) {
  const base::Time t = now();
  IfaceFigures eth0 = iface("eth0", t);
  eth0.TXBPS.reset();
  IfaceFigures gone = iface("gone", t);
  gone.Present = false;
  gone.Hour.reset();
  Serve(figures({eth0, gone}, t));

  auto r = Get("/estado.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 200u);
  EXPECT_EQ(r->Header("Content-Type"), "application/json");
  EXPECT_EQ(r->Header("Cache-Control"), "no-store");
  auto head = Head("/estado.json");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200u);
  EXPECT_EQ(head->Header("Cache-Control"), "no-store");
  EXPECT_TRUE(head->Body.empty());

  const boost::json::value doc = boost::json::parse(r->Body);
  const auto& svc = doc.at("servicio");
  EXPECT_EQ(svc.at("periodo_muestreo_s").to_number<double>(), 10);
  EXPECT_TRUE(svc.at("inicio").is_string());
  EXPECT_TRUE(svc.at("ultima_pasada").is_string());
  const auto& list = doc.at("interfaces").as_array();
  ASSERT_EQ(list.size(), 2u);
  const auto& e = list[0];
  EXPECT_EQ(e.at("nombre").as_string(), "eth0");
  EXPECT_TRUE(e.at("presente").as_bool());
  EXPECT_TRUE(e.at("ultimo_paso").is_string());
  EXPECT_EQ(e.at("rx_bps").to_number<double>(), 8000);
  EXPECT_TRUE(e.at("tx_bps").is_null());
  EXPECT_EQ(e.at("hoy").at("total_bytes").to_number<uint64_t>(), 2'000'000'000u);
  EXPECT_EQ(e.at("hoy").at("cobertura").to_number<double>(), 1);
  EXPECT_EQ(e.at("este_mes").at("cobertura").to_number<double>(), 0.5);
  EXPECT_TRUE(e.at("este_mes").at("aproximado").as_bool());
  // A minute without a point is null, in each direction on its own.
  const auto& hour = e.at("ultima_hora");
  EXPECT_EQ(hour.at("rx_bps").as_array(), boost::json::parse("[1000, null, 3000]").as_array());
  EXPECT_EQ(hour.at("tx_bps").as_array(), boost::json::parse("[2000, null, null]").as_array());
  EXPECT_EQ(e.at("textos").at("tx").as_string(), "—");
  EXPECT_EQ(e.at("textos").at("mes").as_string(), "~42.0 GB");

  const auto& g = list[1];
  EXPECT_FALSE(g.at("presente").as_bool());
  EXPECT_TRUE(g.at("rx_bps").is_null());
  EXPECT_TRUE(g.at("ultima_hora").is_null());
  EXPECT_EQ(g.at("textos").at("rx").as_string(), "sin datos recientes");
}

// Names that would end a text, an attribute, a script or a JSON string.
const std::vector<std::string> kHostile = {
    "<img src=x onerror=alert(1)>",
    "a\"b'c&d",
    "</script><script>alert(1)</script>",
    "a&amp;b",
    "line\nbreak\ttab",
    "bad\xff\xfe"
    "bytes",
    "\xe2\x80\xa8sep",
    "--><!--",
};

TEST_F(FiguresPage, HostileNamesAreEscapedInTheFiguresAndTheDocument) {
  const base::Time t = now();
  std::vector<IfaceFigures> list;
  for (const std::string& name : kHostile) {
    IfaceFigures f = iface(name, t);
    // As the store makes file bases: no slash in them.
    std::replace(f.FileBase.begin(), f.FileBase.end(), '/', '_');
    Image(f.FileBase + "-dia.png");
    list.push_back(f);
  }
  std::sort(list.begin(), list.end(),
            [](const IfaceFigures& a, const IfaceFigures& b) { return a.Name < b.Name; });
  Serve(figures(list, t));

  const std::string p = Body("/");
  EXPECT_EQ(base::ValidUTF8(p), p);
  for (std::string_view raw : {"<img src=x", "a\"b", "</script><script>", "<!--"}) {
    EXPECT_EQ(p.find(raw), std::string::npos) << raw;
  }
  // Every interface shows its figures: its section is found by its file base.
  size_t shown = 0;
  for (size_t at = 0; (at = p.find("<dd class=\"rx\">8.00 Kbps</dd>", at)) != std::string::npos;
       ++at) {
    ++shown;
  }
  EXPECT_EQ(shown, kHostile.size());
  // One script only, whole.
  EXPECT_EQ(p.find("<script>"), p.rfind("<script>"));
  EXPECT_EQ(p.find("</script>"), p.rfind("</script>"));

  const std::string body = Body("/estado.json");
  EXPECT_EQ(base::ValidUTF8(body), body);
  EXPECT_EQ(body.find('<'), std::string::npos);
  const boost::json::value doc = boost::json::parse(body);
  std::vector<std::string> names, bases, wantNames, wantBases;
  for (const auto& i : doc.at("interfaces").as_array()) {
    names.emplace_back(i.at("nombre").as_string());
    bases.emplace_back(i.at("base").as_string());
  }
  for (const IfaceFigures& f : list) {
    wantNames.push_back(base::ValidUTF8(f.Name));
    wantBases.push_back(base::ValidUTF8(f.FileBase));
  }
  EXPECT_EQ(names, wantNames);
  EXPECT_EQ(bases, wantBases);
}

}  // namespace
}  // namespace velandra::web::testing
