// The program's artwork: 16 by 16 icons of the storage tree's nodes and of the
// message kinds, drawn once and kept. QImage only, so any thread may draw them.
#pragma once
#include <QImage>

#include "storage/vmsg.h"

class ICONS {
public:
    enum NUM : int {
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
    static const QImage &get(NUM icon);
    static const QImage &message(VMSG::ICON icon);
    // The program's own icon at `size` pixels.
    static QImage application(int size);
};
