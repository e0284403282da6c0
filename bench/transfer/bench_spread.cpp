// Load spreading at scale, by simulation: 100,000 clients arrive one after another, each
// measures four mirrors and fetches over two connections from the two it picks. Each mirror
// has an upload capacity shared evenly by the connections it carries. Three rules:
//  - today's: the two of the shortest version-file time, which does not see load (the
//    fastest two by path, as if each mirror were idle);
//  - throughput: the two best by a throughput probe, which sees the load already on each
//    mirror (the client's own connection included);
//  - throughput + tie-break: the two picks drawn at random among the mirrors probed within
//    20 % of the best, the best ones otherwise.
// Each client's rate is then taken with every client connected. Prints connections per
// mirror, the median rate and the share of clients slower than under today's rule (and,
// for the tie-break, than under the throughput rule).
// Usage: bench_spread [--clients N] [--seed S]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMirrors = 4;
// Mirrors of about equal reach (most users see them within a few per cent), the fastest a
// little ahead on most paths: the case that floods it under the fastest-first rule.
constexpr std::array<double, kMirrors> kPathMean = {32.0, 30.0, 29.0, 20.0};      // MB/s
constexpr std::array<double, kMirrors> kCapacity = {60000, 60000, 60000, 40000};  // MB/s

struct Client {
    double link;                         // MB/s of the client's own line
    std::array<double, kMirrors> speed;  // measured per connection
};

using Picks = std::array<int, 2>;
using Speeds = std::array<double, kMirrors>;
using Load = std::array<long, kMirrors>;

Picks Best(const Speeds& speed) {
    std::array<int, kMirrors> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return speed[size_t(a)] > speed[size_t(b)]; });
    return {order[0], order[1]};
}

// Random among those within 20 % of the best; the best fill up when fewer than two are.
Picks Spread(const Speeds& speed, std::mt19937_64& rng) {
    const double best = *std::max_element(speed.begin(), speed.end());
    std::vector<int> near;
    for (int m = 0; m < kMirrors; ++m)
        if (speed[size_t(m)] >= 0.8 * best) near.push_back(m);
    if (near.size() < 2) return Best(speed);
    std::shuffle(near.begin(), near.end(), rng);
    return {near[0], near[1]};
}

// What a probe of each mirror shows the client now: its path, or its share of the mirror
// with one more connection, whichever is less.
Speeds Probed(const Client& c, const Load& load) {
    Speeds s;
    for (size_t m = 0; m < kMirrors; ++m)
        s[m] = std::min(c.speed[m], kCapacity[m] / double(load[m] + 1));
    return s;
}

enum class Rule { Today, Throughput, TieBreak };

// The clients' picks in their order of arrival.
std::vector<Picks> Pick(const std::vector<Client>& clients, Rule rule, std::mt19937_64& rng) {
    std::vector<Picks> picks(clients.size());
    Load load{};
    for (size_t i = 0; i < clients.size(); ++i) {
        const Client& c = clients[i];
        picks[i] = rule == Rule::Today        ? Best(c.speed)
                   : rule == Rule::Throughput ? Best(Probed(c, load))
                                              : Spread(Probed(c, load), rng);
        ++load[size_t(picks[i][0])];
        ++load[size_t(picks[i][1])];
    }
    return picks;
}

// Each client's expected rate: per connection the smaller of its measured speed and its
// mirror's capacity share, both connections together at most the client's line.
std::vector<double> Rates(const std::vector<Client>& clients, const std::vector<Picks>& picks,
                          Load& load) {
    load.fill(0);
    for (const Picks& p : picks) {
        ++load[size_t(p[0])];
        ++load[size_t(p[1])];
    }
    std::vector<double> rates(clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
        double r = 0;
        for (int m : picks[i])
            r += std::min(clients[i].speed[size_t(m)],
                          kCapacity[size_t(m)] / double(load[size_t(m)]));
        rates[i] = std::min(r, clients[i].link);
    }
    return rates;
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = 100000;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--clients") n = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::mt19937_64 rng(seed);
    std::lognormal_distribution<double> line(std::log(40.0), 0.6);
    std::normal_distribution<double> jitter(1.0, 0.08);
    std::vector<Client> clients(n);
    for (Client& c : clients) {
        c.link = line(rng);
        for (int m = 0; m < kMirrors; ++m)
            c.speed[size_t(m)] =
                std::min(c.link / 2, kPathMean[size_t(m)] * std::max(0.2, jitter(rng)));
    }
    const char* names[] = {"today (version-file time)", "throughput", "throughput + tie-break"};
    std::vector<double> rates[3];
    Load loads[3];
    for (int r = 0; r < 3; ++r) {
        std::mt19937_64 pickRng(seed + 100);
        rates[r] = Rates(clients, Pick(clients, Rule(r), pickRng), loads[r]);
    }
    const auto slowerShare = [&](const std::vector<double>& a, const std::vector<double>& b) {
        size_t slower = 0;
        for (size_t i = 0; i < n; ++i) slower += a[i] < b[i] * 0.999;
        return 100.0 * double(slower) / double(n);
    };
    printf(
        "%zu clients arriving one after another, 4 mirrors (capacity MB/s: %.0f %.0f %.0f %.0f)\n",
        n, kCapacity[0], kCapacity[1], kCapacity[2], kCapacity[3]);
    for (int r = 0; r < 3; ++r) {
        printf("%s:\n  connections per mirror:", names[r]);
        for (size_t m = 0; m < kMirrors; ++m)
            printf(" %6ld (%.2f MB/s each)", loads[r][m],
                   kCapacity[m] / double(std::max(1L, loads[r][m])));
        printf("\n  median client rate %.2f MB/s (%.3f of today's)", Median(rates[r]),
               Median(rates[r]) / Median(rates[0]));
        if (r > 0) printf("; slower than today: %.2f %%", slowerShare(rates[r], rates[0]));
        if (r == 2) printf("; slower than throughput: %.2f %%", slowerShare(rates[2], rates[1]));
        printf("\n");
    }
    return 0;
}
