#pragma once

#include "tools/install-server/RouterBoard.h"

#include <string>

// The views of the board that the status page serves, as text: each
// escapes what the routers sent in its own way (PeerText.h).

// /status.json: the server (interfaces, start, files) and one object per
// router; times in ISO 8601, rates in bytes a second.
std::string statusJson(const RouterBoard::View& view, int64_t nowMicros);

// /metrics, in Prometheus' text format: routers by state, bytes sent,
// requests, replies, resends and ignored datagrams by reason.
std::string metricsText(const RouterBoard::View& view);

// /: the page, with the rows as they stand; its script (statusScript)
// then redraws them from /status.json every second.
std::string statusPage(const RouterBoard::View& view, int64_t nowMicros);
extern const char statusScript[];
extern const char statusStyle[];
