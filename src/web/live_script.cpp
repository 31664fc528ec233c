#include "web/live_script.h"

#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "traffic/calendar.h"
#include "web/status_json.h"

namespace velandra::web {
namespace {

// No framework and no file of its own: what a browser without scripts sees
// is the page as served.
constexpr std::string_view kScript = R"(var NS='http://www.w3.org/2000/svg',secs={},busy=false;
document.querySelectorAll('section[data-base]').forEach(function(s){secs[s.getAttribute('data-base')]=s;});
function put(s,c,t){var e=s.querySelector('.'+c);if(e&&e.textContent!==t)e.textContent=t;}
function line(s,i){var h=i.ultima_hora,svg=s.querySelector('svg.vivo');
if(!h){if(svg)svg.remove();return;}
if(!svg){svg=document.createElementNS(NS,'svg');svg.setAttribute('class','vivo');
svg.setAttribute('viewBox','0 0 600 48');svg.setAttribute('preserveAspectRatio','none');
svg.setAttribute('role','img');svg.setAttribute('aria-label',s.getAttribute('data-base')+': tasas de la última hora');
['#1a9641','#2b6cd4'].forEach(function(c){var p=document.createElementNS(NS,'polyline');
p.setAttribute('fill','none');p.setAttribute('stroke',c);p.setAttribute('stroke-width','1.5');
p.setAttribute('vector-effect','non-scaling-stroke');svg.appendChild(p);});
var w=s.querySelector('.cuando');w.parentNode.insertBefore(svg,w.nextSibling);}
var rx=h.rx_bps.slice(),tx=h.tx_bps.slice();
if(i.rx_bps!==null||i.tx_bps!==null){rx.push(i.rx_bps);tx.push(i.tx_bps);}
var max=1;rx.concat(tx).forEach(function(v){if(v>max)max=v;});
var n=Math.max(rx.length-1,1),ps=svg.querySelectorAll('polyline');
[rx,tx].forEach(function(a,k){var pts=[];a.forEach(function(v,j){
if(v!==null)pts.push((j*600/n).toFixed(1)+','+(46-v*44/max).toFixed(1));});
ps[k].setAttribute('points',pts.join(' '));});}
function apply(e){e.interfaces.forEach(function(i){var s=secs[i.base];if(!s)return;var t=i.textos;
put(s,'rx',t.rx);put(s,'tx',t.tx);put(s,'cuando',t.cuando);put(s,'hoy',t.hoy);
put(s,'hoyd',t.hoy_detalle);put(s,'mes',t.mes);put(s,'mesd',t.mes_detalle);line(s,i);});
var p=e.servicio.ultima_pasada;
if(p!==pass){pass=p;var v=encodeURIComponent(p||'');
document.querySelectorAll('section[data-base] img').forEach(function(im){
im.setAttribute('src',im.getAttribute('src').split('?')[0]+'?v='+v);});}}
function ask(){if(document.hidden||busy)return;busy=true;
fetch('estado.json',{cache:'no-store'}).then(function(r){return r.ok?r.json():null;})
.then(function(e){if(e)apply(e);}).catch(function(){}).then(function(){busy=false;});}
setInterval(ask,period);
document.addEventListener('visibilitychange',function(){if(!document.hidden)ask();});
ask();
)";

}  // namespace

void AppendLiveScript(std::string& page, const Figures& f) {
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(f.SampleInterval);
  page += fmt::format("<script>\n(function(){{var period={},pass=",
                      std::max<int64_t>(period.count(), 1000));
  if (f.LastPass == base::Time{}) {
    page += "null";
  } else {
    std::string when;
    traffic::Calendar(f.Zone).AppendRFC3339(when, f.LastPass);
    AppendJSONString(page, when);
  }
  page += ";\n";
  page += kScript;
  page += "})();\n</script>\n";
}

}  // namespace velandra::web
