// Segment bodies for NZB jobs over every connection of several servers: the
// servers by priority, a Message-ID one lacks asked of the next (ArticleFetch).
#pragma once
#include <string>
#include <vector>

#include "net/nntp_session.h"
#include "net/nzb_job.h"

class SpreadFetcher : public SegmentFetcher {
public:
    // `servers`: server nodes in the order they are asked (ArticleFetch::byPriority).
    SpreadFetcher(std::vector<long long> servers, NntpSession::ERRORFUNC error, NntpSession::CANCELFUNC cancel);
    bool fetch(const std::vector<std::string> &msgids, const DONEFUNC &done) override;

private:
    std::vector<long long> servers_;
    NntpSession::ERRORFUNC error_;
    NntpSession::CANCELFUNC cancel_;
};
