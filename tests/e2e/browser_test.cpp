// The index page as a real browser shows it: headless Chromium loads the page
// that the running binary serves, every image decodes at its full size, and
// every navigation link lands on its interface's heading.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chromium.h"
#include "support/files.h"
#include "support/net.h"
#include "support/netns.h"
#include "support/png.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::e2e {
namespace {

namespace json = boost::json;
using support::Process;
using support::TempDir;
using namespace std::chrono_literals;

// Walks the page as a reader would: waits for the document, scrolls to each
// image (they load lazily) until it is done, then follows each navigation
// link. Returns what it saw.
constexpr const char* kProbe = R"((async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 200 && document.readyState !== 'complete'; i++) await sleep(25);
  const images = [];
  for (const img of document.images) {
    img.scrollIntoView();
    for (let i = 0; i < 400 && !img.complete; i++) await sleep(25);
    const link = img.closest('a');
    // The live part asks for an image anew after a pass, with a query of its own.
    images.push({src: img.getAttribute('src').split('?')[0], href: link ? link.getAttribute('href') : null,
                 complete: img.complete, width: img.naturalWidth, height: img.naturalHeight});
  }
  const links = [];
  for (const a of document.querySelectorAll('nav a')) {
    a.click();
    const t = document.querySelector(':target');
    links.push({text: a.textContent, href: a.getAttribute('href'), hash: location.hash,
                tag: t ? t.tagName : '', id: t ? t.id : '', heading: t ? t.textContent : ''});
  }
  const headings = [...document.querySelectorAll('h2')].map((h) => h.id);
  return {title: document.title, h1: document.querySelector('h1')?.textContent ?? '',
          images, links, headings};
})())";

std::string baseOf(const std::string& image) {
  for (const char* ending : {"-dia.png", "-mes.png", "-anual.png"}) {
    if (image.ends_with(ending)) return image.substr(0, image.size() - std::strlen(ending));
  }
  return "";
}

std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : "";
}

int64_t integer(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_number() ? v->to_number<int64_t>() : -1;
}

// A page open in the browser, as one DevTools session.
std::string openPage(Chromium& browser, const std::string& url, std::string& error) {
  auto target = browser.Call("Target.createTarget", {{"url", url}}, "", 20s, error);
  if (!target) return "";
  auto attached =
      browser.Call("Target.attachToTarget",
                   {{"targetId", target->at("targetId")}, {"flatten", true}}, "", 20s, error);
  return attached ? text(*attached, "sessionId") : "";
}

// What the probe saw. The page reloads itself every render period, which may
// cut a walk short; a cut walk is started again on the reloaded page.
std::optional<json::object> walk(Chromium& browser, const std::string& session,
                                 std::string& error) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto answer =
        browser.Call("Runtime.evaluate",
                     {{"expression", kProbe}, {"awaitPromise", true}, {"returnByValue", true}},
                     session, 30s, error);
    if (!answer) continue;
    if (answer->contains("exceptionDetails")) {
      error = json::serialize(answer->at("exceptionDetails"));
      continue;
    }
    const json::value& value = answer->at("result").as_object().at("value");
    if (value.is_object()) return value.as_object();
  }
  return std::nullopt;
}

// A number that the page evaluates to, or none while it is between documents.
std::optional<double> evaluateNumber(Chromium& browser, const std::string& session,
                                     const std::string& expression) {
  std::string error;
  auto answer =
      browser.Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                   session, 10s, error);
  if (!answer || answer->contains("exceptionDetails")) return std::nullopt;
  const json::value* value = answer->at("result").as_object().if_contains("value");
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

