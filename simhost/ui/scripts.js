"use strict";

// The host's page: the settings form, and the sessions of this server that it
// follows as server-sent events.  The page's whole state is built from the
// events, so a reload (which receives them all again) brings everything back.

const SVG = "http://www.w3.org/2000/svg";
const RED = new Set([1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]);
const OVERLAY_COLOURS = ["#d97706", "#0f766e", "#be185d", "#4d7c0f", "#7c3aed"];
const state = {
  sessions: new Map(),  // id -> everything the events said about that session
  current: null,        // the session shown
  latest: null,         // the server's last session, the one Start follows
  closed: false,        // the server has stopped
  compare: new Set(),   // sessions whose balance is laid over the one shown
  events: null,
};

function $(id) {
  return document.getElementById(id);
}

function money(value) {
  return Number(value).toFixed(2);
}

function svg(parent, name, attributes, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) {
    element.setAttribute(key, value);
  }
  if (text !== undefined) {
    element.textContent = text;
  }
  parent.appendChild(element);
  return element;
}

function item(text) {
  const li = document.createElement("li");
  li.textContent = text;
  return li;
}

function say(text, ok) {
  const message = $("message");
  message.textContent = text;
  message.classList.toggle("ok", Boolean(ok));
}

function shown() {
  return state.sessions.get(state.current) || null;
}

// ------------------------------------------------------------------ the form

function fillForm(form) {
  for (const [field, value] of Object.entries(form)) {
    const box = $(field);
    if (box) {
      box.value = value;
    }
  }
  clearFieldError();
}

function markField(field) {
  clearFieldError();
  const box = field && $(field);
  if (box) {
    box.setAttribute("aria-invalid", "true");
    box.closest("label").classList.add("invalid");
    box.focus();
  }
}

function clearFieldError(field) {
  for (const box of document.querySelectorAll("[aria-invalid=true]")) {
    if (field === undefined || box.id === field) {
      box.removeAttribute("aria-invalid");
      box.closest("label").classList.remove("invalid");
      if (field !== undefined) {
        say("", false);  // the refusal was about this field, which is being corrected
      }
    }
  }
}

async function start(event) {
  event.preventDefault();
  const form = Object.fromEntries(new FormData($("settings")).entries());
  if (form.strategy !== "Brevanto") {
    say("Choose Brevanto in the strategy list: this host plays only Brevanto.", false);
    markField("strategy");
    return;
  }
  say("Starting ...", true);
  // A refusal is an answer (200, ok false), so nothing here shows as an error in the console.
  let body;
  try {
    const answer = await fetch("/start", {method: "POST", headers: {"Content-Type": "application/json"},
                                          body: JSON.stringify(form)});
    body = await answer.json();
  } catch (error) {
    say("The host does not answer: is its server still running?", false);
    return;
  }
  // Once the session's own event has come, the form's message follows the session (its warnings too).
  if (!body.ok || !state.sessions.has(body.session)) {
    say(body.message, body.ok);
  }
  if (!body.ok) {
    markField(body.field);
  }
}

// What the form says about the server's last session, from its events alone, so that a
// reload (which replays them) says the same as the page said before it.
function sessionMessage(s) {
  if (s.over) {
    return ["The session is over: change the settings if you like and press Start to play again.", true];
  }
  const set = s.info.settings;
  const playing = `Brevanto is playing ${set.mode} on ${set.casino} / ${set.table}.`;
  return [[playing, ...s.info.warnings].join(" "), s.info.warnings.length === 0];
}

// ------------------------------------------------------------------ the chart

// Round steps (1, 2 or 5 times a power of ten) giving about `count` ticks over [low, high].
function ticks(low, high, count, whole) {
  const raw = (high - low) / count;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  let step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  if (whole) {
    step = Math.max(1, Math.round(step));
  }
  const values = [];
  for (let v = Math.ceil(low / step) * step; v <= high + 1e-9; v += step) {
    values.push(Math.round(v * 1e6) / 1e6);
  }
  return values;
}

