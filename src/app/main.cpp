#include "app/beapp.h"

int main(int argc, char **argv) {
    auto *app = new BEAPP(argc, argv);
    if (app->cmdLine(argc, argv) && app->start()) app->run();
    app->stop();
    delete app;
    return 0;
}
