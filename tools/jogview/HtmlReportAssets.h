// What the HTML report carries inline besides its data: the style sheet, the bar colours and the
// timeline's script. The script reads the JSON data block "data" (see HtmlReport.cpp for its
// fields) and draws lanes, bars, marks and the tooltip on the canvas "timeline".
#pragma once

namespace JogView {

// Bar colours by request type, in the order the types first appear; red is kept for "never left".
constexpr const char* kBarColors[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1",
                                      "#76b7b2", "#edc948", "#ff9da7", "#9c755f",
                                      "#bab0ac", "#8cd17d", "#86bcb6", "#499894"};
// The script tests an interval's never-left flag before it looks at the type, so such a bar loses
// its type colour. Type colours are taken modulo the length of the list: with the twelve above,
// type 12 gets the colour of type 0 again. An entry close to this red would make a request that
// did leave look like one that did not.
constexpr const char* kNeverLeftColor = "#d00000";

// Goes into the page whole, with its own style element; a closing parenthesis followed by a double
// quote inside it would end the raw literal. The canvas height is only a starting value: the
// script sets 22 + 20 per lane + 8 pixels, so 230 for ten lanes, and takes the width from the
// layout. The tooltip needs its rules: fixed, because it is placed by window coordinates; no
// pointer events, so that it does not take the mouse from the canvas; pre, because its text
// contains line breaks; hidden until the script shows it.
constexpr const char* kReportStyle = R"(<style>
body{font:13px system-ui,sans-serif;margin:16px;color:#222}
h1{font-size:20px}h2{font-size:16px;margin-top:24px}
table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}
td:first-child,th:first-child{text-align:left}th{background:#f0f0f0}
#timeline{border:1px solid #999;width:100%;height:360px;display:block;cursor:grab}
#tip{position:fixed;background:#fffbe0;border:1px solid #aa8;padding:3px 6px;pointer-events:none;display:none;white-space:pre}
.note{color:#844}.anomaly{margin:2px 0}#legend li{display:inline-block;margin-right:12px}
pre.backtrace{background:#f6f6f6;border:1px solid #ddd;padding:4px 6px;overflow-x:auto}
.sw{display:inline-block;width:10px;height:10px;margin-right:4px;vertical-align:middle}
.mk{display:inline-block;width:3px;height:12px;margin-right:4px;vertical-align:middle}
</style>)";

// Intervals per lane sorted by start, drawn only where visible; intervals narrower than a pixel
// that fall on an already painted pixel are skipped, so 200 000 stay fluid. Marks are counted
// per 2-pixel column: where a kind has more marks in view than a quarter of the columns, each
// column's shade shows how many fall in it, instead of a wall of lines.
constexpr const char* kTimelineScript = R"JS(<script>
(function(){
const D=JSON.parse(document.getElementById('data').textContent);
const cv=document.getElementById('timeline'),ctx=cv.getContext('2d'),tip=document.getElementById('tip');
const LABEL=190,LANE=20,TOP=22,COL=2;
const lanes=D.lanes.map(()=>({s:[],e:[],t:[],n:[],o:[],maxDur:0}));
for(let i=0;i<D.iv.length;i+=6){const L=lanes[D.iv[i]];const s=D.iv[i+1],d=D.iv[i+2];
 L.s.push(s);L.e.push(s+d);L.t.push(D.iv[i+3]);L.n.push(D.iv[i+4]);L.o.push(D.iv[i+5]);if(d>L.maxDur)L.maxDur=d;}
let v0=0,v1=Math.max(1,D.span),W=0,H=0;
function size(){const r=window.devicePixelRatio||1;W=cv.clientWidth;H=TOP+LANE*lanes.length+8;
 cv.style.height=H+'px';cv.width=W*r;cv.height=H*r;ctx.setTransform(r,0,0,r,0,0);}
function x(t){return LABEL+(t-v0)*(W-LABEL)/(v1-v0);}
function t(px){return v0+(px-LABEL)*(v1-v0)/(W-LABEL);}
function lower(a,v){let lo=0,hi=a.length;while(lo<hi){const m=(lo+hi)>>1;if(a[m]<v)lo=m+1;else hi=m;}return lo;}
function fmt(us){return us>=1e6?(us/1e6).toFixed(3)+' s':(us/1e3).toFixed(3)+' ms';}
function at(us){return '+'+fmt(us)+(D.wall?' ('+new Date(D.t0+us/1000).toISOString().slice(11,23)+')':'');}
function columns(){return Math.max(1,Math.floor((W-LABEL)/COL));}
function col(ts){return Math.min(columns()-1,Math.max(0,Math.floor((x(ts)-LABEL)/COL)));}
let drawn=0,markText=[];
const CRASH_W=5;
// A crash is drawn as a labelled band a few pixels wide, kept inside the canvas at the run's end.
function drawCrashes(){ctx.fillStyle=D.markColor.crash;ctx.font='bold 12px sans-serif';
 for(const m of D.marks){if(m[1]!=='crash'||m[0]<v0||m[0]>v1)continue;
  const cx=Math.min(W-CRASH_W,Math.max(LABEL,x(m[0])-CRASH_W/2));ctx.fillRect(cx,TOP,CRASH_W,H-TOP);
  const w=ctx.measureText('crash').width;ctx.fillText('crash',cx+CRASH_W+w+2>W?cx-w-3:cx+CRASH_W+2,TOP-6);}
 ctx.font='12px sans-serif';}
function drawMarks(){markText=[];const cols=columns();
 for(const k of D.dens){const n=new Float64Array(cols);let seen=0,max=0;
  for(let i=lower(k.t,v0);i<k.t.length&&k.t[i]<=v1;i++){const c=col(k.t[i]);n[c]+=k.w;seen+=k.w;if(n[c]>max)max=n[c];}
  k.n=n;if(!seen)continue;const many=seen>cols/4;markText.push(seen+' '+k.label+(many?' (as a density: darker, more)':''));
  ctx.fillStyle=D.markColor[k.c];
  for(let c=0;c<cols;c++){if(!n[c])continue;ctx.globalAlpha=many?0.2+0.8*n[c]/max:1;ctx.fillRect(LABEL+c*COL,TOP,COL,H-TOP);}
  ctx.globalAlpha=1;}}
function draw(){ctx.clearRect(0,0,W,H);drawn=0;ctx.font='12px sans-serif';
 ctx.fillStyle='#666';const step=niceStep((v1-v0)/8);
 for(let g=Math.ceil(v0/step)*step;g<=v1;g+=step){const gx=x(g);ctx.fillRect(gx,TOP-4,1,H);ctx.fillText(fmt(g),gx+2,12);}
 lanes.forEach((L,i)=>{const y=TOP+i*LANE;ctx.fillStyle=i%2?'#fafafa':'#f0f0f0';ctx.fillRect(LABEL,y,W-LABEL,LANE);
  ctx.fillStyle='#222';ctx.fillText(D.lanes[i],4,y+14);
  let k=lower(L.s,v0-L.maxDur),last=-1;
  for(;k<L.s.length&&L.s[k]<=v1;k++){if(L.e[k]<v0)continue;const a=Math.max(LABEL,x(L.s[k])),b=Math.min(W,x(L.e[k]));
   const px=Math.floor(a);if(b-a<1&&px<=last)continue;last=Math.floor(b);
   ctx.fillStyle=L.o[k]?D.neverLeft:D.colors[L.t[k]%D.colors.length];ctx.fillRect(a,y+3,Math.max(1,b-a),LANE-6);drawn++;}});
 drawMarks();drawCrashes();
 document.getElementById('status').textContent='drawn '+drawn+' intervals of '+(D.iv.length/6)+', view '+fmt(v1-v0)+
  (markText.length?'; marks: '+markText.join(', '):'');}
function niceStep(s){const p=Math.pow(10,Math.floor(Math.log10(Math.max(s,1))));for(const f of [1,2,5,10])if(p*f>=s)return p*f;return p*10;}
let pending=false;function redraw(){if(!pending){pending=true;requestAnimationFrame(()=>{pending=false;draw();});}}
cv.addEventListener('wheel',e=>{e.preventDefault();const r=cv.getBoundingClientRect(),px=e.clientX-r.left;if(px<LABEL)return;
 const a=t(px),f=e.deltaY<0?0.8:1.25;v0=a-(a-v0)*f;v1=a+(v1-a)*f;if(v1-v0<1){v1=v0+1;}redraw();},{passive:false});
let drag=null;cv.addEventListener('mousedown',e=>{drag={x:e.clientX,v0,v1};cv.style.cursor='grabbing';});
window.addEventListener('mouseup',()=>{drag=null;cv.style.cursor='grab';});
function markTip(px){const c=Math.floor((px-LABEL)/COL),tol=(v1-v0)/(W-LABEL)*3,a=t(px);
 for(const m of D.marks){if(Math.abs(m[0]-a)<=tol)return at(m[0])+'\n'+m[2];}
 const parts=[];for(const k of D.dens)if(k.n&&k.n[c])parts.push(Math.round(k.n[c])+' '+k.label);
 return parts.length?at(a)+'\n'+parts.join(', ')+' line(s) here':null;}
window.addEventListener('mousemove',e=>{const r=cv.getBoundingClientRect();
 if(drag){const dt=(e.clientX-drag.x)*(drag.v1-drag.v0)/(W-LABEL);v0=drag.v0-dt;v1=drag.v1-dt;redraw();return;}
 const px=e.clientX-r.left,py=e.clientY-r.top;tip.style.display='none';if(px<LABEL||py<TOP||py>H||px>W)return;
 const a=t(px),tol=(v1-v0)/(W-LABEL)*3;
 const i=Math.floor((py-TOP)/LANE),L=lanes[i];
 if(L){let k=lower(L.s,a-L.maxDur);for(;k<L.s.length&&L.s[k]<=a;k++){if(L.e[k]>=a-tol){
  show(e,'R '+D.types[L.t[k]]+':'+L.n[k]+' in M['+D.lanes[i]+']\nfrom '+at(L.s[k])+' for '+fmt(L.e[k]-L.s[k])+(L.o[k]?' (never left)':''));return;}}}
 const m=markTip(px);if(m)show(e,m);});
function show(e,text){tip.textContent=text;tip.style.left=(e.clientX+12)+'px';tip.style.top=(e.clientY+12)+'px';tip.style.display='block';}
cv.addEventListener('dblclick',()=>{v0=0;v1=Math.max(1,D.span);redraw();});
window.addEventListener('resize',()=>{size();redraw();});
size();draw();
})();
</script>)JS";

}  // namespace JogView
