/*
 * Fetches the files of an NZB, then verifies, repairs and tidies them, in one blocking call to
 * NzbSet::run. Recovery volumes are held back; each par2 index that came gets its own loop of
 * verify, then repair or fetch volumes, then verify again. spawn runs the program, said turns its
 * text into states and a block count, and volumesPick turns that count into volumes to fetch.
 * Result::files only grows during the run, since the loop finds each index by its position there.
 */
#include "net/nzb_set.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char **environ;

std::string NzbSet::program = "par2";

namespace {

// Only s is lowered, so end must be given in lower case: ".par2" matches "X.PAR2", but an end of
// ".PAR2" would match nothing.
bool endsNoCase(std::string_view s, std::string_view end) {
    if (s.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
    return true;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs the program with its output (both streams) collected; its exit status, -1 when it did not run.
int spawn(const std::vector<std::string> &args, std::string *output) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must close before the read loop: while it is open, read never returns
    // 0 and the loop would wait forever after the child ends.
    close(p[1]);
    if (e == 0) {
        char buf[8192];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            // Past 1 MiB the output is dropped but still read, so a talkative child does not block
            // on a full pipe. The test comes before the append, so the text can pass the limit by
            // less than one buffer.
            if (output->size() < (size_t(1) << 20)) output->append(buf, size_t(n));
        }
    }
    close(p[0]);
    if (e != 0) return -1;
    int st = 0;
    // Reaps the child; a signal that interrupts the wait only repeats it. A child killed by a
    // signal gives -1 below.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // posix_spawnp reports a missing program as exit 127 of the child.
    return WIFEXITED(st) && WEXITSTATUS(st) != 127 ? WEXITSTATUS(st) : -1;
}

// Orders outcomes from best to worst so that run can keep the worst over several par2 sets: one
// repaired and one unchecked set give PAR2_UNCHECKED.
int rank(NzbSet::Check c) {
    switch (c) {
    case NzbSet::CRC_ONLY: return 0;
    case NzbSet::PAR2_GOOD: return 1;
    case NzbSet::PAR2_REPAIRED: return 2;
    case NzbSet::PAR2_DAMAGED: return 3;
    case NzbSet::PAR2_UNCHECKED: return 4;
    }
    return 0;
}

} // namespace

// True for recovery volumes too; run tells an index from those by volumeBlocks giving -1.
bool NzbSet::isPar2(std::string_view name) { return endsNoCase(name, ".par2"); }

// Works from the end of the name: "x.vol03+04.par2" loses its suffix, splits at the last plus into
// "x.vol03" and "04", and the digits before the plus are walked back to ".vol", giving 4. A name
// without these parts gives -1, and run fetches it up front.
int NzbSet::volumeBlocks(std::string_view name) {
    if (!isPar2(name)) return -1;
    name.remove_suffix(5);
    size_t plus = name.rfind('+');
    if (plus == std::string_view::npos || plus + 1 >= name.size()) return -1;
    std::string_view count = name.substr(plus + 1), first = name.substr(0, plus);
    size_t vol = first.size() >= 4 ? first.size() : 0;
    while (vol > 0 && isdigit(static_cast<unsigned char>(first[vol - 1]))) --vol;
    if (vol == first.size() || vol < 4 || !endsNoCase(first.substr(0, vol), ".vol")) return -1;
    // At most six digits keep the count within int for atoi.
    if (count.size() > 6 || !std::all_of(count.begin(), count.end(), [](char c) { return isdigit(c); })) return -1;
    return atoi(std::string(count).c_str());
}

// Looks again for the smallest sufficient volume after each pick. With blocks {1, 2, 4, 8} and
// need 10 none is enough, so 8 is taken; 2 remain and the volume of 2 covers them, giving
// positions {3, 1}. A need of 0 gives an empty list as well, so callers must rule it out before
// reading empty as too few.
std::vector<size_t> NzbSet::volumesPick(const std::vector<uint32_t> &blocks, uint32_t need) {
    std::vector<size_t> order(blocks.size()), out;
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return blocks[a] < blocks[b]; });
    std::vector<bool> taken(blocks.size(), false);
    uint64_t still = need;
    while (still > 0) {
        // The smallest that is enough; else the largest left, and on.
        size_t pick = SIZE_MAX;
        for (size_t i : order)
            if (!taken[i] && blocks[i] >= still) {
                pick = i;
                break;
            }
        if (pick == SIZE_MAX)
            for (size_t k = order.size(); k-- > 0;)
                if (!taken[order[k]] && blocks[order[k]] > 0) {
                    pick = order[k];
                    break;
                }
        if (pick == SIZE_MAX) return {};
        taken[pick] = true;
        out.push_back(pick);
        still -= std::min<uint64_t>(still, blocks[pick]);
    }
    return out;
}

