// The attachment decoding window: one small window per decoding job, titled
// after the file, with a progress bar, the file and line counts and "Cancel".
// Jobs are queued process-wide and at most four decode at once; the next one
// starts when a window closes, and one that found no slot in 300 seconds is
// dropped. Each job decodes on a worker thread of its own and reports only
// through its progress record; opening the result and the alerts happen on
// the GUI thread once the worker is done.
//
// Interface layer: uses ui/kit, message (the decoder) and base.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/attachment_decoder.h"
#include "message/message_format.h"
#include "ui/kit/window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class DecodeWindow : public Window {
public:
    // One job, as the message view hands it over.
    struct Data {
        std::vector<std::string> files; // the message files in part order; empty when they could not be found
        std::vector<uint32_t> missing;  // then the absent part numbers, when known
        // Missing parts whose headers are there without their bodies, and what
        // marks them for download; empty when there are none.
        std::vector<uint32_t> headerOnly;
        std::function<void()> markForDownload;
        uint64_t offset = 0; // where the data starts in files[0]
        std::string destination, mimeType;
        AttachType kind = attachNone;
        uint32_t attachments = 1; // in the message the job was started from
        uint32_t rowLines = 0;    // that message's line count
        bool launch = false;      // open the result when done
    };
    enum Error : int32_t { NONE = 0, DECODE_FAILED = 1, FILES_MISSING = 2, LAUNCH_FAILED = 3 };

    // GUI thread. Queues the job (or, when its files could not be found, shows
    // why at once). False when it could not be recorded.
    static bool create(Data job);
    // GUI thread: jobs decoding now, jobs waiting for a slot, the open windows.
    static int decoding();
    static int waiting();
    static std::vector<DecodeWindow *> windows();
    // Cancels every job and waits for their workers; nothing is queued after.
    static void shutdown();
    // Opens a decoded file with the desktop; tests replace it. False when no
    // program took it.
    typedef bool (*Launcher)(const std::string &path);
    static void launcherSet(Launcher launcher);
    // Whether the desktop would run the file as a program or script: by its
    // MIME type, its extension or its first bytes. Opening one asks first.
    static bool runsAsProgram(const std::string &path, const std::string &mimeType);
    // Tests: called by each worker after every progress report is taken; it
    // may block the worker to hold a job where it is.
    typedef void (*ProgressGate)(const AttachmentDecoder::DecodeData &data);
    static void progressGateSet(ProgressGate gate);

    static constexpr int slotCount = 4;
    static constexpr int64_t slotWaitMs = 300000;
    static constexpr int pulseMs = 250;
    static constexpr int closeWaitMs = 3000;
    static constexpr int launchPauseMs = 333;

    // The progress callback handed to the decoder; the cookie is the job.
    static bool progress(void *cookie, const AttachmentDecoder::DecodeData *data);

    // What the window shows (GUI thread).
    std::string fileLine() const;
    std::string linesLine() const;
    int barValue() const;
    const std::string &destination() const;
    // As the "Cancel" button.
    void cancel();

    struct Job;

protected:
    bool quitRequested() override;

private:
    DecodeWindow(std::shared_ptr<Job> job, int number);
    ~DecodeWindow() override;
    void pulse();
    static void start(const std::shared_ptr<Job> &job);
    static void schedule();
    static void finished(std::shared_ptr<Job> job);

    std::shared_ptr<Job> job_;
    QProgressBar *bar_ = nullptr;
    QLabel *fileLine_ = nullptr;
    QLabel *linesLine_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QTimer *pulse_ = nullptr;
    uint64_t expectedLines_ = 0; // per message file
    AttachmentDecoder::DecodeData shown_;
};
