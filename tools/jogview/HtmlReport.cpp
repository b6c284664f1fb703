#include "HtmlReport.h"

#include <algorithm>

#include "JsonText.h"

namespace JogView {
namespace {

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string num(uint64_t value) { return std::to_string(value); }

const char* markerClass(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
      return "toolong";
    case Marker::Timeout:
      return "timeout";
    case Marker::ForceStop:
      return "forcestop";
    case Marker::StopWarning:
      return "stopwarning";
    case Marker::Crash:
      return "crash";
  }
  return "toolong";
}

constexpr const char* kStyle = R"(<style>
body{font:13px system-ui,sans-serif;margin:16px;color:#222}
h1{font-size:20px}h2{font-size:16px;margin-top:24px}
table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}
td:first-child,th:first-child{text-align:left}th{background:#f0f0f0}
#timeline{border:1px solid #999;width:100%;height:360px;display:block;cursor:grab}
#tip{position:fixed;background:#fffbe0;border:1px solid #aa8;padding:3px 6px;pointer-events:none;display:none;white-space:pre}
.note{color:#844}.anomaly{margin:2px 0}#lanes li{display:inline-block;margin-right:12px}
.sw{display:inline-block;width:10px;height:10px;margin-right:4px}
</style>)";

// The timeline: intervals per lane sorted by start, drawn only where visible; intervals narrower
// than a pixel that fall on an already painted pixel are skipped, so 200 000 stay fluid.
constexpr const char* kScript = R"JS(<script>
(function(){
const D=JSON.parse(document.getElementById('data').textContent);
const cv=document.getElementById('timeline'),ctx=cv.getContext('2d'),tip=document.getElementById('tip');
const LABEL=190,LANE=20,TOP=22;
const lanes=D.lanes.map(()=>({s:[],e:[],t:[],n:[],o:[],maxDur:0}));
for(let i=0;i<D.iv.length;i+=6){const L=lanes[D.iv[i]];const s=D.iv[i+1],d=D.iv[i+2];
 L.s.push(s);L.e.push(s+d);L.t.push(D.iv[i+3]);L.n.push(D.iv[i+4]);L.o.push(D.iv[i+5]);if(d>L.maxDur)L.maxDur=d;}
const colors=['#4e79a7','#f28e2b','#59a14f','#b07aa1','#76b7b2','#edc948','#ff9da7','#9c755f','#bab0ac','#e15759','#8cd17d','#86bcb6'];
const markColor={toolong:'#e8a000',timeout:'#d00000',forcestop:'#d00000',stopwarning:'#e8a000',crash:'#000'};
let v0=0,v1=Math.max(1,D.span),W=0,H=0;
function size(){const r=window.devicePixelRatio||1;W=cv.clientWidth;H=TOP+LANE*lanes.length+8;
 cv.style.height=H+'px';cv.width=W*r;cv.height=H*r;ctx.setTransform(r,0,0,r,0,0);}
function x(t){return LABEL+(t-v0)*(W-LABEL)/(v1-v0);}
function t(px){return v0+(px-LABEL)*(v1-v0)/(W-LABEL);}
function lower(a,v){let lo=0,hi=a.length;while(lo<hi){const m=(lo+hi)>>1;if(a[m]<v)lo=m+1;else hi=m;}return lo;}
function fmt(us){return us>=1e6?(us/1e6).toFixed(3)+' s':(us/1e3).toFixed(3)+' ms';}
let drawn=0;
function draw(){ctx.clearRect(0,0,W,H);drawn=0;ctx.font='12px sans-serif';
 ctx.fillStyle='#666';const step=niceStep((v1-v0)/8);
 for(let g=Math.ceil(v0/step)*step;g<=v1;g+=step){const gx=x(g);ctx.fillRect(gx,TOP-4,1,H);ctx.fillText(fmt(g),gx+2,12);}
 lanes.forEach((L,i)=>{const y=TOP+i*LANE;ctx.fillStyle=i%2?'#fafafa':'#f0f0f0';ctx.fillRect(LABEL,y,W-LABEL,LANE);
  ctx.fillStyle='#222';ctx.fillText(D.lanes[i],4,y+14);
  let k=lower(L.s,v0-L.maxDur),last=-1;
  for(;k<L.s.length&&L.s[k]<=v1;k++){if(L.e[k]<v0)continue;const a=Math.max(LABEL,x(L.s[k])),b=Math.min(W,x(L.e[k]));
   const px=Math.floor(a);if(b-a<1&&px<=last)continue;last=Math.floor(b);
   ctx.fillStyle=L.o[k]?'#d00000':colors[L.t[k]%colors.length];ctx.fillRect(a,y+3,Math.max(1,b-a),LANE-6);drawn++;}});
 for(const m of D.marks){if(m[0]<v0||m[0]>v1)continue;ctx.fillStyle=markColor[m[1]];ctx.fillRect(x(m[0]),TOP,2,H-TOP);}
 document.getElementById('status').textContent='drawn '+drawn+' intervals of '+(D.iv.length/6)+', view '+fmt(v1-v0);}
function niceStep(s){const p=Math.pow(10,Math.floor(Math.log10(Math.max(s,1))));for(const f of [1,2,5,10])if(p*f>=s)return p*f;return p*10;}
let pending=false;function redraw(){if(!pending){pending=true;requestAnimationFrame(()=>{pending=false;draw();});}}
cv.addEventListener('wheel',e=>{e.preventDefault();const r=cv.getBoundingClientRect(),px=e.clientX-r.left;if(px<LABEL)return;
 const at=t(px),f=e.deltaY<0?0.8:1.25;v0=at-(at-v0)*f;v1=at+(v1-at)*f;if(v1-v0<1){v1=v0+1;}redraw();},{passive:false});
let drag=null;cv.addEventListener('mousedown',e=>{drag={x:e.clientX,v0,v1};cv.style.cursor='grabbing';});
window.addEventListener('mouseup',()=>{drag=null;cv.style.cursor='grab';});
window.addEventListener('mousemove',e=>{const r=cv.getBoundingClientRect();
 if(drag){const dt=(e.clientX-drag.x)*(drag.v1-drag.v0)/(W-LABEL);v0=drag.v0-dt;v1=drag.v1-dt;redraw();return;}
 const px=e.clientX-r.left,py=e.clientY-r.top;tip.style.display='none';if(px<LABEL||py<TOP||py>H||px>W)return;
 const at=t(px),tol=(v1-v0)/(W-LABEL)*3;
 for(const m of D.marks){if(Math.abs(m[0]-at)<=tol){show(e,m[2]);return;}}
 const i=Math.floor((py-TOP)/LANE),L=lanes[i];if(!L)return;
 let k=lower(L.s,at-L.maxDur);for(;k<L.s.length&&L.s[k]<=at;k++){if(L.e[k]>=at-tol){
  show(e,'R '+D.types[L.t[k]]+':'+L.n[k]+' in M['+D.lanes[i]+']\n'+fmt(L.e[k]-L.s[k])+(L.o[k]?' (never left)':''));return;}}});
function show(e,text){tip.textContent=text;tip.style.left=(e.clientX+12)+'px';tip.style.top=(e.clientY+12)+'px';tip.style.display='block';}
cv.addEventListener('dblclick',()=>{v0=0;v1=Math.max(1,D.span);redraw();});
window.addEventListener('resize',()=>{size();redraw();});
size();draw();
})();
</script>)JS";

}  // namespace

