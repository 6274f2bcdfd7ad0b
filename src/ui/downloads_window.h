// The Downloads view: the NZB jobs, one row each with a row per file under it,
// progress per file and per job, rate, time left, and Pause, Resume and
// Remove. The jobs run on the queue's worker thread; the window reads copies
// of their rows when the queue says something changed. File > Open NZB... and
// a .nzb dropped on the main window add jobs.
//
// Interface layer: uses ui/kit, net (NzbQueue) and storage (the server, the
// save folder).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/nzb_queue.h"
#include "ui/kit/window.h"

class QLabel;
class QMainWindow;
class QTreeWidget;

class DownloadsWindow : public Window {
public:
    static constexpr uint32_t MSG_CHANGED = fourcc("DLch");

    // The queue of the program: started once (the unfinished jobs of the last
    // run go on), stopped at the end. A test may give its own fetcher maker.
    static void start(NzbQueue::FETCHERFUNC fetcher = nullptr);
    static void stop();
    static NzbQueue *queue();

    static DownloadsWindow *open();
    static DownloadsWindow *current();
    // File > Open NZB...: a file dialog; then add().
    static void openNzb();
    // Queues the NZB files into the save folder and shows the view; false
    // (with an alert) for any that cannot be read.
    static bool add(const std::vector<std::string> &paths);
    // Drops of .nzb files on `host` are added.
    static void acceptDropsOn(QMainWindow *host);

    // As the user would (GUI thread).
    void fill();
    int jobCount() const;
    std::string rowText(int job, int file, int column) const; // file -1: the job's row
    void selectJob(int job);
    void pauseSelected();
    void resumeSelected();
    void removeSelected();

private:
    DownloadsWindow();
    ~DownloadsWindow() override;
    void messageReceived(Message *m) override;
    bool quitRequested() override;
    std::vector<uint64_t> selectedIds() const;

    QTreeWidget *list_ = nullptr;
    QLabel *status_ = nullptr;
};
