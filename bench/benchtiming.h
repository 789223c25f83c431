#ifndef BENCHTIMING_H
#define BENCHTIMING_H

#include <QElapsedTimer>

#include <algorithm>

// The best of several runs, in milliseconds: the figure least disturbed by
// whatever else the machine is doing.
template<typename F>
double bestMs(int repetitions, F run)
{
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

#endif
