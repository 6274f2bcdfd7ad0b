// A header list with read messages hidden, as the interface's list does it:
// read rows held aside, those a shown row stands under brought back as context
// before the threading, and context rows nothing needs sent back after it.
#pragma once
#include <string>
#include <vector>

#include "storage/header_sort.h"
#include "storage/read_aside.h"
#include "storage/threader.h"

struct HiddenReadList {
    Threader threads;
    HeaderRows outline;
    ReadAside aside;

    ~HiddenReadList() {
        for (HeaderRow *r : outline.rows()) delete r;
    }
    // Takes the rows (duplicates are freed).
    void load(const std::vector<HeaderRow *> &rows) {
        std::vector<HeaderRow *> batch;
        for (HeaderRow *r : rows)
            if (r->data.read) aside.hold(r);
            else batch.push_back(r);
        threads.listMsgIDadd(&batch);
        threads.listThreadAdd(batch);
        std::vector<HeaderRow *> brought = aside.bring(batch, threads);
        threads.listMsgIDadd(&brought);
        threads.listThreadAdd(brought);
        for (HeaderRow *r : batch) outline.addAt(r, outline.count());
        for (HeaderRow *r : brought) outline.addAt(r, outline.count());
        HeaderSort::readStop(&outline, &threads);
        std::vector<HeaderRow *> gone = ReadAside::unneeded(outline.rows());
        HeaderSort::listDel(&outline, gone);
        for (HeaderRow *r : gone) {
            threads.msgIDdel(r);
            threads.threadDel(r);
            r->context = false;
            aside.hold(r);
        }
    }
    // One line per row indented by its level; a context row is marked "~".
    std::string render() const {
        std::string s;
        for (HeaderRow *r : outline.rows())
            s += std::string(r->outlineLevel, ' ') + (r->context ? "~" : "") + r->data.msgid + "\n";
        return s;
    }
};
