// The dashboard page: it renders the documents the host sends and reports
// what only a page can measure (scroll geometry, visibility, display scale).
// Every rule and timing is the host's; nothing here decides.

import { orderedPoster } from "/static/ordered-post.js";

const pageID = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
const $ = (id) => document.getElementById(id);

const postAction = orderedPoster(`/api/action?page=${pageID}`);
function post(action, fields = {}) {
  return postAction({ action, ...fields });
}

// The browser's clipboard as well as the host's; a refusal (no focus, no
// permission) is not an error of the page.
function copyToBrowser(text) {
  if (!text || !navigator.clipboard) return;
  navigator.clipboard.writeText(text).catch(() => {});
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function dot(status) {
  const node = el("span", "dot");
  node.dataset.status = status;
  return node;
}

function icon(name, className = "icon") {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", className);
  const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
  use.setAttribute("href", `/static/sprite.svg#${name}`);
  svg.append(use);
  return svg;
}

// ---- State.

let global = null;
let page = null;
const rendered = {};

// A section is rebuilt only when its part of the document changed.
function changed(key, value) {
  const text = JSON.stringify(value);
  if (rendered[key] === text) return false;
  rendered[key] = text;
  return true;
}

function renderHeader(g) {
  document.title = g.documentTitle;
  setText($("title"), g.title);
  setText($("endpoint-line"), g.endpointLine);
  $("status-dot").dataset.status = g.statusDot;
  setText($("status-summary"), g.statusSummary);
  $("disconnect").hidden = !g.showDisconnect;
}

// The toast fades in and out with the kit's quick motion; the host decides
// when it shows and when it leaves.
function renderToast(g) {
  const toast = $("toast");
  if (g.toast === null) {
    if (toast.classList.contains("shown")) {
      toast.classList.remove("shown");
      setTimeout(() => {
        if (!toast.classList.contains("shown")) toast.hidden = true;
      }, 300);
    }
    return;
  }
  setText($("toast-text"), g.toast);
  toast.dataset.kind = g.toastKind;
  const icon = toast.querySelector(".toast-icon");
  icon.toggleAttribute("hidden", g.toastIcon === null);
  if (g.toastIcon !== null) {
    icon.querySelector("use").setAttribute("href", `/static/sprite.svg#${g.toastIcon.symbol.replaceAll(".", "-")}`);
  }
  toast.hidden = false;
  requestAnimationFrame(() => toast.classList.add("shown"));
}

function renderPairing(g) {
  const img = $("qr");
  if (g.hasQR) {
    const src = `/api/qr.png?r=${g.qrRevision}`;
    if (img.getAttribute("src") !== src) img.setAttribute("src", src);
  }
  img.hidden = !g.hasQR;
  $("qr-spinner").hidden = g.hasQR;
}

function renderAddresses(g, p) {
  if (!changed("addresses", [g.addresses, p ? p.copied : []])) return;
  const copied = new Set(p ? p.copied : []);
  const rows = g.addresses.map((row) => {
    const node = el("div", "endpoint-row");
    node.title = row.help;
    node.dataset.key = row.key;
    node.append(dot(row.status), el("span", "endpoint-title ov-font-caption", row.title));
    const address = el("span", "endpoint-address ov-font-code", row.address ?? "未检测到");
    if (row.address === null) address.classList.add("missing");
    node.append(address);
    if (row.address !== null) {
      const button = el("button", "icon-button copy");
      button.title = row.copyHelp;
      const mark = copied.has(row.key);
      if (mark) button.classList.add("copied");
      button.append(icon(mark ? "checkmark" : "doc-on-doc"));
      button.addEventListener("click", () => {
        copyToBrowser(row.address);
        post("copyAddress", { target: row.key });
      });
      node.append(button);
    }
    return node;
  });
  $("address-rows").replaceChildren(...rows);
}

function formRow(title, trailing) {
  const row = el("div", "form-row");
  const label = el("div", "label");
  if (typeof title === "string") label.append(el("span", "", title));
  else label.append(...title);
  row.append(label);
  const end = el("div", "trailing");
  end.append(...trailing);
  row.append(end);
  return row;
}

function button(title, onClick, classes = "bordered") {
  const node = el("button", classes, title);
  node.addEventListener("click", onClick);
  return node;
}

function renderSwitches(g) {
  if (!changed("switches", g.switches)) return;
  $("switches").replaceChildren(
    ...g.switches.map((item) => {
      const input = el("input", "switch");
      input.type = "checkbox";
      input.checked = item.on;
      input.dataset.key = item.key;
      input.addEventListener("change", () => {
        // The model decides: show its value until it publishes a new one.
        const wanted = input.checked;
        input.checked = !wanted;
        post("setSwitch", { target: item.key, value: wanted });
      });
      return formRow([el("span", "", item.title), el("span", "help", item.help)], [input]);
    }),
  );
}

function renderSeat(g) {
  const seat = g.seat;
  if (!changed("seat", seat)) return;
  const rows = [formRow("状态", [dot(seat.dot), el("span", "", seat.label)])];
  if (seat.busy) {
    const bar = el("div", "progress");
    const fill = el("div");
    fill.style.width = `${seat.progress * 100}%`;
    bar.append(fill);
    const block = el("div", "form-row");
    const stack = el("div", "label");
    stack.style.width = "100%";
    stack.append(bar);
    if (seat.statusMessage !== null) stack.append(el("span", "help", seat.statusMessage));
    block.append(stack);
    rows.push(block);
  }
  rows.push(formRow("配置", [el("span", "ov-font-number secondary", seat.configuration)]));
  if (seat.showAgentRow) rows.push(formRow("助手", [el("span", "secondary", "已连接")]));
  const actions = el("div", "form-row seat-actions");
  for (const item of seat.buttons) {
    const node = button(item.title, () => post("seat", { target: item.action }), item.prominent ? "bordered prominent" : "bordered");
    node.disabled = item.disabled;
    actions.append(node);
  }
  actions.append(el("span", "spacer"));
  if (seat.hasMoreMenu) {
    const menu = el("div", "more-menu");
    const toggle = el("button", "icon-button");
    toggle.setAttribute("aria-label", "更多操作");
    toggle.append(icon("ellipsis"));
    const list = el("div", "menu");
    list.hidden = true;
    list.append(button("清理系统镜像（约 24 GB）", () => {
      list.hidden = true;
      post("seat", { target: "clearIPSWCache" });
    }, ""));
    toggle.addEventListener("click", () => { list.hidden = !list.hidden; });
    menu.append(toggle, list);
    actions.append(menu);
  }
  rows.push(actions);
  $("seat").replaceChildren(...rows);
}

function grantedOrButton(granted, action) {
  if (granted) return [dot("ok"), el("span", "", "已允许")];
  return [button("去设置", () => post(action))];
}

function renderPermissions(g) {
  if (!changed("permissions", g.permissions)) return;
  const p = g.permissions;
  $("permissions").replaceChildren(
    formRow("屏幕录制", grantedOrButton(p.screen, "requestScreenRecording")),
    formRow("辅助功能", grantedOrButton(p.accessibility, "requestAccessibility")),
    formRow("虚拟显示器", [dot(p.virtualDisplayDot), el("span", "", p.virtualDisplayText)]),
  );
}

function testDisplayRow(s) {
  const toggle = button(s.testDisplayButton, () => post("toggleTestDisplay"));
  toggle.id = "test-display";
  toggle.disabled = s.testDisplayDisabled;
  if (s.testDisplayReason === null) return formRow("测试虚拟屏", [toggle]);
  toggle.title = s.testDisplayReason;
  return formRow([el("span", "", "测试虚拟屏"), el("span", "help", s.testDisplayReason)], [toggle]);
}

function renderService(g) {
  if (!changed("service", g.service)) return;
  const s = g.service;
  $("service").replaceChildren(
    formRow("串流服务", [dot(s.dot), el("span", "", s.text), button(s.button, () => post("toggleServer"))]),
    testDisplayRow(s),
    formRow("网络地址", [button("刷新", () => post("refreshAddresses"))]),
    formRow("配对密钥", [button("重置…", () => post("showResetAlert"), "bordered destructive")]),
  );
}

function renderTelemetry(t) {
  setText($("telemetry-header"), t.header);
  $("telemetry-header").className = t.streaming ? "ov-font-number tertiary" : "ov-font-secondary tertiary";
  if (!changed("telemetry", t.cells)) return;
  const grid = el("div", "telemetry-grid");
  t.cells.forEach((cell, index) => {
    if (index === 3) grid.append(el("div", "hline"));
    else if (index > 0) grid.append(el("div", "vline"));
    const node = el("div", "cell");
    node.append(el("span", "cell-label", cell.label));
    const value = el("span", "cell-value ov-font-metric", cell.value ?? "—");
    if (cell.value === null) value.classList.add("absent");
    node.append(value);
    grid.append(node);
  });
  $("telemetry").replaceChildren(grid);
}

// ---- The log: rows are appended, never rebuilt, except after a clear.

const logList = $("log-list");
const logStack = $("log-stack");
let lastScrollRequest = -1;

function logRow(line) {
  const row = el("div", "log-row");
  row.dataset.id = line.id;
  row.append(dot(line.tint), el("span", "log-text", line.text));
  return row;
}

function renderLogEmpty() {
  const empty = logStack.childElementCount === 0;
  $("log-empty").hidden = !empty;
  $("copy-logs").disabled = empty;
  $("clear-logs").disabled = empty;
}

function scrollToNewest(animated) {
  const reduce = matchMedia("(prefers-reduced-motion: reduce)").matches;
  logList.scrollTo({ top: logList.scrollHeight, behavior: animated && !reduce ? "smooth" : "auto" });
}

function appendLines(lines) {
  if (lines.length === 0) return;
  const fragment = document.createDocumentFragment();
  for (const line of lines) fragment.append(logRow(line));
  logStack.append(fragment);
  // The host keeps the newest 2000 lines: so does the list.
  while (logStack.childElementCount > 2000) logStack.firstElementChild.remove();
  renderLogEmpty();
  if (page && page.following) scrollToNewest(false);
  reportGeometry();
}

function resetLines(lines) {
  logStack.replaceChildren();
  appendLines(lines);
  renderLogEmpty();
  reportGeometry();
}

let sentGeometry = "";
let geometryQueued = false;
function reportGeometry() {
  if (geometryQueued) return;
  geometryQueued = true;
  requestAnimationFrame(() => {
    geometryQueued = false;
    const geometry = {
      contentHeight: logList.scrollHeight,
      containerHeight: logList.clientHeight,
      contentOffset: logList.scrollTop,
    };
    const text = JSON.stringify(geometry);
    if (text === sentGeometry) return;
    sentGeometry = text;
    post("scroll", geometry);
  });
}
logList.addEventListener("scroll", reportGeometry, { passive: true });

function renderPage(p) {
  const dialog = $("reset-alert");
  if (p.alert && !dialog.open) dialog.showModal();
  if (!p.alert && dialog.open) dialog.close();
  $("jump").hidden = !p.showJump;
  if (p.scrollRequest !== lastScrollRequest) {
    lastScrollRequest = p.scrollRequest;
    scrollToNewest(p.scrollAnimated);
  }
  document.body.style.setProperty("--hairline", `${p.hairline}px`);
}

function renderState(doc) {
  global = doc.global;
  page = doc.page;
  renderHeader(global);
  renderToast(global);
  renderPairing(global);
  renderAddresses(global, page);
  renderSwitches(global);
  renderSeat(global);
  renderPermissions(global);
  renderService(global);
  setText($("log-count"), `${global.logCount} 条`);
  if (page) renderPage(page);
}

// ---- Controls.

$("disconnect").addEventListener("click", () => post("disconnect"));
$("copy-link").addEventListener("click", () => {
  post("copyPairingLink");
  fetch("/api/link", { cache: "no-store" }).then((r) => (r.ok ? r.text() : "")).then(copyToBrowser).catch(() => {});
});
$("recheck").addEventListener("click", () => post("refreshPermissions"));
$("copy-logs").addEventListener("click", () => {
  copyToBrowser(Array.from(logStack.querySelectorAll(".log-text"), (n) => n.textContent).join("\n"));
  post("copyLogs");
});
$("clear-logs").addEventListener("click", () => post("clearLogs"));
$("jump").addEventListener("click", () => {
  $("jump").hidden = true;
  post("jumpToLatest");
});
$("reset-cancel").addEventListener("click", () => post("cancelReset"));
$("reset-confirm").addEventListener("click", () => post("confirmReset"));
$("reset-alert").addEventListener("cancel", (event) => {
  event.preventDefault();
  post("cancelReset");
});

function reportVisibility() {
  post("visibility", { value: document.visibilityState === "visible", displayScale: window.devicePixelRatio || 1 });
}
document.addEventListener("visibilitychange", reportVisibility);
matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener("change", reportVisibility);

// ---- The stream and the connection.
//
// The host says, in every stream's first event, how long a silence means it
// is gone and how often to ask whether it is back. A lost stream turns the
// page to its disconnected state at once (a closed connection) or after that
// silence (a host that hangs): controls off, the banner says why. The page
// then asks for its state every so often: an answer means the host is back
// (a new stream follows), a 401 that it restarted and wants a new login,
// which another tab's login gives this one too.

let silenceLimitMs = 2500;
let reconnectMs = 1000;
let lastHeard = 0;
let connection = "connecting";
let events = null;
let probeTimer = 0;

function setConnection(state) {
  if (connection === state) return;
  connection = state;
  document.body.dataset.connection = state;
  const banner = $("connection-banner");
  const live = state === "live" || state === "connecting";
  banner.hidden = live;
  if (!live) {
    setText($("connection-text"), state === "login" ? $("connection-text").dataset.login : $("connection-text").dataset.lost);
    $("status-dot").dataset.status = "danger";
    setText($("status-summary"), "已断开");
    $("disconnect").hidden = true;
    $("toast").hidden = true;
    $("toast").classList.remove("shown");
  }
  // Off while lost; back on as they were once the host answers.
  for (const node of document.querySelectorAll(".window button, .window input, #reset-alert button")) {
    if (!live && !node.disabled) {
      node.disabled = true;
      node.dataset.offline = "1";
    } else if (live && node.dataset.offline) {
      node.disabled = false;
      delete node.dataset.offline;
    }
  }
  if (!live && $("reset-alert").open) $("reset-alert").close();
}

function heard() {
  lastHeard = performance.now();
  setConnection("live");
}

function lost() {
  if (events) {
    events.close();
    events = null;
  }
  if (connection !== "login") setConnection("lost");
  clearTimeout(probeTimer);
  probeTimer = setTimeout(probe, reconnectMs);
}

function probe() {
  fetch(`/api/state?page=${pageID}`, { cache: "no-store" })
    .then((answer) => {
      if (answer.ok) return openStream();
      setConnection(answer.status === 401 ? "login" : "lost");
      probeTimer = setTimeout(probe, reconnectMs);
    })
    .catch(() => {
      probeTimer = setTimeout(probe, reconnectMs);
    });
}

function openStream() {
  // A new stream sends everything again: every section is drawn anew.
  for (const key of Object.keys(rendered)) delete rendered[key];
  lastScrollRequest = -1;
  events = new EventSource(`/api/events?page=${pageID}`);
  events.addEventListener("open", () => {
    heard();
    reportVisibility();
    reportGeometry();
  });
  events.addEventListener("alive", (event) => {
    const timing = JSON.parse(event.data);
    silenceLimitMs = timing.silenceLimitMs;
    reconnectMs = timing.reconnectMs;
    heard();
  });
  const on = (name, render) =>
    events.addEventListener(name, (event) => {
      heard();
      render(JSON.parse(event.data));
    });
  on("state", renderState);
  on("telemetry", renderTelemetry);
  on("logReset", resetLines);
  on("log", appendLines);
  events.addEventListener("error", lost);
}

setInterval(() => {
  if (connection === "live" && performance.now() - lastHeard > silenceLimitMs) lost();
}, 250);

openStream();
renderLogEmpty();