// Before Start the chart shows the lines of the settings being typed in.
function formLines() {
  const value = (id) => Number($(id).value);
  const [start, goal, loss] = [value("balance"), value("goal"), value("max_loss")];
  if (![start, goal, loss].every(Number.isFinite)) {
    return null;
  }
  return {start, goal_line: start + goal, loss_line: start - loss};
}

const PLOT = {left: 62, right: 632, top: 12, bottom: 270};

function chartScales(s, info, overlays) {
  const lines = info ? [info.start, info.goal_line, info.loss_line] : [];
  const curves = [s ? s.ys : [], ...overlays.map((o) => o.ys)];
  const all = lines.concat(...curves);
  let low = Math.min(...all, info ? info.start : 100), high = Math.max(...all, info ? info.start : 100);
  const pad = Math.max((high - low) * 0.06, 1);
  low -= pad;
  high += pad;
  const ends = [s ? s.xs[s.xs.length - 1] : 0, ...overlays.map((o) => o.xs[o.xs.length - 1]),
                ...(s ? s.pauses : [])];
  const lastX = Math.max(10, ...ends);
  const x = (v) => PLOT.left + (PLOT.right - PLOT.left) * v / lastX;
  const y = (v) => PLOT.bottom - (PLOT.bottom - PLOT.top) * (v - low) / (high - low);
  return {low, high, lastX, x, y};
}

function drawAxes(chart, sc) {
  const {left, right, top, bottom} = PLOT;
  svg(chart, "rect", {x: left, y: top, width: right - left, height: bottom - top, fill: "#fbfcfd",
                      stroke: "#d6dae1"});
  for (const v of ticks(0, sc.lastX, 8, true)) {
    svg(chart, "line", {x1: sc.x(v), x2: sc.x(v), y1: top, y2: bottom, stroke: "#eef0f3"});
    svg(chart, "text", {x: sc.x(v), y: bottom + 16, "text-anchor": "middle", class: "tick"}, String(v));
  }
  for (const v of ticks(sc.low, sc.high, 6, false)) {
    svg(chart, "line", {x1: left, x2: right, y1: sc.y(v), y2: sc.y(v), stroke: "#eef0f3"});
    svg(chart, "text", {x: left - 6, y: sc.y(v) + 4, "text-anchor": "end", class: "tick"}, String(v));
  }
  svg(chart, "text", {x: (left + right) / 2, y: bottom + 36, "text-anchor": "middle", class: "axis"},
      "spins settled");
}

// The start, goal and loss-limit lines, labelled in the margin right of the plot, never on the curve.
function drawLimitLines(chart, sc, info) {
  const lines = [[info.goal_line, "goal", "#138a4b"], [info.start, "start", "#6b7280"],
                 [info.loss_line, "loss limit", "#c0262d"]];
  let previous = -Infinity;
  for (const [value, label, colour] of lines) {
    svg(chart, "line", {x1: PLOT.left, x2: PLOT.right, y1: sc.y(value), y2: sc.y(value), stroke: colour,
                        "stroke-dasharray": "6 4"});
    const at = Math.max(sc.y(value) + 4, previous + 30);  // two lines of text each, kept apart
    svg(chart, "text", {x: PLOT.right + 8, y: at - 2, fill: colour, class: "limit"}, label);
    svg(chart, "text", {x: PLOT.right + 8, y: at + 12, fill: colour, class: "limit"}, money(value));
    previous = at;
  }
}

function polyline(chart, sc, curve, attributes) {
  const points = curve.ys.map((v, i) => `${sc.x(curve.xs[i])},${sc.y(v)}`).join(" ");
  svg(chart, "polyline", Object.assign({points, fill: "none"}, attributes));
}

