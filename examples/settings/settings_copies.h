// Which leftover copy of the user's settings goes back. The kit's runner and the demo keep one
// copy for both, %LOCALAPPDATA%\Torneval\saved-settings.dat, taken only when no copy is left
// and removed only once the tree reads back equal to it. Earlier versions kept one copy per
// program (the kit's and the demo's there, an older kit's beside its check.exe), each put back
// only by its own program; any of them may still be on disk, and each start deals with all of
// them before it copies anything.
//
// A program that was ended left the tree as its tests had it, so a copy taken after it holds
// a test's state: only the oldest copy holds the user's tree. The others are removed first;
// then the oldest is put back and becomes the shared copy, keeping the time it was taken. A
// shared copy holds when it was taken and by what; an earlier version's, written once, is as
// old as its file.
//
// A program may not see every place: a demo started from its own folder cannot see an older
// kit's folder. Once it has put back and removed the oldest copy, a later one it could not
// see would look like the oldest. So each put-back that ends a copy's life is recorded in the
// history (kept in the lock file): from when the copy was taken to when it was put back, the
// tree was not the user's, and any copy an earlier version took in between holds a test's
// state. The shared copy is not judged by it: it is only taken under the lock.
//
// The decision and the order of the steps are plain C++, so that they run natively over every
// order of kills and starts; the programs give them the real files and registry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class CopyState { kAbsent, kSound, kUnreadable, kDamaged };

struct FoundCopy {
    CopyState state;
    uint64_t written;  // when it was taken; the earlier one wins a tie
};

// From when a copy was taken (exclusive) to when it was put back.
struct Interval {
    uint64_t from, to;
};

struct CopyPlan {
    bool refuse = false;            // a copy cannot be read now: nothing is touched
    int putBack = -1;               // the oldest copy, when it is sound
    bool userTreeLost = false;      // the oldest copy is damaged: nothing holds the user's tree
    std::vector<size_t> moveAside;  // damaged copies, kept aside for a look
    std::vector<size_t> discard;    // later sound copies: tests' states, removed
};

inline bool TakenWhileAnotherWasOut(const FoundCopy& copy, const std::vector<Interval>& history) {
    for (const Interval& out : history)
        if (out.from < copy.written && copy.written <= out.to) return true;
    return false;
}

inline CopyPlan PlanCopies(const std::vector<FoundCopy>& found, const std::vector<Interval>& history) {
    CopyPlan plan;
    size_t oldest = found.size();
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].state == CopyState::kAbsent) continue;
        if (found[i].state == CopyState::kUnreadable) plan.refuse = true;
        // The shared copy is taken only under the lock, by a program that has dealt with every
        // copy it sees: never while another was out. Its time inside a put-back's span means
        // only that the clock was set back since.
        if (i != 0 && TakenWhileAnotherWasOut(found[i], history)) continue;
        if (oldest == found.size() || found[i].written < found[oldest].written) oldest = i;
    }
    if (plan.refuse) return plan;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].state == CopyState::kAbsent) continue;
        if (found[i].state == CopyState::kDamaged)
            plan.moveAside.push_back(i);
        else if (i != oldest)
            plan.discard.push_back(i);
    }
    if (oldest == found.size()) return plan;
    if (found[oldest].state == CopyState::kSound)
        plan.putBack = static_cast<int>(oldest);
    else
        plan.userTreeLost = true;
    return plan;
}

enum class Start {
    kReady,       // this run's copy is in place 0; the tree is the user's
    kUnreadable,  // a copy cannot be read now: refused, every copy kept
    kNotBack,     // the user's tree could not be put back as it was
    kCannotSave,  // no copy could be taken: nothing was run
};

// `copies` gives, for each place a copy may be (0 is the shared copy, where a new one goes):
//   size_t Count()        the number of places
//   std::vector<Interval> History()   the put-backs recorded so far
//   bool Record(i)        records that copy i was put back now
//   FoundCopy Inspect(i)  reads the copy there, if there is one
//   void Refuse(i)        says that it cannot be read now, why, and what to close
//   bool MoveAside(i)     moves a damaged copy aside, true once it is seen moved
//   bool PutBackLeftover(i)  puts a leftover copy back, true once the tree reads back equal
//                         to it, saying so
//   bool Adopt(i)         writes copy i to place 0 as the shared copy, with the time it was
//                         taken, true once it is there
//   bool PutBack(i)       the same for this run's copy at its end
//   bool Discard(i)       removes a later copy, true once it is seen gone, saying so
//   bool Remove(i)        removes this run's copy at its end, true once it is seen gone
//   void Lost()           says that the user's tree is in no sound copy
//   bool TakeCopy()       copies the tree to place 0
// Every step is checked before the next: a run ended between any two leaves the copies so
// that the next start makes the same choice, or has nothing left to choose.
template <class Copies>
Start DealWithCopies(Copies& copies) {
    const size_t count = copies.Count();
    std::vector<FoundCopy> found;
    for (size_t i = 0; i < count; ++i) found.push_back(copies.Inspect(i));
    const CopyPlan plan = PlanCopies(found, copies.History());
    if (plan.refuse) {
        for (size_t i = 0; i < count; ++i)
            if (found[i].state == CopyState::kUnreadable) copies.Refuse(i);
        return Start::kUnreadable;
    }
    for (size_t i : plan.moveAside)
        if (!copies.MoveAside(i)) return Start::kNotBack;
    // The later copies go first: whatever ends this run, the oldest is then the only one left.
    for (size_t i : plan.discard)
        if (!copies.Discard(i)) return Start::kNotBack;
    if (plan.putBack >= 0) {
        const size_t oldest = static_cast<size_t>(plan.putBack);
        if (!copies.PutBackLeftover(oldest)) return Start::kNotBack;
        // Where every program of this version sees it, with the time it was taken.
        if (oldest != 0 && (!copies.Adopt(oldest) || !copies.Remove(oldest))) return Start::kNotBack;
        return Start::kReady;
    }
    if (plan.userTreeLost) {
        copies.Lost();
        return Start::kNotBack;
    }
    return copies.TakeCopy() ? Start::kReady : Start::kCannotSave;
}

// The end of a run: this run's copy back, then removed.
template <class Copies>
bool PutBackAndRemove(Copies& copies) {
    return copies.PutBack(0) && copies.Record(0) && copies.Remove(0);
}
