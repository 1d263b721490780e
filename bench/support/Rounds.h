#pragma once

#include <functional>
#include <string>
#include <vector>

// Contenders doing the same work, run in turn round after round (each round
// starting one contender later), so that a change in the machine's speed
// during the run hits all of them alike. Every figure is printed as min,
// median and max; a ratio is taken round by round, between runs that were
// made next to each other.
class Rounds {
public:
    // One run's seconds, or a negative number when the run failed.
    using Run = std::function<double()>;

    void add(std::string name, Run run);

    // Runs every contender rounds times; false (with the failed contender
    // named) when a run failed.
    bool run(int rounds);

    // Seconds of each contender, and megabytes / seconds when megabytes > 0.
    void print(double megabytes) const;

    // Per-round ratio of contender a's seconds to the sum of the seconds of
    // the contenders in b (one name for a plain ratio), min median max.
    void printRatio(const std::string& a, const std::vector<std::string>& b, const std::string& note = "") const;

    // The median seconds of a contender.
    double median(const std::string& name) const;

private:
    struct Contender {
        std::string name;
        Run run;
        std::vector<double> seconds;
    };
    const Contender& find(const std::string& name) const;

    std::vector<Contender> contenders_;
};

// Min, median and max of a list of figures (the list is not empty).
struct Spread {
    double min, median, max;
};
Spread spreadOf(std::vector<double> figures);

// Prints the load averages and the number of processors, with when.
void printMachineLoad(const char* when);