function drawCurves(chart, sc, s, overlays) {
  overlays.forEach((o, i) => polyline(chart, sc, o, {stroke: OVERLAY_COLOURS[i % OVERLAY_COLOURS.length],
                                                     "stroke-width": 2, "stroke-dasharray": "5 3",
                                                     class: "overlay"}));
  if (!s) {
    return;
  }
  for (const pauseX of s.pauses) {
    // Kept inside the plot: a pause at the last spin must not run under the labels in the margin.
    const half = Math.max(3, 0.3 * (PLOT.right - PLOT.left) / sc.lastX);
    const from = Math.max(PLOT.left, sc.x(pauseX) - half), to = Math.min(PLOT.right, sc.x(pauseX) + half);
    svg(chart, "rect", {x: from, y: PLOT.top, width: to - from, height: PLOT.bottom - PLOT.top,
                        fill: "#6d28d9", "fill-opacity": 0.2, class: "pause-band"});
  }
  polyline(chart, sc, s, {stroke: "#1f6feb", "stroke-width": 2.2, class: "balance"});
  if (s.ys.length <= 400) {
    s.ys.forEach((v, i) => svg(chart, "circle", {cx: sc.x(s.xs[i]), cy: sc.y(v), r: 2.5, fill: "#1f6feb"}));
  }
  for (const markX of new Set(s.blackAndUndo)) {
    const i = s.xs.lastIndexOf(markX);
    const at = i >= 0 ? s.ys[i] : s.info.start;
    svg(chart, "text", {x: sc.x(markX), y: sc.y(at) - 10, "text-anchor": "middle", class: "black-and-undo"},
        "\u00d7");
  }
}

function drawLegend(s, overlays) {
  const entries = [];
  if (s) {
    entries.push(["#1f6feb", "solid", `balance of session ${s.id} (${s.info.settings.mode})`]);
  }
  overlays.forEach((o, i) => entries.push([OVERLAY_COLOURS[i % OVERLAY_COLOURS.length], "dashed",
                                           `session ${o.id} (${o.info.settings.mode})`]));
  entries.push(["#6d28d9", "band", "pause"], ["#1d2330", "cross", "black-and-undo (keeps the table awake)"]);
  $("legend").replaceChildren(...entries.map(([colour, kind, text]) => {
    const li = item(text);
    li.className = kind;
    li.style.setProperty("--colour", colour);
    return li;
  }));
  const rule = $("pause-rule");
  rule.classList.toggle("hidden", !s);
  rule.textContent = s ? `Pauses of session ${s.id} (${s.info.settings.mode}): ${s.info.pause_rule}` : "";
}

function drawChart() {
  const chart = $("chart");
  chart.replaceChildren();
  const s = shown();
  const info = s ? s.info : formLines();
  const overlays = [...state.compare].filter((id) => id !== state.current).map((id) => state.sessions.get(id));
  const sc = chartScales(s, info, overlays);
  drawAxes(chart, sc);
  if (info) {
    drawLimitLines(chart, sc, info);
  }
  drawCurves(chart, sc, s, overlays);
  drawLegend(s, overlays);
}

// ------------------------------------------------------------------ the table

const CELL = 52, ZERO = 48, ORIGIN_X = 14, ORIGIN_Y = 10;

function cellOf(n) {
  const column = Math.ceil(n / 3) - 1;
  const row = 2 - ((n - 1) % 3);  // 3, 6, ... on the top row
  return {x: ORIGIN_X + ZERO + column * CELL, y: ORIGIN_Y + row * CELL};
}

function chipPlace(chip) {
  const [a, b] = chip.at;
  if (chip.kind === "split") {
    if (a === 0) {
      const cell = cellOf(b);
      return {x: cell.x, y: cell.y + CELL / 2};
    }
    const first = cellOf(a), second = cellOf(b);
    return {x: (first.x + second.x) / 2 + CELL / 2, y: (first.y + second.y) / 2 + CELL / 2};
  }
  if (chip.kind === "street") {
    const cell = cellOf(3 * a - 2);
    return {x: cell.x + CELL / 2, y: cell.y + CELL};
  }
  if (chip.kind === "corner") {
    const cell = cellOf(a);
    return {x: cell.x + CELL, y: cell.y};
  }
  return {x: ORIGIN_X + ZERO + 9 * CELL, y: ORIGIN_Y + 3 * CELL + 16};  // black
}

