// One writing process per storage tree: the program, or a companion command that
// changes the tree. The lock is an advisory lock on a file in the storage folder,
// so it goes with the process however it ends; the holder writes its name and
// process number into the file, so a refused one can say who has the tree.
#pragma once
#include <string>

class StoreLock {
public:
    enum Result { TAKEN, IN_USE, FAILED };

    static StoreLock &instance();

    // Creates the storage folder when missing. IN_USE: *holder names the other
    // process ("vellomark-cli fetch, process 1234"); FAILED: *holder says why.
    // Taking it again while held is TAKEN.
    Result take(const std::string &name, std::string *holder);
    void release();
    bool held() const { return fd_ >= 0; }

    static constexpr const char *fileName = ".vellomark.lock";

private:
    int fd_ = -1;
};
