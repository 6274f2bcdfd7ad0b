// The application: command line, start-up and shutdown in their fixed order.
#pragma once
#include <memory>

class QApplication;
class QMainWindow;

extern const char *appName;

class App {
public:
    App(int &argc, char **argv);
    ~App();

    // True when the graphical program is to start.
    bool cmdLine(int argc, char **argv);
    bool start();
    // Safe whether start ran, failed part-way, or succeeded.
    void stop();
    // Runs the message loop until the main window asks to quit.
    int run();

    bool initStart();
    // Refuses to start on a storage tree that another process is writing.
    bool storeLockTake();
    void initStop();
    void initMessage();
    void uninstall();

    static void versionStr(char *text, unsigned long size);
    static bool started();
    // The welcome alert's answer: whether the account dialog opens at start.
    static bool welcomeAddServer();

    // The main window's close request: pause the workers, remember the frame,
    // then ask the application to quit.
    static void quitRequested();

private:
    std::unique_ptr<QApplication> qapp_;
};
