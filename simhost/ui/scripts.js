"use strict";

// The host's page: the settings form, and the live view of the session that
// the server streams as server-sent events.

const SVG = "http://www.w3.org/2000/svg";
const RED = new Set([1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]);
const view = {
  session: null,   // settings and the chart's lines, from the "session" event
  xs: [0],
  ys: [],
  pauses: [],
  blackAndUndo: [],
  chips: [],
  lastNumber: null,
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

function say(text, ok) {
  const message = $("message");
  message.textContent = text;
  message.classList.toggle("ok", Boolean(ok));
}

// ------------------------------------------------------------------ the chart

// Before Start the chart shows the lines of the settings being typed in.
function formLines() {
  const value = (id) => Number($(id).value);
  const [start, goal, loss] = [value("balance"), value("goal"), value("max_loss")];
  if (![start, goal, loss].every(Number.isFinite)) {
    return null;
  }
  return {start, goal_line: start + goal, loss_line: start - loss};
}

function drawChart() {
  const chart = $("chart");
  chart.replaceChildren();
  const left = 48, right = 700, top = 12, bottom = 270;
  const s = view.session || formLines();
  const ys = view.ys.length ? view.ys : (s ? [s.start] : [100]);
  const lines = s ? [[s.start, "start", "#6b7280"], [s.goal_line, "goal", "#138a4b"],
                     [s.loss_line, "loss limit", "#c0262d"]] : [];
  const all = ys.concat(lines.map((line) => line[0]));
  let low = Math.min(...all), high = Math.max(...all);
  const pad = Math.max((high - low) * 0.08, 1);
  low -= pad;
  high += pad;
  const lastX = Math.max(10, view.xs[view.xs.length - 1] || 0, ...view.pauses);
  const x = (v) => left + (right - left) * v / lastX;
  const y = (v) => bottom - (bottom - top) * (v - low) / (high - low);

  svg(chart, "rect", {x: left, y: top, width: right - left, height: bottom - top, fill: "#fbfcfd",
                      stroke: "#d6dae1"});
  const step = Math.max(1, Math.ceil(lastX / 10));
  for (let v = 0; v <= lastX; v += step) {
    svg(chart, "line", {x1: x(v), x2: x(v), y1: top, y2: bottom, stroke: "#eef0f3"});
    svg(chart, "text", {x: x(v), y: bottom + 14, "text-anchor": "middle", "font-size": 10, fill: "#6b7280"},
        String(v));
  }
  svg(chart, "text", {x: (left + right) / 2, y: bottom + 28, "text-anchor": "middle", "font-size": 11,
                      fill: "#6b7280"}, "spins settled");
  for (const pauseX of view.pauses) {
    svg(chart, "rect", {x: x(pauseX) - 4, y: top, width: 8, height: bottom - top, fill: "#6d28d9",
                        "fill-opacity": 0.18, class: "pause-band"});
  }
  for (const [value, label, colour] of lines) {
    svg(chart, "line", {x1: left, x2: right, y1: y(value), y2: y(value), stroke: colour,
                        "stroke-dasharray": "6 4"});
    svg(chart, "text", {x: left + 6, y: y(value) - 4, "font-size": 11, fill: colour, stroke: "#fbfcfd",
                        "stroke-width": 3, "paint-order": "stroke"}, `${label} ${money(value)}`);
    svg(chart, "text", {x: left - 6, y: y(value) + 4, "text-anchor": "end", "font-size": 10, fill: colour},
        money(value));
  }
  if (view.ys.length) {
    const points = view.ys.map((v, i) => `${x(view.xs[i])},${y(v)}`).join(" ");
    svg(chart, "polyline", {points, fill: "none", stroke: "#1f6feb", "stroke-width": 2});
    view.ys.forEach((v, i) => svg(chart, "circle", {cx: x(view.xs[i]), cy: y(v), r: 2.5, fill: "#1f6feb"}));
  }
  for (const markX of new Set(view.blackAndUndo)) {
    const i = view.xs.lastIndexOf(markX);
    const at = i >= 0 ? view.ys[i] : (s ? s.start : 0);
    svg(chart, "text", {x: x(markX), y: y(at) - 8, "text-anchor": "middle", "font-size": 13, "font-weight": "bold",
                        class: "black-and-undo"}, "\u00d7");
  }
  const legend = [["#1f6feb", "balance (the strategy's books)"], ["#6d28d9", "pause"],
                  ["#1d2330", "\u00d7 black-and-undo (keeps the table awake in a long pause)"]];
  let legendX = left;
  for (const [colour, text] of legend) {
    svg(chart, "rect", {x: legendX, y: bottom + 36, width: 10, height: 10, fill: colour,
                        "fill-opacity": colour === "#6d28d9" ? 0.35 : 1});
    svg(chart, "text", {x: legendX + 15, y: bottom + 45, "font-size": 11}, text);
    legendX += 30 + 6.2 * text.length;
  }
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

function drawLayout() {
  const layout = $("layout");
  layout.replaceChildren();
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
  svg(layout, "text", {x: black.x - 40, y: black.y + 4, fill: "white", "font-size": 11}, "BLACK");
  if (view.lastNumber !== null) {
    const n = view.lastNumber;
    const cell = n === 0 ? {x: ORIGIN_X, y: ORIGIN_Y} : cellOf(n);
    svg(layout, "rect", {x: cell.x + 2, y: cell.y + 2, width: (n === 0 ? ZERO : CELL) - 4,
                         height: (n === 0 ? 3 * CELL : CELL) - 4, fill: "none", stroke: "#fde047",
                         "stroke-width": 4, class: "last-number"});
  }
  for (const chip of view.chips) {
    const place = chipPlace(chip);
    svg(layout, "circle", {cx: place.x, cy: place.y, r: 14, fill: "#f5c542", stroke: "#7a5b00",
                           "stroke-width": 2, "stroke-dasharray": "4 2", class: "chip"});
    svg(layout, "text", {x: place.x, y: place.y + 4, "text-anchor": "middle", "font-size": 10,
                         "font-weight": "bold"}, money(chip.amount));
  }
}

// ------------------------------------------------------------------ results

function showResult(r) {
  $("result-panel").classList.remove("hidden");
  $("result-word").textContent = r.result;
  $("result-word").className = r.result.replace(" ", "");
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
  $("findings").replaceChildren(...r.faults.concat(r.refused).map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  $("email").textContent = r.email;
  $("files").textContent = `Files: ${Object.entries(r.files).map(([k, v]) => `${k} ${v}`).join(", ")}`;
  $("status").textContent = `${r.result}: ${r.reason}`;
}

function oddsTable(odds, key, axis, label, chosen) {
  const table = document.createElement("table");
  table.className = "odds";
  const head = table.insertRow();
  head.insertCell().outerHTML = "<th>unit</th>";
  for (const value of odds[axis]) {
    const th = document.createElement("th");
    th.textContent = `${label} ${value}`;
    head.appendChild(th);
  }
  odds.chips.forEach((unit, i) => {
    const row = table.insertRow();
    const th = document.createElement("th");
    th.textContent = String(unit);
    row.appendChild(th);
    odds[key][i].forEach((cell, j) => {
      const td = row.insertCell();
      if (cell === null || cell.no_bet) {
        td.textContent = cell === null ? "declined" : "no bet";
        td.className = "none";
      } else {
        td.textContent = `${(100 * cell.success).toFixed(1)} % \u00b7 ${money(cell.expected)}`;
      }
      if (unit === odds.unit && odds[axis][j] === chosen) {
        td.classList.add("chosen");
      }
    });
  });
  return table;
}

function showAnalysis(a) {
  $("analysis-panel").classList.remove("hidden");
  $("analysis-lines").replaceChildren(...a.lines.concat(a.odds.declined).map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  const caption = (text) => {
    const p = document.createElement("p");
    p.className = "muted";
    p.textContent = text;
    return p;
  };
  $("odds").replaceChildren(
    caption(`by goal, loss limit ${money(a.odds.max_loss)}`),
    oddsTable(a.odds, "by_goal", "goals", "goal", a.odds.goal),
    caption(`by loss limit, goal ${money(a.odds.goal)}`),
    oddsTable(a.odds, "by_loss", "losses", "loss", a.odds.max_loss));
}

// ------------------------------------------------------------------ events

const handlers = {
  session(d) {
    view.session = d;
    view.xs = [0];
    view.ys = [d.start];
    view.pauses = [];
    view.blackAndUndo = [];
    view.chips = [];
    for (const warning of d.warnings) {
      say(warning, false);
    }
    drawChart();
  },
  graph(d) {
    view.xs = d.xs;
    view.ys = d.ys;
    $("countdown").classList.add("hidden");
    if (d.amount) {
      const spin = d.xs[d.xs.length - 1] + 1;
      $("spin-badge").textContent = `spin ${spin}`;
      $("stake-badge").textContent = `stake ${money(d.amount)}`;
      $("status").textContent = `Spin ${spin}: ${money(d.amount)} on the table, balance before the bet ` +
        `${money(d.ys[d.ys.length - 1])}`;
    }
    drawChart();
  },
  countdown(d) {
    const countdown = $("countdown");
    countdown.textContent = `Pause ${d.left}`;
    countdown.classList.remove("hidden");
    $("status").textContent = `Pause: ${d.left} left`;
  },
  pause(d) {
    view.pauses.push(d.x);
    drawChart();
  },
  black_and_undo(d) {
    view.blackAndUndo.push(d.x);
    drawChart();
  },
  bet(d) {
    view.chips = d.chips.filter((chip) => chip.kind !== "black");
    drawLayout();
  },
  spin(d) {
    view.lastNumber = d.number;
    const badge = $("last-number");
    badge.textContent = String(d.number);
    badge.className = `badge number ${d.number === 0 ? "green" : RED.has(d.number) ? "red" : "black"}`;
    drawLayout();
  },
  result(d) {
    showResult(d);
    say("The session is over; the server has stopped with it.", true);
  },
  analysis(d) {
    showAnalysis(d);
  },
  stopped(d) {
    say(d.message, false);
    $("status").textContent = d.message;
  },
  failed(d) {
    say(d.message, false);
    $("status").textContent = `The session failed: ${d.message}`;
  },
  over() {
    view.events.close();  // the server stops now; nothing more will come
    document.body.dataset.over = "true";
  },
};

async function start(event) {
  event.preventDefault();
  const form = Object.fromEntries(new FormData($("settings")).entries());
  if (form.strategy !== "Brevanto") {
    say("Choose Brevanto in the strategy list: this host plays only Brevanto.", false);
    return;
  }
  say("Starting ...", true);
  const answer = await fetch("/start", {method: "POST", headers: {"Content-Type": "application/json"},
                                        body: JSON.stringify(form)});
  const body = await answer.json();
  say(body.message, answer.ok);
}

document.addEventListener("DOMContentLoaded", () => {
  drawChart();
  drawLayout();
  $("settings").addEventListener("submit", start);
  $("settings").addEventListener("input", () => view.session || drawChart());
  view.events = new EventSource("/events");
  for (const [name, handle] of Object.entries(handlers)) {
    view.events.addEventListener(name, (message) => handle(JSON.parse(message.data)));
  }
});
