// The program's artwork: 16 by 16 icons of the storage tree's nodes and of the
// message kinds, drawn once and kept. QImage only, so any thread may draw them.
#pragma once
#include <QImage>

#include "storage/message_file.h"

class Icons {
public:
    enum Num : int {
        iconServer,
        iconNewsgroupHeaders,
        iconNewsgroupHeadersBodies,
        iconNewsgroupNoDownload,
        iconFolder,
        iconFolderOutbox,
        iconFolderDrafts,
        iconFolderSent,
        iconCount
    };
    // 16 by 16 logical pixels (drawn at twice the resolution).
    static const QImage &get(Num icon);
    static const QImage &message(MessageFile::ICON icon);
    // The program's own icon at `size` pixels.
    static QImage application(int size);
};