// Waits until the new tab holds the served page, fully loaded: a target is
// created on about:blank, and a probe run before the navigation commits sees
// an empty document.
bool waitLoaded(Chromium& browser, const std::string& session) {
  const std::string loaded =
      "location.protocol === 'http:' && document.readyState === 'complete' ? 1 : 0";
  for (int i = 0; i < 300; ++i) {
    if (evaluateNumber(browser, session, loaded) == 1.0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Every image on the page is whole, 1200 x 450, links to itself, and the page
// shows exactly the graphs in the output directory.
void expectImages(const json::object& page, const std::set<std::string>& expected) {
  std::set<std::string> shown;
  for (const json::value& v : page.at("images").as_array()) {
    const json::object& img = v.as_object();
    const std::string src = text(img, "src");
    shown.insert(src);
    EXPECT_EQ(text(img, "href"), src) << "each image links to itself";
    EXPECT_TRUE(img.at("complete").as_bool()) << src;
    EXPECT_EQ(integer(img, "width"), 1200) << src;
    EXPECT_EQ(integer(img, "height"), 450) << src;
  }
  EXPECT_EQ(shown, expected);
}

// The binary serving its graphs on loopback, and a browser with the index
// open. The render period is also the page's reload period.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed";
    const uint16_t port = support::FreePort();
    ASSERT_NE(port, 0);
    velandra_ = std::make_unique<Process>(
        support::Launch{.Args = {"-o", out_, "-state", dir_.File("estado"), "-t", "2s", "-i", "1s",
                                 "-s", std::to_string(port), "-b", "127.0.0.1"},
                        .ErrFile = dir_.File("err")});
    ASSERT_TRUE(velandra_->Started());
    ASSERT_TRUE(velandra_->WaitForErr("msg=\"gráficas iniciales generadas\"", 60s))
        << velandra_->Err();
    ASSERT_TRUE(velandra_->WaitForErr("msg=\"servidor HTTP escuchando\"")) << velandra_->Err();
    expected_ = support::Images(out_);
    ASSERT_FALSE(expected_.empty());

    ASSERT_EQ(::mkdir(dir_.File("navegador").c_str(), 0700), 0);
    browser_ = std::make_unique<Chromium>(dir_.File("navegador"));
    if (!browser_->Started()) GTEST_SKIP() << "chromium cannot start:\n" << browser_->Log();
    std::string error;
    session_ = openPage(*browser_, "http://127.0.0.1:" + std::to_string(port) + "/", error);
    ASSERT_FALSE(session_.empty()) << error << "\n" << browser_->Log();
    ASSERT_TRUE(waitLoaded(*browser_, session_)) << browser_->Log();
  }

  // Stops the binary, which must end cleanly; the browser goes first.
  void TearDown() override {
    browser_.reset();
    if (!velandra_ || !velandra_->Started()) return;
    velandra_->Signal(SIGTERM);
    EXPECT_EQ(velandra_->ExitStatus(), 0) << velandra_->Err();
  }

  TempDir dir_;
  const std::string out_ = dir_.File("salida");
  std::unique_ptr<Process> velandra_;
  std::unique_ptr<Chromium> browser_;
  std::string session_;
  std::set<std::string> expected_;
};

TEST_F(Browser, EveryImageLoadsAtFullSizeAndEveryLinkReachesItsHeading) {
  std::string error;
  std::optional<json::object> page = walk(*browser_, session_, error);
  ASSERT_TRUE(page) << error << "\n" << browser_->Log();

  EXPECT_EQ(text(*page, "title"), "velandra");
  EXPECT_TRUE(text(*page, "h1").starts_with("Tráfico de red — ")) << text(*page, "h1");
  expectImages(*page, expected_);
  std::set<std::string> bases;
  for (const std::string& image : expected_) bases.insert(baseOf(image));

  std::set<std::string> linked;
  for (const json::value& v : page->at("links").as_array()) {
    const json::object& link = v.as_object();
    const std::string name = text(link, "text");
    linked.insert(name);
    EXPECT_EQ(text(link, "hash"), text(link, "href")) << name;
    EXPECT_EQ(text(link, "tag"), "H2") << name;
    EXPECT_EQ(text(link, "id"), name);
    EXPECT_EQ(text(link, "heading"), name);
  }
  EXPECT_EQ(linked, bases);
  std::set<std::string> headings;
  for (const json::value& v : page->at("headings").as_array()) {
    headings.insert(std::string(v.as_string()));
  }
  EXPECT_EQ(headings.size(), page->at("headings").as_array().size()) << "headings are unique";
  EXPECT_EQ(headings, bases);
}

TEST_F(Browser, WithoutScriptsReloadsItselfEveryRenderPeriodAndStillShowsEveryImage) {
  std::string error;
  ASSERT_TRUE(browser_->Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, session_,
                             10s, error))
      << error;
  ASSERT_TRUE(browser_->Call("Page.reload", {}, session_, 10s, error)) << error;
  // A new document has a new time origin.
  const std::string origin = "performance.timeOrigin";
  std::optional<double> first;
  for (int i = 0; i < 40 && !first; ++i) {
    first = evaluateNumber(*browser_, session_, origin);
    if (!first) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(first) << browser_->Log();
  bool reloaded = false;
  for (int i = 0; i < 80 && !reloaded; ++i) {
    std::this_thread::sleep_for(250ms);
    std::optional<double> now = evaluateNumber(*browser_, session_, origin);
    reloaded = now && *now > *first;
  }
  ASSERT_TRUE(reloaded) << "the page never reloaded";

  // The walk needs scripts of its own; the page reloaded without them shows every image.
  ASSERT_TRUE(browser_->Call("Emulation.setScriptExecutionDisabled", {{"value", false}}, session_,
                             10s, error))
      << error;
  std::optional<json::object> page = walk(*browser_, session_, error);
  ASSERT_TRUE(page) << error << "\n" << browser_->Log();
  expectImages(*page, expected_);
}

// What the page evaluates to, or none while it is between documents.
std::optional<json::value> evaluate(Chromium& browser, const std::string& session,
                                    const std::string& expression) {
  std::string error;
  auto answer =
      browser.Call("Runtime.evaluate",
                   {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                   session, 20s, error);
  if (!answer || answer->contains("exceptionDetails")) return std::nullopt;
  const json::value* value = answer->at("result").as_object().if_contains("value");
  if (value == nullptr) return std::nullopt;
  return *value;
}

// What a reader cannot miss on one screen: the page is no wider than the
// viewport, every section shows its figures before its graphs, the figures
// are written large enough to read.
constexpr const char* kLayout = R"((() => {
  const sections = [...document.querySelectorAll('section[data-base]')];
  const firstFigures = sections.length ? sections[0].querySelector('.cifras dd.rx') : null;
  return {docWidth: document.documentElement.scrollWidth, bodyWidth: document.body.scrollWidth,
          viewport: window.innerWidth, sections: sections.length,
          withFigures: sections.filter((s) => {
            const f = s.querySelector('.cifras'), img = s.querySelector('img');
            return f && img && (f.compareDocumentPosition(img) & Node.DOCUMENT_POSITION_FOLLOWING);
          }).length,
          fontPx: firstFigures ? parseFloat(getComputedStyle(firstFigures).fontSize) : 0,
          rx: firstFigures ? firstFigures.textContent : '',
          dark: matchMedia('(prefers-color-scheme: dark)').matches,
          background: getComputedStyle(document.body).backgroundColor};
})())";

