// All the files of one NZB as one job: the data files and each par2 index
// first; then, where an index came, the data files verified with the par2
// program and, when damage is found, only as many recovery volumes fetched as
// the repair needs (a volume's name gives its block count, "x.vol03+04.par2"),
// the repair run and its result given per file. Without par2 files each
// file's CRC result stands.
//
// Net layer, over NzbJob; the par2 program runs with an argument vector and
// absolute paths, so no name from the NZB can reach a shell or read as an option.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/nzb_job.h"

class NzbSet {
public:
    enum Check {
        CRC_ONLY,       // no par2 index: the CRCs decide
        PAR2_GOOD,      // par2 found every data file correct
        PAR2_REPAIRED,  // damage found and repaired from recovery volumes
        PAR2_DAMAGED,   // damage found that the volumes on offer cannot repair
        PAR2_UNCHECKED, // an index came but the par2 program could not run or failed
    };
    struct FileCheck {
        std::string name;
        std::string state; // "good", "repaired", "damaged", "missing"
    };
    struct Result {
        std::vector<NzbJob::Result> files; // in the NZB's order; recovery volumes only when fetched
        Check check = CRC_ONLY;
        std::vector<FileCheck> checked;   // what par2 said of each data file
        uint32_t blocksNeeded = 0;        // recovery blocks the repair needed
        std::vector<std::string> volumes; // the recovery volumes fetched for it
        std::string note;                 // why par2 gave no answer, or its last words
        bool complete() const;            // every data file there and good
    };
    using FILEFUNC = std::function<void(const NzbJob::Result &result)>;

    static Result run(const NzbFile &nzb, const std::string &dir, SegmentFetcher &fetcher,
                      const NzbJob::PROGRESSFUNC &progress = nullptr, const FILEFUNC &fileDone = nullptr);

    static bool isPar2(std::string_view name);
    // The blocks a recovery volume's name gives; -1 when it names none.
    static int volumeBlocks(std::string_view name);
    // Which of the volumes (their block counts) to fetch for `need` blocks:
    // the smallest one that is enough, else the largest and so on; empty when
    // all of them are not enough.
    static std::vector<size_t> volumesPick(const std::vector<uint32_t> &blocks, uint32_t need);
    static const char *checkText(Check check);

    // What a run of the par2 program said.
    struct Said {
        int exit = -1;                       // -1: it did not run
        uint32_t need = 0;                   // "You need N more recovery blocks"
        std::vector<FileCheck> targets;      // the last word on each target
        std::vector<std::string> wasDamaged; // targets once found missing or damaged
        std::string text;
    };
    static Said said(const std::string &output, int exit);
    // The par2 program (a name on PATH or a path); a test may point it elsewhere.
    static std::string program;
};