const char *NzbSet::checkText(Check check) {
    switch (check) {
    case CRC_ONLY: return "no par2 files: the CRC result stands";
    case PAR2_GOOD: return "par2: every file verified good";
    case PAR2_REPAIRED: return "par2: damage found and repaired";
    case PAR2_DAMAGED: return "par2: damage found that cannot be repaired";
    case PAR2_UNCHECKED: return "par2: not verified";
    }
    return "";
}

// Later words on a target replace earlier ones, while wasDamaged remembers that it was once bad. A
// line reading Target: "a.bin" - damaged. Found 3 of 5 data blocks. gives the name a.bin and the
// word damaged.
NzbSet::Said NzbSet::said(const std::string &output, int exit) {
    Said s;
    s.exit = exit;
    s.text = output;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + at, end - at);
        at = end + 1;
        // Progress lines end in CRs; the last piece is the line.
        if (size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        size_t t = line.find("Target: \"");
        if (t != std::string_view::npos) {
            line.remove_prefix(t + 9);
            size_t q = line.rfind("\" - ");
            if (q == std::string_view::npos) continue;
            std::string name(line.substr(0, q)), word(line.substr(q + 4));
            word = word.substr(0, word.find_first_of(". "));
            auto it =
                std::find_if(s.targets.begin(), s.targets.end(), [&](const FileCheck &f) { return f.name == name; });
            if (it == s.targets.end()) it = s.targets.insert(s.targets.end(), {name, word});
            else it->state = word;
            if ((word == "missing" || word == "damaged") &&
                std::find(s.wasDamaged.begin(), s.wasDamaged.end(), name) == s.wasDamaged.end())
                s.wasDamaged.push_back(name);
            continue;
        }
        unsigned long n = 0;
        if (sscanf(std::string(line).c_str(), "You need %lu more recovery blocks", &n) == 1) s.need = uint32_t(n);
    }
    for (FileCheck &f : s.targets)
        if (f.state == "found") f.state = "good";
    return s;
}

// A par2 verdict outranks the CRC results: a repaired set is complete even if segments were
// missing. With CRC_ONLY or PAR2_UNCHECKED each listed file must be complete or already there, and
// an empty list is not complete.
bool NzbSet::Result::complete() const {
    if (check == PAR2_GOOD || check == PAR2_REPAIRED) return true;
    if (check == PAR2_DAMAGED) return false;
    for (const NzbJob::Result &r : files)
        if (!r.complete && !r.existed) return false;
    return !files.empty();
}