// Errors the page raised: exceptions, console errors, failed loads.
std::vector<std::string> pageErrors(Chromium& browser) {
  std::vector<std::string> out;
  for (const json::object& e : browser.TakeEvents()) {
    const std::string method = text(e, "method");
    const json::object* params = e.contains("params") ? &e.at("params").as_object() : nullptr;
    if (method == "Runtime.exceptionThrown") out.push_back(json::serialize(e));
    if (method == "Runtime.consoleAPICalled" && params && text(*params, "type") == "error") {
      out.push_back(json::serialize(e));
    }
    if (method == "Log.entryAdded" && params &&
        text(params->at("entry").as_object(), "level") == "error") {
      out.push_back(json::serialize(e));
    }
  }
  return out;
}

void saveScreenshot(Chromium& browser, const std::string& session, const std::string& path) {
  std::string error;
  auto shot = browser.Call("Page.captureScreenshot", {{"format", "png"}}, session, 30s, error);
  ASSERT_TRUE(shot) << error;
  const std::string data(shot->at("data").as_string());
  // Base64, as DevTools sends it.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  support::WriteFile(path, bytes);
}

// Where the screenshots go: beside the test binary, in the build tree.
std::string screenshotPath(const std::string& name) {
  return (std::filesystem::current_path() / ("captura-" + name + ".png")).string();
}

