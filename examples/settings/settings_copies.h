// Which leftover copy of the user's settings goes back. The kit's runner and the demo keep one
// copy for both, %LOCALAPPDATA%\Torneval\saved-settings.dat, taken only when no copy is left
// and removed only once the tree reads back equal to it. Earlier versions kept one copy per
// program (the kit's and the demo's there, an older kit's beside its check.exe), each put back
// only by its own program; any of them may still be on disk, and each start deals with all of
// them before it copies anything.
//
// A program that was ended left the tree as its tests had it, so a copy taken after it holds
// a test's state: only the oldest copy holds the user's tree. It is put back and kept as this
// run's copy; the later ones are then removed. A copy is written once, so its file's time says
// when it was taken.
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

struct CopyPlan {
    bool refuse = false;            // a copy cannot be read now: nothing is touched
    int putBack = -1;               // the oldest copy, when it is sound
    bool userTreeLost = false;      // the oldest copy is damaged: nothing holds the user's tree
    std::vector<size_t> moveAside;  // damaged copies, kept aside for a look
    std::vector<size_t> discard;    // later sound copies: tests' states, removed
};

inline CopyPlan PlanCopies(const std::vector<FoundCopy>& found) {
    CopyPlan plan;
    size_t oldest = found.size();
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].state == CopyState::kAbsent) continue;
        if (found[i].state == CopyState::kUnreadable) plan.refuse = true;
        if (oldest == found.size() || found[i].written < found[oldest].written) oldest = i;
    }
    if (plan.refuse || oldest == found.size()) return plan;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].state == CopyState::kAbsent) continue;
        if (found[i].state == CopyState::kDamaged)
            plan.moveAside.push_back(i);
        else if (i != oldest)
            plan.discard.push_back(i);
    }
    if (found[oldest].state == CopyState::kSound)
        plan.putBack = static_cast<int>(oldest);
    else
        plan.userTreeLost = true;
    return plan;
}

enum class Start {
    kReady,       // this run's copy is `kept`; the tree is the user's
    kUnreadable,  // a copy cannot be read now: refused, every copy kept
    kNotBack,     // the user's tree could not be put back as it was
    kCannotSave,  // no copy could be taken: nothing was run
};

// `copies` gives, for each place a copy may be (0 is the shared copy, where a new one goes):
//   size_t Count()        the number of places
//   FoundCopy Inspect(i)  reads the copy there, if there is one
//   void Refuse(i)        says that it cannot be read now, why, and what to close
//   bool MoveAside(i)     moves a damaged copy aside, true once it is seen moved
//   bool PutBackLeftover(i)  puts a leftover copy back, true once the tree reads back equal
//                         to it, saying so
//   bool PutBack(i)       the same for this run's copy at its end
//   bool Discard(i)       removes a later copy, true once it is seen gone, saying so
//   bool Remove(i)        removes this run's copy at its end, true once it is seen gone
//   void Lost()           says that the user's tree is in no sound copy
//   bool TakeCopy()       copies the tree to place 0
// Every step is checked before the next: a run ended between any two leaves the copies so
// that the next start makes the same choice, or has nothing left to choose.
template <class Copies>
Start DealWithCopies(Copies& copies, size_t* kept) {
    *kept = 0;
    const size_t count = copies.Count();
    std::vector<FoundCopy> found;
    for (size_t i = 0; i < count; ++i) found.push_back(copies.Inspect(i));
    const CopyPlan plan = PlanCopies(found);
    if (plan.refuse) {
        for (size_t i = 0; i < count; ++i)
            if (found[i].state == CopyState::kUnreadable) copies.Refuse(i);
        return Start::kUnreadable;
    }
    for (size_t i : plan.moveAside)
        if (!copies.MoveAside(i)) return Start::kNotBack;
    if (plan.putBack >= 0 && !copies.PutBackLeftover(static_cast<size_t>(plan.putBack)))
        return Start::kNotBack;
    for (size_t i : plan.discard)  // only once the oldest is back
        if (!copies.Discard(i)) return Start::kNotBack;
    if (plan.userTreeLost) {
        copies.Lost();
        return Start::kNotBack;
    }
    if (plan.putBack >= 0) {
        *kept = static_cast<size_t>(plan.putBack);
        return Start::kReady;
    }
    return copies.TakeCopy() ? Start::kReady : Start::kCannotSave;
}

// The end of a run: the kept copy back, then removed.
template <class Copies>
bool PutBackAndRemove(Copies& copies, size_t kept) {
    return copies.PutBack(kept) && copies.Remove(kept);
}