bool writeHtmlReport(FILE* out, const RunModel& model, const RunFigures& figures,
                     const std::vector<std::string>& errors) {
  const int64_t t0 = model.firstTs <= model.lastTs ? model.firstTs : 0;
  std::string page;
  page.reserve(1 << 20);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>jogview "
      "report</title>";
  page += kStyle;
  page += "</head><body>\n<h1>jogview report</h1>\n<p id=\"read\">Read " + num(model.files.size()) +
          " file(s): " + num(model.linesRead) + " lines, <span id=\"skipped\">" +
          num(model.linesSkipped) + "</span> skipped (unreadable).</p>\n<ul>";
  for (const FileStats& file : model.files) {
    page += "<li>" + std::string(inputKindName(file.kind)) + " " + html(file.path) + ": " +
            num(file.lines) + " lines, " + num(file.skipped) + " skipped</li>";
  }
  for (const std::string& error : errors) {
    page += "<li class=\"note\">not read: " + html(error) + "</li>";
  }
  page += "</ul>\n";

  // Timeline.
  page +=
      "<h2>Timeline</h2>\n<p>One lane per module; a bar is one request's stay in the module (red: "
      "never "
      "left). Vertical lines: watchdog reports (orange: TOO LONG, red: TIMEOUT) and crashes "
      "(black). Wheel "
      "zooms, drag pans, double-click resets. <span id=\"status\"></span></p>\n";
  if (model.intervalsSeen > model.intervals.size()) {
    page += "<p class=\"note\" id=\"sampled\">The timeline shows a uniform sample of " +
            num(model.intervals.size()) + " of " + num(model.intervalsSeen) +
            " residence intervals; the tables use all of them.</p>\n";
  }
  page += "<canvas id=\"timeline\"></canvas><div id=\"tip\"></div>\n<ul id=\"lanes\">";
  for (const ModuleStats& module : model.modules) {
    page += "<li class=\"lane\" data-module=\"" + html(model.names[module.name]) + "\">" +
            html(model.names[module.name]) + "</li>";
  }
  page += "</ul>\n";

  // Anomalies, first: what a user looks for before the figures.
  page += "<h2>Anomalies</h2>\n<div id=\"anomalies\">\n";
  for (const Crash& crash : model.crashes) {
    page += "<p class=\"anomaly crash\">Crash: " + html(crash.header) + " in " + html(crash.path) +
            (crash.lastLine.empty() ? "" : "<br>last line: " + html(crash.lastLine)) + "</p>\n";
  }
  for (const Timeout& timeout : model.timeouts) {
    page +=
        "<p class=\"anomaly timeout\">" + html(timeout.text) +
        (timeout.suspect.empty() ? "" : " &mdash; suspect: <b>" + html(timeout.suspect) + "</b>") +
        "</p>\n";
  }
  for (const Report& report : model.reports) {
    page += "<p class=\"anomaly report\">Exception report " + html(report.path) + ":<br><pre>" +
            html(report.text) + "</pre></p>\n";
  }
  auto listNote = [&page](uint64_t count, size_t shown) {
    if (count > shown) page += "<li class=\"note\">and " + num(count - shown) + " more</li>";
  };
  page += "<h3>Entered a module and never left: " + num(model.openRequestCount) +
          "</h3><ul id=\"neverleft\">";
  for (const OpenRequest& open : model.openRequests) {
    page += "<li>R " + html(model.names[open.type]) + ":" + num(open.serial) + " in M[" +
            html(model.names[model.modules[open.module].name]) + "] for " +
            formatMillis(open.until - open.since) + " until the end</li>";
  }
  listNote(model.openRequestCount, model.openRequests.size());
  page += "</ul>\n<h3>Discarded: " + num(model.discardCount) + "</h3><ul id=\"discards\">";
  for (const Discard& d : model.discards) {
    page += "<li>R " + html(model.names[d.type]) + ":" + html(d.serials) + " in M[" +
            html(model.names[model.modules[d.module].name]) + "]</li>";
  }
  page += "</ul>\n<h3>Watchdog lines</h3><ul id=\"watchdog\">";
  for (const Marker& marker : model.markers) {
    if (marker.kind == Marker::Crash) continue;
    page += "<li class=\"" + std::string(markerClass(marker.kind)) + "\">" + html(marker.text) +
            "</li>";
  }
  page += "</ul>\n</div>\n";

  // Tables.
  page +=
      "<h2>Request residence per module</h2>\n<table "
      "id=\"residence\"><tr><th>module</th><th>id</th>"
      "<th>count</th><th>p50</th><th>p90</th><th>p99</th><th>max</th><th>never left</th></tr>\n";
  for (const ModuleRow& row : figures.modules) {
    char id[16] = "trace";  // a module known only from a trace file's names has no ID
    if (row.moduleId != 0) snprintf(id, sizeof id, "%x", row.moduleId);
    page += "<tr data-module=\"" + html(row.name) + "\"><td>" + html(row.name) + "</td><td>" + id +
            "</td><td>" + num(row.count) + "</td><td>" + formatMillis(row.p50) + "</td><td>" +
            formatMillis(row.p90) + "</td><td>" + formatMillis(row.p99) + "</td><td>" +
            formatMillis(row.max) + "</td><td>" + num(row.neverLeft) + "</td></tr>\n";
  }
  page +=
      "</table>\n<h2>Functions and scopes</h2>\n<table id=\"scopes\"><tr><th>function / scope</th>"
      "<th>count</th><th>total</th><th>max</th></tr>\n";
  for (size_t i = 0; i < figures.scopes.size() && i < kHtmlScopes; ++i) {
    const ScopeRow& row = figures.scopes[i];
    page += "<tr data-scope=\"" + html(row.name) + "\"><td>" + html(row.name) + "</td><td>" +
            num(row.count) + "</td><td>" + formatMillis(row.total) + "</td><td>" +
            formatMillis(row.max) + "</td></tr>\n";
  }
  page += "</table>\n";
  if (figures.scopes.size() > kHtmlScopes) {
    page += "<p class=\"note\">The " + num(kHtmlScopes) + " scopes with the most time of " +
            num(figures.scopes.size()) + " are shown.</p>\n";
  }

  // Data for the timeline, times relative to the first line.
  std::string data =
      "{\"span\":" + std::to_string(model.lastTs > t0 ? model.lastTs - t0 : 1) + ",\"lanes\":[";
  for (size_t i = 0; i < model.modules.size(); ++i) {
    if (i > 0) data += ',';
    appendJsonString(&data, model.names[model.modules[i].name], true);
  }
  data += "],\"types\":[";
  std::vector<uint32_t> typeSlot(model.names.size(), UINT32_MAX);
  std::vector<uint32_t> types;
  for (const Interval& iv : model.intervals) {
    if (typeSlot[iv.type] == UINT32_MAX) {
      typeSlot[iv.type] = static_cast<uint32_t>(types.size());
      types.push_back(iv.type);
    }
  }
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) data += ',';
    appendJsonString(&data, model.names[types[i]], true);
  }
  data += "],\"iv\":[";
  bool first = true;
  std::vector<Interval> sorted = model.intervals;  // the script looks intervals up by start
  std::sort(sorted.begin(), sorted.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  for (const Interval& iv : sorted) {
    if (!first) data += ',';
    first = false;
    data += std::to_string(iv.module) + ',' + std::to_string(iv.start - t0) + ',' +
            std::to_string(iv.end - iv.start) + ',' + std::to_string(typeSlot[iv.type]) + ',' +
            std::to_string(iv.serial) + ',' + (iv.open ? '1' : '0');
  }
  data += "],\"marks\":[";
  first = true;
  for (const Marker& marker : model.markers) {
    if (!first) data += ',';
    first = false;
    data += '[' + std::to_string(marker.ts - t0) + ",\"" + markerClass(marker.kind) + "\",";
    appendJsonString(&data, marker.text, true);
    data += ']';
  }
  data += "]}";
  page += "<script type=\"application/json\" id=\"data\">" + data + "</script>\n";
  page += kScript;
  page += "\n</body></html>\n";
  return fwrite(page.data(), 1, page.size(), out) == page.size() && fflush(out) == 0;
}

}  // namespace JogView
