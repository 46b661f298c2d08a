// Which leftover copy of the user's settings goes back, over every order of runs of the kit and
// the demo (beside the kit, or in a folder of its own), each run whole or ended by force at any
// of its steps (before its copy, after it, mid-run, during a put-back), from every set of
// copies earlier versions may have left (an older kit's beside its check.exe, the earlier
// kit's and demo's), in every order of their ages. The judge is the tree: after a whole run of
// the kit it is the user's and no copy is left, and a program that sees every place says
// "done" only over the user's tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "examples/settings/settings_copies.h"

namespace {

// Places of copies, as the kit sees them.
enum Place { kShared, kEarlierKit, kEarlierDemo, kOlderKit, kPlaces };
const int kUsersTree = 0;  // any other label is a state some test left, or a put-back cut short

struct File {
    int content;
    uint64_t written;
    CopyState state;
};

struct World {
    int tree = kUsersTree;
    uint64_t clock = 0;
    int nextLabel = 1;
    std::map<int, File> files;
    std::vector<Interval> history;
};

struct Killed {};

// A run's steps: each that changes the tree or a file spends one of its budget; the run is
// ended by force when the budget is spent.
struct Run {
    World* world;
    int budget;  // < 0: never ended
    void Step() {
        if (budget >= 0 && budget-- == 0) throw Killed{};
    }
    void Tests() {  // the tests change the tree, and again
        Step();
        world->tree = world->nextLabel++;
        Step();
        world->tree = world->nextLabel++;
    }
    void Restore(int content) {  // cut short, it leaves neither tree
        Step();
        world->tree = world->nextLabel++;
        Step();
        world->tree = content;
    }
    void Write(int place) {
        Step();
        world->files[place] = {world->tree, ++world->clock, CopyState::kSound};
    }
    void Copy(int from, int to) {
        Step();
        world->files[to] = world->files.at(from);
    }
    void Delete(int place) {
        Step();
        world->files.erase(place);
    }
};

// The programs of this version, over the model's files, through the code under test.
struct ModelCopies {
    Run* run;
    std::vector<int> places;  // where this program looks
    int kept = -1;
    size_t Count() const { return places.size(); }
    std::vector<Interval> History() const { return run->world->history; }
    bool Record(size_t i) {
        run->Step();
        run->world->history.push_back({run->world->files.at(places[i]).written, ++run->world->clock});
        return true;
    }
    FoundCopy Inspect(size_t i) {
        auto file = run->world->files.find(places[i]);
        if (file == run->world->files.end()) return {CopyState::kAbsent, 0};
        return {file->second.state, file->second.written};
    }
    void Refuse(size_t) {}
    bool MoveAside(size_t i) {
        run->Delete(places[i]);
        return true;
    }
    bool PutBackLeftover(size_t i) { return PutBack(i); }
    bool PutBack(size_t i) {
        run->Restore(run->world->files.at(places[i]).content);
        return true;
    }
    bool Adopt(size_t i) {
        run->Copy(places[i], places[0]);
        return true;
    }
    bool Discard(size_t i) { return Remove(i); }
    bool Remove(size_t i) {
        run->Delete(places[i]);
        return true;
    }
    void Lost() {}
    bool TakeCopy() {
        run->Write(places[0]);
        return true;
    }
};

struct Program {
    const char* name;
    std::vector<int> places;
};

// The kit and a demo beside it see every place; a demo unpacked elsewhere cannot see an older
// kit's copy.
const Program kPrograms[] = {
    {"kit", {kShared, kEarlierKit, kEarlierDemo, kOlderKit}},
    {"demo beside the kit", {kShared, kEarlierKit, kEarlierDemo, kOlderKit}},
    {"demo elsewhere", {kShared, kEarlierKit, kEarlierDemo}},
};

// A whole run says "done" when PutBackAndRemove is true.
struct Outcome {
    bool whole = false;
    bool done = false;
};

Outcome RunProgram(World* world, const Program& program, int budget) {
    Run run{world, budget};
    ModelCopies copies{&run, program.places};
    Outcome outcome;
    try {
        if (DealWithCopies(copies) != Start::kReady) return outcome;
        run.Tests();
        outcome.done = PutBackAndRemove(copies);
        outcome.whole = true;
    } catch (Killed&) {
    }
    return outcome;
}

// What earlier versions may have left: each of them, ended by force, left its copy, and each
// one started after that copied the tree as the one before had left it. The oldest holds the
// user's tree; the tree is as the last one's tests left it.
std::vector<World> LeftByEarlierVersions() {
    std::vector<World> worlds(1);
    std::vector<int> places = {kEarlierKit, kEarlierDemo, kOlderKit};
    for (int mask = 1; mask < 8; ++mask) {
        std::vector<int> left;
        for (int bit = 0; bit < 3; ++bit)
            if (mask & (1 << bit)) left.push_back(places[bit]);
        do {
            World world;
            for (int place : left) {
                world.files[place] = {world.tree, ++world.clock, CopyState::kSound};
                world.tree = world.nextLabel++;
            }
            worlds.push_back(world);
        } while (std::next_permutation(left.begin(), left.end()));
    }
    return worlds;
}

std::string Describe(const std::vector<std::string>& steps) {
    std::string all;
    for (const std::string& step : steps) all += "\n  " + step;
    return all;
}

struct Explorer {
    int depth;
    long sequences = 0;
    std::vector<std::string> failures;

