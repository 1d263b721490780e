#include "tools/install-server/StatusPage.h"

#include "network/LinkClock.h"
#include "tools/install-server/StatusViews.h"

#include <cstdio>
#include <httplib.h>

namespace {

// What a page of routers' own text must never be able to do: run a script
// or fetch from anywhere but this server.
void guard(httplib::Response& response)
{
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
}

} // namespace

StatusPage::StatusPage(RouterBoard& board) : board_(board), http_(std::make_unique<httplib::Server>()) {}

StatusPage::~StatusPage()
{
    stop();
}

bool StatusPage::bind(const std::string& address, uint16_t port)
{
    auto serve = [this](const char* path, const char* type, auto render) {
        http_->Get(path, [this, type, render](const httplib::Request&, httplib::Response& response) {
            guard(response);
            response.set_content(render(board_.view(), nowMicros()), type);
        });
    };
    serve("/", "text/html; charset=utf-8", statusPage);
    serve("/status.json", "application/json", statusJson);
    serve("/metrics", "text/plain; version=0.0.4", [](const RouterBoard::View& view, int64_t) { return metricsText(view); });
    serve("/page.js", "text/javascript", [](const RouterBoard::View&, int64_t) { return std::string(statusScript); });
    serve("/page.css", "text/css", [](const RouterBoard::View&, int64_t) { return std::string(statusStyle); });
    if (!http_->bind_to_port(address, port)) {
        fprintf(stderr, "install-server: --status %s:%u: cannot listen there\n", address.c_str(), unsigned(port));
        return false;
    }
    return true;
}

void StatusPage::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { http_->listen_after_bind(); });
}

void StatusPage::stop()
{
    if (thread_.joinable()) {
        http_->stop();
        thread_.join();
    }
}
