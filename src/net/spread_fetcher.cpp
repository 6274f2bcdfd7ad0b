/*
 * Hands a batch of Message-IDs to ArticleFetch and turns each result into the caller's Answer,
 * letting the callback or the cancel function end the batch early.
 */
#include "net/spread_fetcher.h"

#include <atomic>

#include "net/article_fetch.h"

SpreadFetcher::SpreadFetcher(std::vector<long long> servers, NntpSession::ERRORFUNC error,
                             NntpSession::CANCELFUNC cancel)
    : servers_(std::move(servers)), error_(std::move(error)), cancel_(std::move(cancel)) {}

bool SpreadFetcher::fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) {
    std::vector<std::string> ids;
    ids.reserve(msgids.size());
    // Keeps the order of msgids, so that the index in a result names the caller's entry too.
    for (const std::string &m : msgids) ids.push_back("<" + m + ">");
    // `done` saying no ends the fetch as a cancel does.
    std::atomic<bool> stopped{false};
    ArticleFetch::Options o;
    o.body = true;
    o.servers = servers_;
    o.error = error_;
    o.cancel = [&] { return stopped.load() || (cancel_ && cancel_()); };
    const bool ran = ArticleFetch::run(ids, o, [&](ArticleFetch::Result &&r) {
        // Cancelled articles go unreported, so the caller does not take them for failed ones.
        if (stopped || r.outcome == ArticleFetch::CANCELLED) return; // not fetched
        Answer a;
        if (r.outcome == ArticleFetch::FETCHED) {
            a.outcome = BODY;
            a.body = std::move(r.text);
        } else {
            a.outcome = r.outcome == ArticleFetch::MISSING ? MISSING : FAILED;
            a.why = r.answer;
        }
        if (!done(r.index, a)) stopped = true;
    });
    // False also when done ended the batch.
    return ran && !stopped;
}
