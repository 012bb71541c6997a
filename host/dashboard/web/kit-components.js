// The kit's components, every case the host's kit document names. Colours
// come from the generated component rules (data attributes pick the state);
// timed and stateful behaviour runs on the host: pointer events go to
// /api/kit/action and the engines' state returns on /api/kit/events.

import { orderedPoster } from "/static/ordered-post.js";

const pageID = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, "0")).join("");

export const action = orderedPoster(`/api/kit/action?page=${pageID}`);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A symbol of the page's sprite, in the text colour, sized in CSS pixels.
function symbol(name, size) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "symbol");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
  use.setAttribute("href", `/static/sprite.svg#${name}`);
  svg.append(use);
  return svg;
}

function section(kit, id, title, nodes) {
  const wrap = el("section", "kit-section");
  wrap.id = `kit-${id}`;
  const box = el("div", "samples");
  box.dataset.section = id;
  box.append(...nodes);
  wrap.append(el("h3", "ov-font-section-header secondary", title), box);
  kit.append(wrap);
  return box;
}

function labelled(node, caption) {
  const wrap = el("div", "kit-case");
  wrap.append(node, el("span", "ov-font-caption tertiary", caption));
  return wrap;
}

const flag = (b) => (b ? "true" : "false");

function buttons(list) {
  return list.map((b) => {
    const node = el("button", "ov-button ov-font-label", b.kind === "icon" ? "" : b.title);
    if (b.kind === "primary") node.className = "ov-button ov-font-headline";
    if (b.kind === "icon") node.append(el("span", "ov-font-icon-m", "◉"));
    Object.assign(node.dataset, { kind: b.kind, enabled: flag(b.enabled), pressed: flag(b.pressed),
      destructive: flag(b.destructive), onVideo: flag(b.onVideo), on: flag(b.isOn), fills: flag(b.fillsWidth) });
    node.disabled = !b.enabled;
    if (b.enabled && !b.pressed) {
      node.addEventListener("pointerdown", () => { node.dataset.pressed = "true"; });
      for (const type of ["pointerup", "pointerleave", "pointercancel"]) {
        node.addEventListener(type, () => { node.dataset.pressed = "false"; });
      }
    }
    const caption = [b.kind, b.enabled ? "" : "disabled", b.pressed ? "pressed" : "", b.destructive ? "destructive" : "",
      b.onVideo ? "onVideo" : "", b.isOn ? "isOn" : ""].filter(Boolean).join(" ");
    node.title = caption;
    if (!b.onVideo && !b.fillsWidth) return node;
    const wrap = el("div", b.onVideo ? "on-video" : "fills");
    wrap.append(node);
    return wrap;
  });
}

function chips(list) {
  return list.map((c) => {
    const node = el("button", "ov-chip ov-font-label");
    node.dataset.selected = flag(c.selected);
    node.setAttribute("aria-pressed", flag(c.selected));
    if (c.symbol) node.append(symbol("clock", 14));
    node.append(el("span", "title", c.title));
    return node;
  });
}

function keycaps(list) {
  return list.map((k) => {
    const node = el("div", "ov-keycap");
    Object.assign(node.dataset, { case: k.id, latch: k.latch, pressing: "false", repeats: flag(k.repeats) });
    node.setAttribute("role", "button");
    node.setAttribute("aria-label", k.label);
    node.tabIndex = 0;
    const cap = el("div", "cap");
    cap.append(el("span", "ov-font-keycap", k.label), el("span", "lock-dot"));
    node.append(cap);
    if (k.repeats) {
      node.addEventListener("pointerdown", (e) => {
        try { node.setPointerCapture(e.pointerId); } catch { /* synthetic pointers */ }
        action({ component: "keycap", case: k.id, event: "pressStart" });
      });
      for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
        node.addEventListener(type, () => action({ component: "keycap", case: k.id, event: "pressEnd" }));
      }
      node.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " ") action({ component: "keycap", case: k.id, event: "accessibility" });
      });
    } else {
      node.addEventListener("click", () => action({ component: "keycap", case: k.id, event: "tap" }));
    }
    const wrap = labelled(node, k.latch);
    const fires = el("span", "ov-font-number secondary fires", "0");
    fires.dataset.fires = k.id;
    wrap.append(fires);
    return wrap;
  });
}

