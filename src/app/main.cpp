#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "base/thread.h"

int main(int argc, char **argv) {
    auto *app = new App(argc, argv);
    if (app->cmdLine(argc, argv) && app->start()) app->run();
    app->stop();
    // A thread that did not end still uses objects the exit would destroy.
    if (Thread::abandoned()) {
        fflush(nullptr);
        _exit(0);
    }
    delete app;
    return 0;
}
