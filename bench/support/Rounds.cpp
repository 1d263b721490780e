/*
 * Times contenders against each other and prints their figures. Contenders are added first, run
 * then appends one figure per contender and round, and the printing functions and median reduce
 * those lists through spreadOf. Figure r of a contender belongs to round r, which lets printRatio
 * pair them by index. Results are for use only after run has returned true for at least one round,
 * since spreadOf needs a non-empty list.
 */
#include "bench/support/Rounds.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

void Rounds::add(std::string name, Run run)
{
    contenders_.push_back({std::move(name), std::move(run), {}});
}

bool Rounds::run(int rounds)
{
    size_t count = contenders_.size();
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < count; ++i) {
            // With three contenders, round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0. The figure
            // still lands in the contender's own list.
            Contender& contender = contenders_[(size_t(round) + i) % count];
            double seconds = contender.run();
            // Figures already taken stay in the lists, which may then differ in length.
            if (seconds < 0) {
                fprintf(stderr, "a run of %s failed\n", contender.name.c_str());
                return false;
            }
            contender.seconds.push_back(seconds);
        }
    }
    return true;
}

void Rounds::print(double megabytes) const
{
    for (const Contender& contender : contenders_) {
        Spread s = spreadOf(contender.seconds);
        printf("  %-44s %9.4f %9.4f %9.4f s", contender.name.c_str(), s.min, s.median, s.max);
        if (megabytes > 0)
            printf("   %8.1f MB/s at the median", megabytes / s.median);
        printf("\n");
    }
}

void Rounds::printRatio(const std::string& a, const std::vector<std::string>& b, const std::string& note) const
{
    const Contender& numerator = find(a);
    std::vector<double> ratios;
    for (size_t round = 0; round < numerator.seconds.size(); ++round) {
        double sum = 0;
        for (const std::string& name : b)
            sum += find(name).seconds[round];
        ratios.push_back(numerator.seconds[round] / sum);
    }
    std::string denominator;
    for (const std::string& name : b)
        denominator += (denominator.empty() ? "" : " + ") + name;
    Spread s = spreadOf(ratios);
    printf("  ratio %s / %s: %.2f %.2f %.2f%s%s\n", a.c_str(), denominator.c_str(), s.min, s.median, s.max,
        note.empty() ? "" : " ", note.c_str());
}

double Rounds::median(const std::string& name) const
{
    return spreadOf(find(name).seconds).median;
}

// The first match wins when a name was added twice; an unknown name ends the program.
const Rounds::Contender& Rounds::find(const std::string& name) const
{
    for (const Contender& contender : contenders_)
        if (contender.name == name)
            return contender;
    fprintf(stderr, "no contender named %s\n", name.c_str());
    abort();
}

Spread spreadOf(std::vector<double> figures)
{
    // The list came by value, so the caller's figures keep their round order.
    std::sort(figures.begin(), figures.end());
    size_t n = figures.size();
    // Figures 1, 2, 4, 9 give (2 + 4) / 2 = 3; with three figures it is the one at index 1.
    double median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    return {figures.front(), median, figures.back()};
}

void printMachineLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (FILE* file = fopen("/proc/loadavg", "r")) {
        // A line that cannot be parsed shows as -1, a file that cannot be opened as 0.
        if (fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = -1;
        fclose(file);
    }
    printf("machine load %s: %.2f %.2f %.2f (1, 5, 15 min) on %ld processors\n", when, load[0], load[1], load[2],
        sysconf(_SC_NPROCESSORS_ONLN));
    fflush(stdout);
}
