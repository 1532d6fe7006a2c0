#pragma once
// The rise of the process's resident memory over a piece of work, at its
// peak: the bound that hostile-input tests check (a bound of memory, never of
// time). Linux reports it in /proc/self; elsewhere nothing is measured.

#include <cstddef>

namespace kelvor::test::game {

class PeakMemory {
public:
    // Gives freed memory back to the system and starts counting from the
    // resident memory now.
    PeakMemory();

    // Whether this system reports the peak and let it be reset at the start
    // (growth() is 0 otherwise).
    bool measured() const noexcept { return measured_; }
    // Bytes the resident memory rose above its start, at the highest point
    // since the start.
    size_t growth() const;

private:
    size_t start_ = 0;
    bool measured_ = false;
};

}  // namespace kelvor::test::game
