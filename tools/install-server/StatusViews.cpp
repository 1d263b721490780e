#include "tools/install-server/StatusViews.h"

#include "network/NetInterface.h"
#include "tools/install-server/IsoTime.h"
#include "tools/install-server/PeerText.h"

#include <cstdio>

namespace {

// Every state a row can show, so that the metrics name each one even at 0.
const char* const allStates[] = {"drivers",  "offered",  "accepted", "installing", "terminating",           "finished",
                                 "incomplete", "gone quiet", "interrupted", "refused by the filter"};

double rateOf(const RouterSnapshot& router, int64_t nowMicros)
{
    double seconds = router.elapsedSeconds(nowMicros);
    return seconds > 0 ? double(router.bytes) / seconds : 0;
}

std::string number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string metricName(const char* state)
{
    std::string name = state;
    for (char& c : name)
        c = c == ' ' ? '_' : c;
    return name;
}

std::string routerJson(const RouterSnapshot& router, int64_t nowMicros)
{
    return "{\"mac\": \"" + formatMac(router.mac) + "\", \"label\": " + jsonText(router.label) +
           ", \"version\": " + jsonText(router.version) + ", \"state\": " + jsonText(router.state()) +
           ", \"file\": " + (router.file.empty() ? "null" : jsonText(router.file)) +
           ", \"file_bytes\": " + std::to_string(router.fileBytes) + ", \"file_size\": " + std::to_string(router.fileSize) +
           ", \"files_done\": " + std::to_string(router.filesDone) + ", \"files_total\": " + std::to_string(router.filesTotal) +
           ", \"bytes\": " + std::to_string(router.bytes) + ", \"bytes_total\": " + std::to_string(router.bytesTotal) +
           ", \"rate\": " + number(rateOf(router, nowMicros)) + ", \"elapsed\": " + number(router.elapsedSeconds(nowMicros)) +
           ", \"resends\": " + std::to_string(router.resends) + ", \"started\": " + isoTime(router.started) +
           ", \"finished\": " + isoTime(router.ended) + ", \"result\": " +
           (router.result == ClientResult::none ? "null" : jsonText(resultName(router.result))) + "}";
}

std::string sizeText(double bytes)
{
    const char* units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 3) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

std::string rowHtml(const RouterSnapshot& router, int64_t nowMicros)
{
    std::string mac = formatMac(router.mac);
    std::string progress = "<progress class=\"progress\" value=\"" + std::to_string(router.bytes) + "\" max=\"" +
                           std::to_string(router.bytesTotal ? router.bytesTotal : 1) + "\"></progress>";
    char elapsed[32];
    snprintf(elapsed, sizeof elapsed, "%.0f s", router.elapsedSeconds(nowMicros));
    return "<tr data-mac=\"" + mac + "\"><td class=\"mac\">" + mac + "</td><td class=\"label\">" + htmlText(router.label) +
           "</td><td class=\"version\">" + htmlText(router.version) + "</td><td class=\"state\">" + router.state() +
           "</td><td class=\"file\">" + htmlText(router.file) + "</td><td class=\"bar\">" + progress +
           "</td><td class=\"rate\">" + sizeText(rateOf(router, nowMicros)) + "/s</td><td class=\"elapsed\">" + elapsed +
           "</td></tr>\n";
}

} // namespace

std::string statusJson(const RouterBoard::View& view, int64_t nowMicros)
{
    std::string text = "{\"server\": {\"interfaces\": [";
    for (size_t i = 0; i < view.info.interfaces.size(); ++i)
        text += (i ? ", " : "") + jsonText(view.info.interfaces[i]);
    text += "], \"started\": " + isoTime(view.info.started) + ", \"files\": [";
    for (size_t i = 0; i < view.info.files.size(); ++i)
        text += std::string(i ? ", " : "") + "{\"name\": " + jsonText(view.info.files[i].first) +
                ", \"size\": " + std::to_string(view.info.files[i].second) + "}";
    text += "], \"dropped_rows\": " + std::to_string(view.droppedRows) + ", \"boot_events\": [";
    for (size_t i = 0; i < view.bootEvents.size(); ++i)
        text += std::string(i ? ", " : "") + "{\"time\": " + isoTime(view.bootEvents[i].when) +
                ", \"text\": " + jsonText(view.bootEvents[i].text) + "}";
    text += "]},\n\"routers\": [";
    bool first = true;
    for (const auto& [mac, router] : view.rows) {
        text += (first ? "\n" : ",\n") + routerJson(router, nowMicros);
        first = false;
    }
    return text + "]}\n";
}