function drawNumbers(layout) {
  svg(layout, "rect", {x: 0, y: 0, width: 720, height: 200, fill: "#0f5a3a", rx: 8});
  const zero = svg(layout, "rect", {x: ORIGIN_X, y: ORIGIN_Y, width: ZERO, height: 3 * CELL, fill: "#138a4b",
                                    stroke: "white"});
  zero.dataset.number = "0";
  svg(layout, "text", {x: ORIGIN_X + ZERO / 2, y: ORIGIN_Y + 1.5 * CELL + 6, "text-anchor": "middle",
                       fill: "white", "font-size": 18, "font-weight": "bold"}, "0");
  for (let n = 1; n <= 36; n += 1) {
    const cell = cellOf(n);
    svg(layout, "rect", {x: cell.x, y: cell.y, width: CELL, height: CELL, fill: RED.has(n) ? "#c0262d" : "#1f1f1f",
                         stroke: "white"});
    svg(layout, "text", {x: cell.x + CELL / 2, y: cell.y + CELL / 2 + 6, "text-anchor": "middle", fill: "white",
                         "font-size": 16}, String(n));
  }
  const black = chipPlace({kind: "black", at: []});
  svg(layout, "rect", {x: black.x - 60, y: black.y - 11, width: 120, height: 22, fill: "#1f1f1f",
                       stroke: "white"});
  svg(layout, "text", {x: black.x - 40, y: black.y + 5, fill: "white", "font-size": 13}, "BLACK");
}

function drawLayout() {
  const layout = $("layout");
  layout.replaceChildren();
  drawNumbers(layout);
  const s = shown();
  if (!s) {
    return;
  }
  if (s.lastNumber !== null) {
    const n = s.lastNumber;
    const cell = n === 0 ? {x: ORIGIN_X, y: ORIGIN_Y} : cellOf(n);
    svg(layout, "rect", {x: cell.x + 2, y: cell.y + 2, width: (n === 0 ? ZERO : CELL) - 4,
                         height: (n === 0 ? 3 * CELL : CELL) - 4, fill: "none", stroke: "#fde047",
                         "stroke-width": 4, class: "last-number"});
  }
  for (const chip of s.chips) {
    const place = chipPlace(chip);
    svg(layout, "circle", {cx: place.x, cy: place.y, r: 16, fill: "#f5c542", stroke: "#7a5b00",
                           "stroke-width": 2, "stroke-dasharray": "4 2", class: "chip"});
    svg(layout, "text", {x: place.x, y: place.y + 4, "text-anchor": "middle", "font-size": 12,
                         "font-weight": "bold"}, money(chip.amount));
  }
}

// ------------------------------------------------------------------ badges, status, list

function showBadges() {
  const s = shown();
  $("balance-badge").textContent = s ? `balance ${money(s.balance)}` : "balance -";
  $("spin-badge").textContent = s ? `spins ${s.settled}` : "spins -";
  $("stake-badge").textContent = s && s.stake !== null ? `stake ${money(s.stake)}` : "stake -";
  const badge = $("last-number");
  const n = s ? s.lastNumber : null;
  badge.textContent = n === null ? "-" : String(n);
  badge.className = `badge number ${n === null ? "" : n === 0 ? "green" : RED.has(n) ? "red" : "black"}`;
  const countdown = $("countdown");
  countdown.classList.toggle("hidden", !(s && s.countdown));
  countdown.textContent = s && s.countdown ? `Pause ${s.countdown}` : "";
  $("status").textContent = s ? `Session ${s.id}: ${s.status}` : "Choose a strategy, fill in the settings and press Start.";
}

function cellText(text) {
  const td = document.createElement("td");
  td.textContent = text;
  return td;
}

