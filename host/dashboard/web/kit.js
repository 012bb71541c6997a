// The kit page: every token table as the host serves it, with samples drawn
// from the same style sheet the dashboard uses.

import { renderComponents } from "/static/kit-components.js";

const kit = document.getElementById("kit");

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function table(title, headings, rows) {
  kit.append(el("h2", "", title));
  const t = el("table");
  t.dataset.table = title;
  const head = el("tr");
  for (const h of headings) head.append(el("th", "", h));
  t.append(head);
  for (const cells of rows) {
    const row = el("tr");
    for (const cell of cells) {
      const td = el("td");
      if (cell instanceof Node) td.append(cell);
      else td.textContent = String(cell);
      row.append(td);
    }
    t.append(row);
  }
  kit.append(t);
}

function swatch(cssName) {
  const node = el("div", "swatch");
  node.style.background = `var(${cssName})`;
  node.dataset.token = cssName;
  return node;
}

function sample(font, text) {
  const node = el("span", font.cssClass, text);
  node.dataset.token = font.name;
  return node;
}

function section(title, nodes) {
  kit.append(el("h2", "", title));
  const box = el("div", "samples");
  box.append(...nodes);
  kit.append(box);
}

function render(doc) {
  renderComponents(kit, doc.components);
  table("颜色", ["token", "CSS", "built", "r", "g", "b", "opacity", "shorthand", ""],
    doc.colors.map((c) => [c.name, c.css, c.built, c.red, c.green, c.blue, c.opacity, c.shorthand ? "yes" : "", swatch(c.css)]));
  table("尺寸", ["token", "CSS", "value"], doc.metrics.map((m) => [m.name, m.css, m.value]));
  table("字体", ["token", "style", "size", "weight", "design", "digits", "sample"],
    doc.fonts.map((f) => [f.name, f.textStyle ?? "fixed", f.size, f.weight, f.design, f.monospacedDigits ? "mono" : "", sample(f, "Orvane 1111 8888")]));
  table("动效", ["token", "curve", "duration", "parameters"], doc.motions.map((m) => [m.name, m.curve, m.css, m.parameters]));
  table("层次", ["token", "colour", "radius", "y"], doc.elevations.map((e) => [e.name, e.color, e.radius, e.y]));
  table("触感", ["kind"], doc.haptics.map((h) => [h]));
  section("状态", doc.statuses.map((s) => {
    const item = el("span", "status-line");
    const dot = el("span", "dot");
    dot.dataset.status = s.raw;
    dot.setAttribute("aria-label", s.label);
    item.append(dot, el("span", "ov-font-secondary", `${s.raw} · ${s.label}`));
    return item;
  }));
  section("提示", doc.toasts.map((t) => {
    const toast = el("div", "toast toast-sample");
    if (t.icon) {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.setAttribute("class", "icon toast-icon");
      svg.style.color = `var(${t.icon.css})`;
      const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
      use.setAttribute("href", `/static/sprite.svg#${t.icon.symbol.replaceAll(".", "-")}`);
      svg.append(use);
      toast.append(svg);
    }
    toast.append(el("span", "ov-font-hud", `${t.kind} · ${t.seconds} s`));
    return toast;
  }));
  section("横幅", doc.banners.map((b) => {
    const banner = el("div", "banner");
    const indicator = el("span", b.symbol ? "" : "spinner");
    indicator.style.color = `var(${b.css})`;
    indicator.textContent = b.symbol ? "●" : "";
    banner.append(indicator, el("span", "message", `${b.kind}: 横幅消息最多两行，超出的部分在第二行末尾截断。`));
    return banner;
  }));
  // Section headers: with a trailing text, with an empty one, without one.
  const headers = [["分组", "3"], ["分组", ""], ["分组", null]].map(([title, trailing]) => {
    const header = el("div", "section-header");
    header.style.width = "300px";
    header.append(el("span", "ov-font-section-header", title), el("span", "spacer"));
    if (trailing !== null) header.append(el("span", "ov-font-number tertiary", trailing));
    return header;
  });
  // A group whose first row is filled edge to edge keeps the rounded corners.
  const group = el("div", "group");
  group.style.width = "420px";
  const rows = ["一", "二", "三"].map((n) => el("div", "form-row", `行 ${n}`));
  rows[0].style.background = "var(--ov-accent-soft)";
  group.append(...rows);
  const horizontal = el("div", "hairline-h");
  horizontal.style.width = "300px";
  const verticalBox = el("div", "samples");
  verticalBox.style.height = "40px";
  verticalBox.append(el("span", "ov-font-caption", "左"), el("div", "hairline-v"), el("span", "ov-font-caption", "右"));
  section("表面", [...headers, group, horizontal, verticalBox]);
}

fetch("/api/kit", { cache: "no-store" }).then((r) => r.json()).then(render).catch(() => {});