TEST_F(Browser, FitsAPhoneAndADesktopWithTwoHundredInterfacesAndShowsTheFiguresFirst) {
  // Two hundred more interfaces' graphs, some with long and hostile names.
  const std::string sample = out_ + "/" + *expected_.begin();
  const std::string png = support::ReadFile(sample);
  for (int i = 0; i < 197; ++i)
    support::WriteFile(out_ + "/veth" + std::to_string(i) + "a1b2c3-dia.png", png);
  for (const char* name : {"una-interfaz-con-un-nombre-muy-largo-sin-espacios",
                           "<img src=x onerror=alert(1)>", "a\"b'c&d"}) {
    support::WriteFile(out_ + "/" + name + "-mes.png", png);
  }
  std::string error;
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) {
    ASSERT_TRUE(browser_->Call(domain, {}, session_, 10s, error)) << error;
  }
  struct Viewport {
    const char* Name;
    int Width, Height;
    double Scale;
    bool Mobile;
  };
  for (const Viewport& v : {Viewport{"telefono-390x844", 390, 844, 3, true},
                            Viewport{"escritorio-1366x768", 1366, 768, 1, false}}) {
    SCOPED_TRACE(v.Name);
    ASSERT_TRUE(browser_->Call("Emulation.setDeviceMetricsOverride",
                               {{"width", v.Width},
                                {"height", v.Height},
                                {"deviceScaleFactor", v.Scale},
                                {"mobile", v.Mobile}},
                               session_, 10s, error))
        << error;
    ASSERT_TRUE(browser_->Call("Page.reload", {}, session_, 10s, error)) << error;
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(waitLoaded(*browser_, session_));
    std::optional<json::value> layout;
    for (int i = 0; i < 50; ++i) {
      layout = evaluate(*browser_, session_, kLayout);
      if (layout && layout->as_object().at("sections").to_number<int64_t>() >= 201) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(layout);
    const json::object& l = layout->as_object();
    EXPECT_EQ(l.at("viewport").to_number<int64_t>(), v.Width);
    EXPECT_LE(l.at("docWidth").to_number<int64_t>(), v.Width) << json::serialize(l);
    EXPECT_LE(l.at("bodyWidth").to_number<int64_t>(), v.Width) << json::serialize(l);
    EXPECT_GE(l.at("sections").to_number<int64_t>(), 201);
    EXPECT_EQ(l.at("withFigures"), l.at("sections")) << "figures above the graphs everywhere";
    EXPECT_GE(l.at("fontPx").to_number<double>(), 16) << "figures legible";
    EXPECT_FALSE(text(l, "rx").empty());
    saveScreenshot(*browser_, session_, screenshotPath(v.Name));
  }
  // The dark scheme, on a phone.
  ASSERT_TRUE(browser_->Call(
      "Emulation.setEmulatedMedia",
      {{"features",
        json::array{json::object{{"name", "prefers-color-scheme"}, {"value", "dark"}}}}},
      session_, 10s, error))
      << error;
  auto dark = evaluate(*browser_, session_, kLayout);
  ASSERT_TRUE(dark);
  EXPECT_TRUE(dark->as_object().at("dark").as_bool());
  EXPECT_NE(text(dark->as_object(), "background"), "rgb(244, 244, 241)");
  saveScreenshot(*browser_, session_, screenshotPath("escritorio-oscuro"));
  const std::vector<std::string> errors = pageErrors(*browser_);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A stream of UDP datagrams from inside namespace `ns` to `to`, until `stop`
// or a bounded count, a little over a megabit a second.
void sendFrom(const std::string& ns, const char* to, const std::atomic<bool>& stop) {
  const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) return;
  ::close(nsFd);
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(9);
  ::inet_pton(AF_INET, to, &dst.sin_addr);
  const std::string payload(1200, 'v');
  for (int i = 0; i < 60'000 && !stop.load(); ++i) {
    ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&dst),
             sizeof dst);
    std::this_thread::sleep_for(5ms);
  }
  ::close(s);
}

std::string textOf(Chromium& browser, const std::string& session, const std::string& selector) {
  auto v = evaluate(browser, session,
                    "(() => { const e = document.querySelector(" +
                        json::serialize(json::value(selector)) +
                        "); return e ? (e.getAttribute('src') ?? e.textContent) : ''; })()");
  return v && v->is_string() ? std::string(v->as_string()) : "";
}