NzbSet::Result NzbSet::run(const NzbFile &nzb, const std::string &dir, SegmentFetcher &fetcher,
                           const NzbJob::PROGRESSFUNC &progress, const FILEFUNC &fileDone) {
    Result out;
    const size_t n = nzb.files.size();
    std::vector<std::string> names(n);
    std::vector<int> blocks(n);
    for (size_t i = 0; i < n; ++i) {
        names[i] = NzbJob::fileName(nzb.files[i].subject, i);
        blocks[i] = volumeBlocks(names[i]);
    }
    std::vector<size_t> indexes; // into out.files
    for (size_t i = 0; i < n; ++i) {
        if (blocks[i] >= 0) continue; // a recovery volume waits until a repair needs it
        NzbJob::Result r = NzbJob::run(nzb.files[i], i, dir, fetcher, progress, n);
        if (fileDone) fileDone(r);
        // An index that did not arrive whole is not used. If none did, the loop below is skipped
        // and the check stays CRC_ONLY.
        if (isPar2(r.name) && (r.complete || r.existed)) indexes.push_back(out.files.size());
        out.files.push_back(std::move(r));
    }
    for (size_t ix : indexes) {
        // Copies, not references: fetching volumes appends to out.files and may move its elements.
        const std::string index = out.files[ix].path;
        // "x.par2" gives "x.vol", which ties "x.vol03+04.par2" to this index when the NZB holds
        // several sets.
        const std::string base = out.files[ix].name.substr(0, out.files[ix].name.size() - 5) + ".vol";
        std::vector<size_t> offered; // files of the NZB: this set's volumes
        for (size_t i = 0; i < n; ++i)
            if (blocks[i] >= 0 && names[i].size() > base.size() &&
                strncasecmp(names[i].c_str(), base.c_str(), base.size()) == 0)
                offered.push_back(i);
        Check check = PAR2_UNCHECKED;
        Said first;
        bool firstSet = false, fetchedAny = false;
        // Each pass verifies, then acts on the exit status: 0 all good, 1 repairable with the
        // blocks at hand, 2 more blocks needed. A repair or a fetch continues into a new verify,
        // so a good result is taken only from a verify. The bound ends a set that does not settle.
        for (int round = 0; round < 8; ++round) {
            // The unfinished data files go in as extra files: par2 takes their good blocks.
            std::vector<std::string> args = {program, "verify", "-q", index};
            for (const NzbJob::Result &r : out.files)
                if (!r.complete && !r.existed && !isPar2(r.name) && exists(r.path)) args.push_back(r.path);
            std::string text;
            int exit = spawn(args, &text);
            Said v = said(text, exit);
            if (!firstSet) {
                // The first verify is kept because later ones see mended files; its damage list
                // decides which targets are named repaired.
                first = v;
                firstSet = true;
            }
            out.note = exit < 0 ? "the par2 program could not be run" : "";
            if (exit == 0) {
                check = fetchedAny || !first.wasDamaged.empty() ? PAR2_REPAIRED : PAR2_GOOD;
                for (FileCheck f : v.targets) {
                    if (std::find(first.wasDamaged.begin(), first.wasDamaged.end(), f.name) != first.wasDamaged.end())
                        f.state = "repaired";
                    out.checked.push_back(f);
                }
                break;
            }
            if (exit == 1) {
                args[1] = "repair";
                std::string rtext;
                int rexit = spawn(args, &rtext);
                if (rexit == 0) {
                    // Verified again at the top of the loop, and named repaired then.
                    fetchedAny = true;
                    continue;
                }
                out.note = "par2 repair failed: " + rtext.substr(rtext.size() > 300 ? rtext.size() - 300 : 0);
                check = PAR2_DAMAGED;
                for (const FileCheck &f : v.targets) out.checked.push_back(f);
                break;
            }
            if (exit == 2 && v.need > 0) {
                out.blocksNeeded += v.need;
                std::vector<uint32_t> counts;
                for (size_t i : offered) counts.push_back(uint32_t(blocks[i]));
                std::vector<size_t> pick = volumesPick(counts, v.need);
                if (pick.empty()) {
                    check = PAR2_DAMAGED;
                    out.note = "the NZB offers " + std::to_string(offered.size()) +
                               " recovery volumes, too few for the " + std::to_string(v.need) + " blocks needed";
                    for (const FileCheck &f : v.targets) out.checked.push_back(f);
                    break;
                }
                // The picks become file numbers first, because erasing from offered shifts its
                // positions.
                std::vector<size_t> fetchNow;
                for (size_t k : pick) fetchNow.push_back(offered[k]);
                // Sorted through reverse iterators, so highest first: each erase then leaves the
                // lower positions still to come valid. Taking these volumes off the list keeps a
                // later round from choosing them again.
                std::sort(pick.rbegin(), pick.rend());
                for (size_t k : pick) offered.erase(offered.begin() + long(k));
                for (size_t i : fetchNow) {
                    NzbJob::Result r = NzbJob::run(nzb.files[i], i, dir, fetcher, progress, n);
                    if (fileDone) fileDone(r);
                    out.volumes.push_back(r.name);
                    out.files.push_back(std::move(r));
                }
                fetchedAny = true;
                continue;
            }
            if (exit >= 0) out.note = "par2 verify failed: " + text.substr(text.size() > 300 ? text.size() - 300 : 0);
            break;
        }
        if (rank(check) > rank(out.check)) out.check = check;
    }
    // Files par2 made whole: their unfinished parts and journals go.
    if (out.check == PAR2_REPAIRED || out.check == PAR2_GOOD)
        for (NzbJob::Result &r : out.files) {
            if (r.complete || r.existed) continue;
            const std::string final = dir + "/" + r.name;
            auto it = std::find_if(out.checked.begin(), out.checked.end(),
                                   [&](const FileCheck &f) { return f.name == r.name; });
            // The part is deleted only when par2 names the file good or repaired and the finished
            // file is on disk; otherwise the part is kept, with its journal, for a later resume.
            if (it == out.checked.end() || (it->state != "good" && it->state != "repaired") || !exists(final)) continue;
            unlink(r.path.c_str());
            unlink(NzbJob::journalPath(dir, r.name).c_str());
            r.path = final;
            r.complete = true;
        }
    return out;
}