function confirms(list) {
  return list.map((c) => {
    const node = el("div", "ov-confirm");
    node.dataset.case = c.id;
    node.dataset.armed = "false";
    const trigger = el("button", "trigger ov-button ov-font-label", "移除…");
    Object.assign(trigger.dataset, { kind: "text", enabled: "true", pressed: "false", destructive: "true",
      onVideo: "false", on: "false" });
    trigger.addEventListener("click", () => action({ component: "confirm", case: c.id, event: "arm" }));
    const row = el("div", "row");
    const yes = el("button", "confirm ov-font-hud", c.confirmTitle);
    yes.addEventListener("click", () => action({ component: "confirm", case: c.id, event: "confirm" }));
    const no = el("button", "cancel ov-font-hud", c.cancel);
    no.addEventListener("click", () => action({ component: "confirm", case: c.id, event: "cancel" }));
    row.append(el("span", "prompt ov-font-hud", c.prompt), yes, no);
    node.append(trigger, row);
    const wrap = labelled(node, c.id);
    const count = el("span", "ov-font-number secondary confirmed", "0");
    count.dataset.confirmed = c.id;
    wrap.append(count);
    return wrap;
  });
}

function pills(list) {
  return list.map((p) => {
    const node = el("span", "ov-status-pill");
    if (p.spinner) {
      node.append(el("span", "spinner mini"));
    } else {
      const dot = el("span", "dot");
      dot.dataset.status = p.status;
      node.append(dot);
    }
    node.append(el("span", "ov-font-hud text", p.text));
    return node;
  });
}

function snapPreviews(list) {
  return list.map((s, i) => {
    const stage = el("div", "snap-stage");
    const under = el("button", "under ov-font-caption", "下层可点按");
    under.addEventListener("click", () => { under.dataset.clicks = String(Number(under.dataset.clicks || 0) + 1); });
    const preview = el("div", "ov-snap-preview");
    if (s.caption !== null) preview.append(el("span", "caption ov-font-hud", s.caption));
    stage.append(under, preview);
    stage.title = s.caption === null ? (i === 1 ? "空标签" : "无标签") : "带标签";
    return stage;
  });
}

function stateViews(list) {
  return list.map((v) => {
    const node = el("div", "ov-state-view compact");
    if (v.top === "spinner") node.append(el("span", "spinner large"));
    if (v.top === "symbol") node.append(symbol("macwindow", 28));
    const text = el("div", "text");
    text.append(el("div", "title ov-font-title", v.title));
    if (v.message) text.append(el("div", "message ov-font-secondary", v.message));
    node.append(text);
    if (v.progress) {
      const block = el("div", "progress-block");
      const bar = el("div", "bar");
      const fill = el("div");
      fill.style.width = `${v.progress.bar * 100}%`;
      bar.append(fill);
      block.append(bar, el("div", "percent ov-font-number", v.progress.text));
      node.append(block);
    }
    return node;
  });
}

function monograms(list) {
  return list.map((m) => {
    const node = el("div", "ov-monogram", m.initial);
    node.style.width = node.style.height = `${m.size}px`;
    node.style.fontSize = `${m.fontSize}px`;
    node.style.borderRadius = `${m.radius}px`;
    return labelled(node, JSON.stringify(m.name));
  });
}

function glyphs(list) {
  return list.map((g) => {
    const node = el("div", "ov-glyph");
    node.style.width = node.style.height = `${g.size}px`;
    node.style.borderRadius = g.circular ? "50%" : `${g.radius}px`;
    node.dataset.symbol = g.symbol;
    const known = ["desktopcomputer", "pc", "display"];
    node.append(symbol(known.includes(g.symbol) ? g.symbol : "display", g.symbolSize));
    node.setAttribute("aria-hidden", "true");
    return labelled(node, `${g.kind} ${g.size}${g.circular ? " ○" : ""}`);
  });
}

function badges(list) {
  return list.map((b) => {
    const node = el("span", "ov-path-badge");
    const dot = el("span", "dot");
    dot.dataset.status = b.status;
    node.append(dot, el("span", "label ov-font-hud-number", b.text));
    return node;
  });
}