// Parts of the page drawn again only when what they show has changed (so that a click on
// them is never lost to a redraw).
const drawn = {list: null, result: null, analysis: null};

function unchanged(part, key) {
  if (drawn[part] === key) {
    return true;
  }
  drawn[part] = key;
  return false;
}

function showList() {
  $("sessions-panel").classList.toggle("hidden", state.sessions.size === 0);
  const key = JSON.stringify([state.current, [...state.compare],
                              [...state.sessions.values()].map((s) => [s.id, s.over, s.result && s.result.result])]);
  if (unchanged("list", key)) {
    return;
  }
  const rows = [...state.sessions.values()].map((s) => {
    const row = document.createElement("tr");
    row.dataset.session = String(s.id);
    row.classList.toggle("current", s.id === state.current);
    const set = s.info.settings;
    const r = s.result;
    row.append(cellText(String(s.id)), cellText(set.mode), cellText(String(set.base_unit)), cellText(money(set.goal)),
               cellText(money(set.max_loss)), cellText(String(s.info.seed)),
               cellText(r ? r.result : s.over ? "ended" : "playing"), cellText(r ? money(r.balance) : "-"));
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "compare";
    box.checked = state.compare.has(s.id);
    box.disabled = s.id === state.current;
    box.title = "lay this session's balance over the one shown";
    box.addEventListener("click", (event) => {
      event.stopPropagation();
      if (box.checked) {
        state.compare.add(s.id);
      } else {
        state.compare.delete(s.id);
      }
      render();
    });
    const td = document.createElement("td");
    td.appendChild(box);
    row.appendChild(td);
    row.addEventListener("click", () => {
      state.current = s.id;
      render();
    });
    return row;
  });
  $("sessions").tBodies[0].replaceChildren(...rows);
}

// ------------------------------------------------------------------ the planner

// The planner follows the form: a while after the last keystroke it asks the server for the
// form as it stands, and only the latest answer is shown.
const planner = {timer: null, asked: 0, form: null};

function askPlanner() {
  clearTimeout(planner.timer);
  planner.timer = setTimeout(plan, 250);
}

async function plan() {
  const form = Object.fromEntries(new FormData($("settings")).entries());
  const key = JSON.stringify(form);
  if (key === planner.form || state.closed) {
    return;
  }
  planner.form = key;
  const asked = ++planner.asked;
  if (!form.target_chance.trim()) {
    showPlan(null);
    return;
  }
  let body;
  try {
    const answer = await fetch("/plan", {method: "POST", headers: {"Content-Type": "application/json"},
                                         body: JSON.stringify(form)});
    body = await answer.json();
  } catch (error) {
    body = {ok: false, message: "The host does not answer: is its server still running?"};
  }
  if (asked === planner.asked) {
    showPlan(body);
  }
}

const PLAN_PLOT = {left: 62, right: 800, top: 14, bottom: 190};  // in a viewBox of 900 x 230

function planAxes(chart, x, y, balance) {
  const {left, right, top, bottom} = PLAN_PLOT;
  svg(chart, "rect", {x: left, y: top, width: right - left, height: bottom - top, fill: "#fbfcfd",
                      stroke: "#d6dae1"});
  for (const v of ticks(0, balance, 8, false)) {
    svg(chart, "line", {x1: x(v), x2: x(v), y1: top, y2: bottom, stroke: "#eef0f3"});
    svg(chart, "text", {x: x(v), y: bottom + 16, "text-anchor": "middle", class: "tick"}, String(v));
  }
  for (const v of [0, 20, 40, 60, 80, 100]) {
    svg(chart, "line", {x1: left, x2: right, y1: y(v), y2: y(v), stroke: "#eef0f3"});
    svg(chart, "text", {x: left - 6, y: y(v) + 4, "text-anchor": "end", class: "tick"}, `${v} %`);
  }
  svg(chart, "text", {x: (left + right) / 2, y: bottom + 36, "text-anchor": "middle", class: "axis"},
      "loss limit");
}