    void Judge(const World& world, const std::vector<std::string>& steps) {
        // Then a whole run of the kit, and another: the user's tree, no copy left.
        World end = world;
        for (int round = 0; round < 2; ++round) {
            Outcome outcome = RunProgram(&end, kPrograms[0], -1);
            std::string problem;
            if (!outcome.whole || !outcome.done) problem = "the kit's whole run did not end done";
            else if (end.tree != kUsersTree) problem = "the tree is not the user's after a whole kit run";
            else if (!end.files.empty()) problem = "a copy is left after a whole kit run";
            if (!problem.empty()) {
                if (failures.size() < 5) failures.push_back(problem + " (round " + std::to_string(round + 1) + "), after:" + Describe(steps));
                return;
            }
        }
    }

    void Explore(const World& world, std::vector<std::string>* steps) {
        ++sequences;
        Judge(world, *steps);
        if (static_cast<int>(steps->size()) == depth) return;
        for (const Program& program : kPrograms) {
            for (int budget = 0;; ++budget) {
                World next = world;
                Outcome outcome = RunProgram(&next, program, budget);
                const bool whole = outcome.whole;
                if (whole) {
                    // A whole run of a program of this version that sees every place says
                    // "done" only with the user's tree back.
                    if (program.places.size() == kPlaces && outcome.done &&
                        next.tree != kUsersTree && failures.size() < 5)
                        failures.push_back(std::string(program.name) + " said done over a tree not the user's, after:" +
                                           Describe(*steps));
                }
                steps->push_back(std::string(program.name) +
                                 (whole ? " whole" : " ended at step " + std::to_string(budget + 1)));
                Explore(next, steps);
                steps->pop_back();
                if (whole) break;
            }
        }
    }
};

TEST(SettingsCopies, TheTreeEndsAsTheUserHadItInEveryOrderOfKillsAndStarts) {
    Explorer explorer{0};
    const std::vector<World> starts = LeftByEarlierVersions();
    ASSERT_EQ(16u, starts.size());  // none, and every ordered set of the three
    for (const World& start : starts) {
        std::vector<std::string> steps;
        for (const auto& [place, file] : start.files)
            steps.push_back("left by an earlier version in place " + std::to_string(place) + " at time " +
                            std::to_string(file.written));
        explorer.depth = static_cast<int>(steps.size()) + 3;
        explorer.Explore(start, &steps);
    }
    EXPECT_GT(explorer.sequences, 100000);  // the space was walked, not skipped
    printf("%ld sequences of runs, each followed by two whole runs of the kit\n", explorer.sequences);
    for (const std::string& failure : explorer.failures) ADD_FAILURE() << failure;
}

// A clock set back (a correction from a time server, a user fixing it) after a whole run, so
// that the next copy says a time inside that run's custody. The shared copy is taken only
// under the lock, by a program that has dealt with every copy it sees: it can never have been
// taken while another was out, whatever its time says.
TEST(SettingsCopies, AClockSetBackDoesNotMakeTheUsersCopyATestsState) {
    Explorer explorer{3};
    World world;
    ASSERT_TRUE(RunProgram(&world, kPrograms[0], -1).done);
    ASSERT_EQ(1u, world.history.size());
    world.clock = world.history.back().from;  // back to when that run took its copy
    std::vector<std::string> steps = {"kit whole, then the clock set back to when it took its copy"};
    explorer.Explore(world, &steps);
    for (const std::string& failure : explorer.failures) ADD_FAILURE() << failure;
}

// The decision alone, where the copies are not all sound.
TEST(SettingsCopies, ACopyThatCannotBeReadNowStopsEverythingAndADamagedOneIsMovedAside) {
    struct Case {
        const char* name;
        std::vector<FoundCopy> found;
        bool refuse;
        int putBack;
        bool lost;
        std::vector<size_t> moveAside, discard;
    };
    const CopyState S = CopyState::kSound, U = CopyState::kUnreadable, D = CopyState::kDamaged,
                    A = CopyState::kAbsent;
    const Case cases[] = {
        {"none", {{A, 0}, {A, 0}}, false, -1, false, {}, {}},
        {"one", {{A, 0}, {S, 5}}, false, 1, false, {}, {}},
        {"the oldest wins, wherever it is", {{S, 9}, {S, 3}, {S, 7}}, false, 1, false, {}, {0, 2}},
        {"held open, the rest untouched", {{S, 1}, {U, 9}, {D, 5}}, true, -1, false, {}, {}},
        {"held open and alone", {{U, 1}}, true, -1, false, {}, {}},
        {"a later one damaged", {{S, 1}, {D, 4}}, false, 0, false, {1}, {}},
        {"the oldest damaged", {{D, 1}, {S, 4}}, false, -1, true, {0}, {1}},
        {"a tie goes to the first", {{S, 4}, {S, 4}}, false, 0, false, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CopyPlan plan = PlanCopies(c.found, {});
        EXPECT_EQ(c.refuse, plan.refuse);
        EXPECT_EQ(c.putBack, plan.putBack);
        EXPECT_EQ(c.lost, plan.userTreeLost);
        EXPECT_EQ(c.moveAside, plan.moveAside);
        EXPECT_EQ(c.discard, plan.discard);
    }
}

}  // namespace