function segmented(list) {
  return list.map((s) => {
    const node = el("div", "ov-segmented");
    Object.assign(node.dataset, { case: s.id, style: s.style });
    node.setAttribute("role", "radiogroup");
    s.items.forEach((item, index) => {
      const segment = el("button", "segment ov-font-hud", item);
      segment.setAttribute("role", "radio");
      segment.setAttribute("aria-checked", "false");
      segment.dataset.index = String(index);
      segment.addEventListener("click", () => action({ component: "segmented", case: s.id, event: "tap", index }));
      node.append(segment);
    });
    return labelled(node, `${s.style} · ${s.id}`);
  });
}

function sliders(list) {
  return list.map((s) => {
    const node = el("div", "ov-slider");
    Object.assign(node.dataset, { case: s.id, style: s.style, dragging: "false" });
    node.style.width = `${s.trackWidth}px`;
    const track = el("div", "track");
    track.setAttribute("role", "slider");
    track.setAttribute("aria-label", s.title);
    track.setAttribute("aria-valuemin", String(s.lower));
    track.setAttribute("aria-valuemax", String(s.upper));
    track.tabIndex = 0;
    track.append(el("div", "rail"), el("div", "fill"), el("div", "thumb"));
    node.append(track);
    if (s.hasTicks) node.append(el("div", "ticks"));
    let start = null;
    const drag = (e, event) => {
      const box = track.getBoundingClientRect();
      action({ component: "slider", case: s.id, event, tx: e.clientX - start.x, ty: e.clientY - start.y,
        x: e.clientX - box.left, width: box.width });
    };
    track.addEventListener("pointerdown", (e) => {
      try { track.setPointerCapture(e.pointerId); } catch { /* synthetic pointers */ }
      start = { x: e.clientX, y: e.clientY };
      drag(e, "change");
    });
    track.addEventListener("pointermove", (e) => { if (start) drag(e, "change"); });
    track.addEventListener("pointerup", (e) => {
      if (!start) return;
      drag(e, "end");
      start = null;
      action({ component: "slider", case: s.id, event: "touchEnd" });
    });
    track.addEventListener("pointercancel", () => {
      start = null;
      action({ component: "slider", case: s.id, event: "touchEnd" });
    });
    track.addEventListener("keydown", (e) => {
      const event = { ArrowRight: "increment", ArrowUp: "increment", ArrowLeft: "decrement", ArrowDown: "decrement" }[e.key];
      if (!event) return;
      e.preventDefault();
      action({ component: "slider", case: s.id, event });
    });
    node.title = `${s.title} · ${s.lower}…${s.upper} · ${s.trackWidth} pt`;
    const wrap = el("div", "kit-case");
    // A glass slider is drawn for video: on a backdrop its track shows.
    if (s.style === "glass") {
      const backdrop = el("div", "on-video slider-backdrop");
      backdrop.append(node);
      wrap.append(backdrop);
    } else {
      wrap.append(node);
    }
    const readout = el("span", "ov-font-caption secondary readout", "");
    readout.dataset.readout = s.id;
    wrap.append(readout);
    return wrap;
  });
}

function panels(list) {
  return list.map((p) => {
    const backdrop = el("div", "panel-backdrop");
    const node = el("div", "ov-floating-panel ov-font-secondary", p.reduceTransparency ? "降低透明度" : "玻璃");
    node.dataset.reduceTransparency = flag(p.reduceTransparency);
    node.style.borderRadius = `${p.radius}px`;
    backdrop.append(node);
    backdrop.title = `radius ${p.radius}`;
    return backdrop;
  });
}

function wordingTable(words) {
  const t = el("table");
  t.dataset.table = "wording";
  const row = (cells) => { const r = el("tr"); for (const c of cells) r.append(el("td", "", c)); return r; };
  for (const p of words.phases) t.append(row([p.raw, p.capsule, p.race ?? "—", p.explanation ?? "—"]));
  for (const k of words.kinds) t.append(row([k.kind, k.noun, k.phrase, `${k.primaryDisplay} · ${k.modifiers.join(" ")}`]));
  t.append(row(["short", words.shortTitles.join(" · "), "", ""]));
  return t;
}