// The chance of the goal against the loss limit, with the target chance, the planned loss limit
// and the form's own loss limit marked.
function drawPlan(p) {
  const chart = $("plan-chart");
  chart.replaceChildren();
  const c = p && p.curve;
  chart.classList.toggle("hidden", !c);
  if (!c) {
    $("plan-legend").replaceChildren();
    return;
  }
  const {left, right, top, bottom} = PLAN_PLOT;
  const x = (v) => left + (right - left) * v / p.balance;
  const y = (v) => bottom - (bottom - top) * v / 100;
  planAxes(chart, x, y, p.balance);
  if (c.declined_from !== null) {
    svg(chart, "rect", {x: x(c.declined_from), y: top, width: right - x(c.declined_from), height: bottom - top,
                        fill: "#d1d5db", class: "plan-declined"});
  }
  const u = p.unit;
  svg(chart, "line", {x1: left, x2: right, y1: y(p.target), y2: y(p.target), stroke: "#138a4b",
                      "stroke-dasharray": "6 4", class: "plan-target"});
  svg(chart, "text", {x: right + 8, y: y(p.target) - 2, fill: "#138a4b", class: "limit"}, "target");
  svg(chart, "text", {x: right + 8, y: y(p.target) + 12, fill: "#138a4b", class: "limit"}, `${p.target} %`);
  svg(chart, "line", {x1: x(u.loss_limit), x2: x(u.loss_limit), y1: top, y2: bottom, stroke: "#6d28d9",
                      "stroke-width": 1.5, "stroke-dasharray": "2 3", class: "plan-limit"});
  const points = c.points.map(([limit, chance]) => `${x(limit)},${y(chance)}`).join(" ");
  svg(chart, "polyline", {points, fill: "none", stroke: "#1f6feb", "stroke-width": 2, class: "plan-curve"});
  svg(chart, "circle", {cx: x(u.loss_limit), cy: y(u.chance), r: 4.5, fill: "#6d28d9", class: "plan-point"});
  const [yours, yourChance] = c.yours;  // no chance: the solver declined that limit
  if (yourChance !== null) {
    svg(chart, "rect", {x: x(yours) - 4, y: y(yourChance) - 4, width: 8, height: 8, fill: "#1d2330",
                        class: "plan-yours"});
  }
  planLegend(p);
}

function planLegend(p) {
  const c = p.curve, u = p.unit, [yours, yourChance] = c.yours;
  const planned = u.reached ? "planned loss limit" : "the best chance, from a loss limit of";
  const yourWords = yourChance === null ? "no exact odds" : `${yourChance.toFixed(2)} %`;
  const entries = [["#1f6feb", "solid", `chance of the goal ${money(p.goal)} with base unit ${c.unit}`],
                   ["#138a4b", "dashed", `target ${p.target} %`],
                   ["#6d28d9", "dashed", `${planned} ${money(u.loss_limit)} (${u.chance.toFixed(2)} %)`],
                   ["#1d2330", "square", `your loss limit ${money(yours)} (${yourWords})`]];
  if (c.declined_from !== null) {
    entries.push(["#d1d5db", "band", `no exact odds from a loss limit of ${money(c.declined_from)}`]);
  }
  $("plan-legend").replaceChildren(...entries.map(([colour, kind, text]) => {
    const li = item(text);
    li.className = kind;
    li.style.setProperty("--colour", colour);
    return li;
  }));
}

function showPlan(body) {
  $("planner-panel").classList.toggle("hidden", !body);
  const lines = !body ? [] : body.ok ? body.lines : [body.message];
  $("plan-lines").replaceChildren(...lines.map(item));
  $("plan-lines").classList.toggle("refused", Boolean(body && !body.ok));
  drawPlan(body && body.ok ? body.plan : null);
  document.body.dataset.planned = body ? String(planner.asked) : "";
}

// ------------------------------------------------------------------ results

