#ifndef BENCHTIMING_H
#define BENCHTIMING_H

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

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

// Two pieces of work timed in alternation, so that both see the same load.
// Each round gives one time of each and their ratio; the figures are the
// medians over the rounds, with the lowest and highest ratio as the spread.
struct SideBySide
{
    double firstMs = 0;
    double secondMs = 0;
    double ratio = 0; // second / first, median over the rounds
    double lowestRatio = 0;
    double highestRatio = 0;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template<typename F, typename G>
SideBySide sideBySide(int rounds, F first, G second)
{
    std::vector<double> firstTimes, secondTimes, ratios;
    for (int r = 0; r < std::max(1, rounds); ++r) {
        QElapsedTimer timer;
        timer.start();
        first();
        const double a = timer.nsecsElapsed() / 1e6;
        timer.start();
        second();
        const double b = timer.nsecsElapsed() / 1e6;
        firstTimes.push_back(a);
        secondTimes.push_back(b);
        ratios.push_back(b / std::max(a, 1e-6));
    }
    SideBySide result;
    result.firstMs = median(firstTimes);
    result.secondMs = median(secondTimes);
    result.ratio = median(ratios);
    result.lowestRatio = *std::min_element(ratios.begin(), ratios.end());
    result.highestRatio = *std::max_element(ratios.begin(), ratios.end());
    return result;
}

#endif