// ---- The engines' state.

function applySlider(id, s) {
  const node = document.querySelector(`.ov-slider[data-case='${id}']`);
  if (!node) return;
  node.dataset.dragging = flag(s.dragging);
  node.querySelector(".fill").style.width = `${s.fillWidth}px`;
  node.querySelector(".thumb").style.transform = `translateX(${s.thumbX}px)${s.dragging ? " scale(1.12)" : ""}`;
  const track = node.querySelector(".track");
  track.setAttribute("aria-valuenow", String(s.value));
  track.setAttribute("aria-valuetext", s.label);
  const ticks = node.querySelector(".ticks");
  if (ticks && ticks.children.length !== s.ticks.length) {
    ticks.replaceChildren(...s.ticks.map((t) => {
      const tick = el("button", "tick ov-font-hud-cell", String(t.value));
      tick.addEventListener("click", () => action({ component: "slider", case: id, event: "tick", tick: t.value }));
      return tick;
    }));
  }
  if (ticks) {
    s.ticks.forEach((t, i) => {
      const tick = ticks.children[i];
      tick.style.left = `${t.x}px`;
      tick.dataset.highlighted = flag(t.highlighted);
    });
  }
  const readout = document.querySelector(`[data-readout='${id}']`);
  readout.textContent = `${s.label} · ${s.editing.map((e) => (e ? "开始" : "结束")).join(" ")}`;
  readout.dataset.value = String(s.value);
  readout.dataset.editing = JSON.stringify(s.editing);
}

function apply(state) {
  for (const [id, k] of Object.entries(state.keycaps)) {
    const node = document.querySelector(`.ov-keycap[data-case='${id}']`);
    if (node) node.dataset.pressing = flag(k.pressing);
    const fires = document.querySelector(`[data-fires='${id}']`);
    if (fires) fires.textContent = String(k.fires);
  }
  for (const [id, c] of Object.entries(state.confirms)) {
    const node = document.querySelector(`.ov-confirm[data-case='${id}']`);
    if (node) node.dataset.armed = flag(c.armed);
    const count = document.querySelector(`[data-confirmed='${id}']`);
    if (count) count.textContent = String(c.confirmed);
  }
  for (const [id, s] of Object.entries(state.sliders)) applySlider(id, s);
  for (const [id, selected] of Object.entries(state.segmented)) {
    const node = document.querySelector(`.ov-segmented[data-case='${id}']`);
    if (!node) continue;
    for (const segment of node.querySelectorAll(".segment")) {
      segment.setAttribute("aria-checked", flag(Number(segment.dataset.index) === selected));
    }
  }
}

export function renderComponents(page, doc) {
  const kit = el("div", "kit-components");
  page.append(kit);
  section(kit, "buttons", "按钮", buttons(doc.buttons));
  section(kit, "chips", "标签", chips(doc.chips));
  section(kit, "keycaps", "键帽", keycaps(doc.keycaps));
  section(kit, "confirms", "行内确认", confirms(doc.confirms));
  section(kit, "pills", "状态胶囊", pills(doc.pills));
  section(kit, "snap", "吸附预览", snapPreviews(doc.snapPreviews));
  section(kit, "state-views", "状态视图", stateViews(doc.stateViews));
  section(kit, "monograms", "首字母图标", monograms(doc.monograms));
  section(kit, "glyphs", "平台图标", glyphs(doc.glyphs));
  section(kit, "badges", "路径标记", badges(doc.badges));
  section(kit, "segmented", "分段控件", segmented(doc.segmented));
  section(kit, "sliders", "滑块", sliders(doc.sliders));
  section(kit, "panels", "浮动面板", panels(doc.panels));
  const words = el("h2", "", "措辞");
  words.id = "kit-wording";
  page.append(words, wordingTable(doc.wording));
  const events = new EventSource(`/api/kit/events?page=${pageID}`);
  events.addEventListener("state", (e) => {
    const { page } = JSON.parse(e.data);
    if (page) {
      apply(page);
      document.body.dataset.kitLive = "true";
    }
  });
}