std::string metricsText(const RouterBoard::View& view)
{
    std::string text = "# HELP install_server_routers Routers by the state they are in.\n# TYPE install_server_routers gauge\n";
    for (const char* state : allStates) {
        unsigned count = 0;
        for (const auto& [mac, router] : view.rows)
            count += std::string(router.state()) == state ? 1 : 0;
        text += "install_server_routers{state=\"" + metricName(state) + "\"} " + std::to_string(count) + "\n";
    }
    auto counter = [&](const char* name, const char* help, uint64_t value) {
        text += std::string("# HELP install_server_") + name + " " + help + "\n# TYPE install_server_" + name + " counter\n" +
                "install_server_" + name + " " + std::to_string(value) + "\n";
    };
    uint64_t fileBytes = 0;
    for (const auto& [mac, router] : view.rows)
        fileBytes += router.bytes;
    counter("datagrams_received_total", "Datagrams received on the served interfaces.", view.counters.datagrams);
    counter("replies_total", "Replies sent, resends included.", view.counters.replies);
    counter("resends_total", "Requests answered again because a reply was lost.", view.counters.resends);
    counter("bytes_sent_total", "Bytes of the replies sent, frame headers included.", view.counters.bytesSent);
    counter("file_bytes_sent_total", "Bytes of installation files the listed routers have received.", fileBytes);
    counter("receipt_failures_total", "Receipts that could not be written.", view.counters.receiptFailures);
    text += "# HELP install_server_ignored_datagrams_total Datagrams that got no answer, by reason.\n"
            "# TYPE install_server_ignored_datagrams_total counter\n";
    for (size_t reason = 0; reason < ignoredKinds; ++reason)
        text += std::string("install_server_ignored_datagrams_total{reason=\"") + ignoredName(Ignored(reason)) + "\"} " +
                std::to_string(view.counters.ignored[reason]) + "\n";
    return text;
}

std::string statusPage(const RouterBoard::View& view, int64_t nowMicros)
{
    std::string interfaces;
    for (const std::string& name : view.info.interfaces)
        interfaces += (interfaces.empty() ? "" : ", ") + htmlText(name);
    std::string rows;
    for (const auto& [mac, router] : view.rows)
        rows += rowHtml(router, nowMicros);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>install-server</title><link rel=\"stylesheet\" href=\"/page.css\"></head>\n<body>\n"
           "<h1>install-server</h1><p id=\"summary\">serving on " + interfaces + " since " + isoTimeText(view.info.started) +
           "</p>\n<p id=\"counts\"></p>\n<div class=\"scroll\"><table><thead><tr><th>hardware address</th><th>label</th><th>installer</th>"
           "<th>state</th><th>file</th><th>progress</th><th>rate</th><th>elapsed</th></tr></thead>\n<tbody id=\"routers\">\n" +
           rows + "</tbody></table></div>\n<h2>Network boot</h2><ol id=\"boot\"></ol>\n"
           "<script src=\"/page.js\"></script>\n</body></html>\n";
}

// The page redraws its rows from /status.json. Text a router sent is put
// in with textContent, never as markup, and shown escaped as the log
// shows it.
const char statusScript[] = R"(
"use strict";
function shown(text) {
  let out = "";
  for (const c of text || "") {
    const code = c.charCodeAt(0);
    if (c === "\\") out += "\\\\";
    else if (code >= 0x20 && code < 0x7f) out += c;
    else out += "\\x" + code.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}
function size(bytes) {
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (bytes >= 1000 && unit < 3) { bytes /= 1000; unit++; }
  return (unit ? bytes.toFixed(1) : bytes.toFixed(0)) + " " + units[unit];
}
function cell(row, name, text) {
  const td = document.createElement("td");
  td.className = name;
  td.textContent = text;
  row.appendChild(td);
  return td;
}
function draw(status) {
  const body = document.getElementById("routers");
  const rows = [];
  for (const r of status.routers) {
    const row = document.createElement("tr");
    row.dataset.mac = r.mac;
    row.dataset.state = r.state;
    cell(row, "mac", r.mac);
    cell(row, "label", shown(r.label));
    cell(row, "version", shown(r.version));
    cell(row, "state", r.state);
    cell(row, "file", shown(r.file));
    const bar = document.createElement("progress");
    bar.className = "progress";
    bar.max = r.bytes_total || 1;
    bar.value = r.bytes;
    cell(row, "bar", "").appendChild(bar);
    cell(row, "rate", size(r.rate) + "/s");
    cell(row, "elapsed", r.elapsed + " s");
    rows.push(row);
  }
  body.replaceChildren(...rows);
  const counts = {};
  for (const r of status.routers) counts[r.state] = (counts[r.state] || 0) + 1;
  document.getElementById("counts").textContent = status.routers.length + " routers" +
    Object.keys(counts).sort().map(state => ", " + counts[state] + " " + state).join("");
  const boot = document.getElementById("boot");
  boot.replaceChildren(...status.server.boot_events.slice(-20).map(e => {
    const li = document.createElement("li");
    li.textContent = (e.time || "") + " " + shown(e.text);
    return li;
  }));
  document.body.dataset.updated = String(Date.now());
}
async function refresh() {
  try {
    const answer = await fetch("/status.json", {cache: "no-store"});
    if (answer.ok) draw(await answer.json());
  } catch (e) {
    document.getElementById("summary").dataset.error = String(e);
  }
  setTimeout(refresh, 1000);
}
refresh();
)";

const char statusStyle[] = R"(
body { font-family: sans-serif; margin: 1em; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.3em 0.6em; border-bottom: 1px solid #ccc; text-align: left; white-space: nowrap; }
td.mac, td.version { font-family: monospace; }
progress { width: 8em; }
#boot { font-family: monospace; font-size: 0.85em; }
@media (max-width: 40em) { td.version, th:nth-child(3), td.elapsed, th:nth-child(8) { display: none; } }
)";
