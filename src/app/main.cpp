/*
 * Takes one App from command line to shutdown; stop follows even a failed start.
 */
#include "app/app.h"

int main(int argc, char **argv) {
    auto *app = new App(argc, argv);
    if (app->cmdLine(argc, argv) && app->start()) app->run();
    app->stop();
    delete app;
    return 0;
}