// The running binary in a namespace of its own with one end of a veth pair,
// traffic sent from the other end, and the page open in a browser in the same
// namespace: the live part shows the traffic without reloading the page, and
// asks for the images anew once a pass has replaced them.
TEST(LiveBrowser, TrafficChangesTheFiguresAndAPassReloadsTheImages) {
  if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed";
  if (const std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string tag = support::UniqueTag();
  support::NamedNetns here("vlnd-vivo-a" + tag), there("vlnd-vivo-b" + tag);
  ASSERT_TRUE(here.Ok() && there.Ok());
  const std::string dev = "vv" + tag, peer = "vw" + tag;
  ASSERT_TRUE(
      here.Ip("link add " + dev + " type veth peer name " + peer + " netns " + there.Name()));
  ASSERT_TRUE(here.Ip("addr add 10.77.0.1/24 dev " + dev));
  ASSERT_TRUE(here.Ip("link set " + dev + " up"));
  ASSERT_TRUE(there.Ip("addr add 10.77.0.2/24 dev " + peer));
  ASSERT_TRUE(there.Ip("link set " + peer + " up"));

  TempDir dir;
  const std::string out = dir.File("salida");
  const std::string port = "8377";
  Process velandra(support::Launch{.Args = {"-o", out, "-state", dir.File("estado"), "-t", "3s",
                                            "-i", "1s", "-s", port, "-b", "127.0.0.1"},
                                   .Prefix = here.Exec(),
                                   .ErrFile = dir.File("err")});
  ASSERT_TRUE(velandra.Started());
  ASSERT_TRUE(velandra.WaitForErr("msg=\"servidor HTTP escuchando\"", 60s)) << velandra.Err();
  ASSERT_TRUE(velandra.WaitForErr("msg=\"gráficas iniciales generadas\"", 60s)) << velandra.Err();

  ASSERT_EQ(::mkdir(dir.File("navegador").c_str(), 0700), 0);
  {
    Chromium browser(dir.File("navegador"), here.Exec());
    if (!browser.Started()) GTEST_SKIP() << "chromium cannot start:\n" << browser.Log();
    std::string error;
    const std::string session = openPage(browser, "http://127.0.0.1:" + port + "/", error);
    ASSERT_FALSE(session.empty()) << error << "\n" << browser.Log();
    for (const char* domain : {"Runtime.enable", "Log.enable"}) {
      ASSERT_TRUE(browser.Call(domain, {}, session, 10s, error)) << error;
    }
    ASSERT_TRUE(waitLoaded(browser, session));
    const std::string section = "section[data-base=\"" + dev + "\"]";
    const std::string before = textOf(browser, session, section + " .rx");
    ASSERT_FALSE(before.empty()) << "no figures for " << dev;
    const std::string image = textOf(browser, session, section + " img");
    const std::optional<double> origin = evaluateNumber(browser, session, "performance.timeOrigin");
    ASSERT_TRUE(origin);

    std::atomic<bool> stop{false};
    std::thread traffic(sendFrom, there.Name(), "10.77.0.1", std::cref(stop));
    std::string rx, src;
    for (int i = 0; i < 200 && !(rx.ends_with("Kbps") || rx.ends_with("Mbps")); ++i) {
      std::this_thread::sleep_for(100ms);
      rx = textOf(browser, session, section + " .rx");
    }
    for (int i = 0; i < 200 && (src == image || src.empty()); ++i) {
      std::this_thread::sleep_for(100ms);
      src = textOf(browser, session, section + " img");
    }
    stop = true;
    traffic.join();

    EXPECT_NE(rx, before);
    EXPECT_TRUE(rx.ends_with("Kbps") || rx.ends_with("Mbps")) << rx;
    EXPECT_NE(textOf(browser, session, section + " .hoy"), "0 B");
    EXPECT_EQ(evaluateNumber(browser, session, "performance.timeOrigin"), origin)
        << "the figures changed by reloading the page";
    EXPECT_NE(src, image) << "no image asked for anew after a pass";
    EXPECT_TRUE(src.starts_with(image + "?v=")) << src;
    // The new address is loading yet when it is first read: its width is 0 until it has come.
    const std::string loadedWidth = "(() => { const i = document.querySelector('" + section +
                                    " img'); return i.complete ? i.naturalWidth : 0; })()";
    std::optional<double> width = evaluateNumber(browser, session, loadedWidth);
    for (int i = 0; i < 100 && width == 0.0; ++i) {
      std::this_thread::sleep_for(100ms);
      width = evaluateNumber(browser, session, loadedWidth);
    }
    EXPECT_EQ(width, 1200.0);
    EXPECT_EQ(
        evaluateNumber(browser, session,
                       "document.querySelectorAll('" + section + " svg.vivo polyline').length"),
        2.0);
    saveScreenshot(browser, session, screenshotPath("vivo"));
    const std::vector<std::string> errors = pageErrors(browser);
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(), 0) << velandra.Err();
}

}  // namespace
}  // namespace velandra::e2e