function showResult(s) {
  const r = s && s.result;
  $("result-panel").classList.toggle("hidden", !r);
  if (!r || unchanged("result", r)) {
    return;
  }
  $("result-word").textContent = r.result;
  $("result-word").className = r.result.replace(" ", "");
  $("result-mode").textContent = `${r.mode} mode, session ${s.id}`;
  let balance = `${money(r.balance)} ${r.currency}`;
  if (Math.abs(r.table_account - r.balance) > 0.005) {
    balance += ` by the strategy's books, ${money(r.table_account)} ${r.currency} on the table`;
  }
  $("final-balance").textContent = balance;
  $("spin-count").textContent = String(r.spins);
  $("duration").textContent = r.duration;
  $("pauses").textContent = `${r.pauses}, with ${r.black_and_undo} black-and-undo`;
  $("reason").textContent = `Ended: ${r.reason}`;
  $("audit").textContent = r.audit;
  $("findings").replaceChildren(...r.faults.concat(r.refused).map(item));
  $("email").textContent = r.email;
  $("files").textContent = `Files: ${Object.entries(r.files).map(([k, v]) => `${k} ${v}`).join(", ")}`;
}

// The expected final balance against the starting balance: red below it, blue above, white at it.
function balanceColour(expected, start, reach) {
  const share = Math.max(-1, Math.min(1, (expected - start) / reach));
  const hue = share < 0 ? 0 : 215;
  return `hsl(${hue} 70% ${100 - 38 * Math.abs(share)}%)`;
}

function oddsCell(td, cell, start, reach) {
  if (cell === null || cell.no_bet) {
    td.textContent = cell === null ? "declined" : "no bet";
    td.className = "none";
    return;
  }
  const line = (text, className) => Object.assign(document.createElement("span"), {textContent: text, className});
  const spins = Math.round(cell.spins);
  td.append(line(`${(100 * cell.success).toFixed(1)} % chance`, "chance"),
            line(`${money(cell.expected)} expected`, "expected"),
            line(`${spins} ${spins === 1 ? "spin" : "spins"}`, "spins"));
  td.style.background = balanceColour(cell.expected, start, reach);
}

// How far the expected final balance strays from the start over both tables: one colour scale
// for the two, so that a colour means the same balance in each.
function expectedReach(odds) {
  const cells = odds.by_goal.flat().concat(odds.by_loss.flat()).filter((c) => c && !c.no_bet);
  return Math.max(0.01, ...cells.map((c) => Math.abs(c.expected - odds.balance)));
}

function oddsTable(odds, key, axis, label, chosen, reach) {
  const table = document.createElement("table");
  table.className = "odds";
  const head = table.insertRow();
  head.appendChild(Object.assign(document.createElement("th"), {textContent: "unit"}));
  for (const value of odds[axis]) {
    head.appendChild(Object.assign(document.createElement("th"), {textContent: `${label} ${value}`}));
  }
  odds.chips.forEach((unit, i) => {
    const row = table.insertRow();
    row.appendChild(Object.assign(document.createElement("th"), {textContent: String(unit)}));
    odds[key][i].forEach((cell, j) => {
      const td = row.insertCell();
      oddsCell(td, cell, odds.balance, reach);
      if (unit === odds.unit && odds[axis][j] === chosen) {
        td.classList.add("chosen");
      }
    });
  });
  return table;
}

function showAnalysis(s) {
  const a = s && s.analysis;
  $("analysis-panel").classList.toggle("hidden", !a);
  if (!a || unchanged("analysis", a)) {
    return;
  }
  $("analysis-lines").replaceChildren(...a.lines.map(item));
  $("odds-key").textContent = "Each cell: the exact chance of the goal, the expected final balance and the " +
    "expected number of spins of the analysed session; its colour is the expected final balance against the " +
    `starting balance ${money(a.odds.balance)} (white: as much as at the start, red: less, blue: more), ` +
    "on one scale for both tables.";
  const caption = (text) => Object.assign(document.createElement("p"), {className: "muted", textContent: text});
  const scrolling = (table) => Object.assign(document.createElement("div"), {className: "scroll"}).appendChild(table)
    .parentNode;
  const reach = expectedReach(a.odds);
  $("odds").replaceChildren(
    caption(`by goal, loss limit ${money(a.odds.max_loss)}`),
    scrolling(oddsTable(a.odds, "by_goal", "goals", "goal", a.odds.goal, reach)),
    caption(`by loss limit, goal ${money(a.odds.goal)}`),
    scrolling(oddsTable(a.odds, "by_loss", "losses", "loss limit", a.odds.max_loss, reach)));
}

