/*
 * Runs phone discovery for the UI and words its outcome. Starting creates a browser whose change
 * callback posts each snapshot to the UI thread, where a hook folds it. A LAN scan does its
 * waiting on a worker thread and posts its closing text back the same way.
 */
#include "companion/switcher/SourceDiscovery.h"

#include "platform/Thread.h"

namespace qv {

// New finds outrank the known count, which outranks the error: with found 0, known 3 and an error
// set, the text is "3 source(s) available" and the error stays unseen.
std::string scan_completion_text(int found, std::size_t known, const std::optional<std::string>& error) {
    if (found > 0) return "Found " + std::to_string(found) + " new source(s)";
    if (known > 0) return std::to_string(known) + " source(s) available";
    if (error) return *error;
    return "Nothing found — check Wi‑Fi / Serve to Vorodivor";
}

SourceDiscovery::SourceDiscovery(SourceDiscoveryHooks hooks, DiscoveryOptions options)
    : _hooks(std::move(hooks)), _options(std::move(options)) {}

SourceDiscovery::~SourceDiscovery() { stop(); }

void SourceDiscovery::start() {
    // Runs on discovery's threads: it only posts the snapshot.
    auto on_change = [post = _hooks.post_direct,
                      fold = _hooks.on_discovered](const std::vector<DiscoveredPhone>& phones) {
        if (post && fold) post([fold, phones] { fold(phones); });
    };
    browser = std::make_shared<WebcamBrowser>(std::move(on_change), _options);
    const std::optional<std::string> started = browser->start();
    if (_hooks.status_line) _hooks.status_line(started.value_or("Listening for phones…"));
}

void SourceDiscovery::scan_lan() {
    if (!_hooks.status_line) return;
    if (!browser) {
        _hooks.status_line(NO_DISCOVERY_TEXT);
        return;
    }
    if (!_options.scan) {
        _hooks.status_line(SCANNING_OFF_TEXT);
        return;
    }
    _hooks.status_line(SCANNING_TEXT);
    auto done = [status = _hooks.status_line, rebuild = _hooks.rebuild_tiles](const std::string& text) {
        status(text);
        if (rebuild) rebuild();
    };
    try {
        // The worker captures copies of the browser pointer and the hooks, not this, so it may
        // outlast the object that launched it.
        start_background_thread("ZT6W-scanlan", [b = browser, post = _hooks.post_direct, done] {
            const int found = b->scan_lan();
            const std::size_t known = b->phones().size();
            const std::string text = scan_completion_text(found, known, b->error());
            if (post) post([done, text] { done(text); });
        });
    } catch (const std::system_error& e) {
        // Already on the UI thread, so done runs directly; otherwise the scanning text would stay
        // up.
        done(std::string("Scan LAN · ") + e.what());
    }
}

void SourceDiscovery::stop() {
    if (browser) browser->stop();
}

}  // namespace qv