// Events can come hundreds a second (a pause's countdown at high speed, a reload's replay):
// the page is drawn once per frame at most.
let drawing = false;

function scheduleRender() {
  if (!drawing) {
    drawing = true;
    requestAnimationFrame(() => {
      drawing = false;
      render();
    });
  }
}

function render() {
  drawChart();
  drawLayout();
  showBadges();
  showList();
  const s = shown();
  showResult(s);
  showAnalysis(s);
  document.body.dataset.shown = s ? String(s.id) : "";
}

// ------------------------------------------------------------------ events

function newSession(d) {
  return {id: d.session, info: d, xs: [0], ys: [d.start], balance: d.start, pauses: [], blackAndUndo: [],
          chips: [], lastNumber: null, settled: 0, stake: null, countdown: null, result: null, analysis: null,
          over: false, status: `${d.settings.mode} on ${d.settings.casino} / ${d.settings.table}: starting`};
}

// Each handler changes the session its event names; the page is drawn again after it.
const handlers = {
  session(d) {
    state.sessions.set(d.session, newSession(d));
    state.current = state.latest = d.session;
    fillForm(d.form);
    askPlanner();
    say(...sessionMessage(state.sessions.get(d.session)));
  },
  graph(d, s) {
    s.xs = d.xs;
    s.ys = d.ys;
    s.balance = d.balance;
    s.countdown = null;
    if (d.amount) {
      s.stake = d.amount;
      s.status = `spin ${s.settled + 1}: ${money(d.amount)} on the table, balance ${money(d.balance)}`;
    }
  },
  countdown(d, s) {
    s.countdown = d.left;
    s.status = `pause: ${d.left} left, balance ${money(s.balance)}`;
  },
  pause(d, s) {
    s.pauses.push(d.x);
  },
  black_and_undo(d, s) {
    s.blackAndUndo.push(d.x);
  },
  bet(d, s) {
    s.chips = d.chips.filter((chip) => chip.kind !== "black");
  },
  spin(d, s) {
    s.lastNumber = d.number;
  },
  settled(d, s) {
    s.settled = d.count;
  },
  result(d, s) {
    s.result = d;
    s.settled = d.spins;
    s.balance = d.balance;
    s.status = `${d.result} in ${d.mode} mode: ${d.reason}`;
  },
  analysis(d, s) {
    s.analysis = d;
  },
  stopped(d, s) {
    s.status = d.message;
  },
  failed(d, s) {
    s.status = `the session failed: ${d.message}`;
  },
  over(d, s) {
    s.over = true;
    document.body.dataset.over = String(d.session);
    if (d.session === state.latest && !d.once) {
      say(...sessionMessage(s));
    }
  },
  closing(d) {
    state.events.close();  // the server stops now; nothing more will come
    state.closed = true;
    say(d.message, true);
    document.body.dataset.closed = "true";
  },
};

document.addEventListener("DOMContentLoaded", () => {
  render();
  $("settings").addEventListener("submit", start);
  $("settings").addEventListener("input", (event) => {
    clearFieldError(event.target.id);
    askPlanner();
    if (!shown()) {
      drawChart();
    }
  });
  state.events = new EventSource("/events");
  for (const [name, handle] of Object.entries(handlers)) {
    state.events.addEventListener(name, (message) => {
      const d = JSON.parse(message.data);
      handle(d, state.sessions.get(d.session));
      scheduleRender();
    });
  }
});
