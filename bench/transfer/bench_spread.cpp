// Load spreading at scale, by simulation: 100,000 clients each measure four mirrors and fetch
// over two connections from the mirrors they pick. Each mirror has an upload capacity shared
// evenly by the connections it carries. Compares today's rule (the two fastest measured) with
// a tie-break (the two picks drawn at random among the mirrors measured within 20 % of the
// best, the fastest ones otherwise): connections per mirror, the share of clients whose
// expected rate drops under the tie-break, and the median rate.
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

Picks Fastest(const Client& c) {
    std::array<int, kMirrors> order = {0, 1, 2, 3};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return c.speed[a] > c.speed[b]; });
    return {order[0], order[1]};
}

// Random among those within 20 % of the best; the fastest fill up when fewer than two are.
Picks Spread(const Client& c, std::mt19937_64& rng) {
    const double best = *std::max_element(c.speed.begin(), c.speed.end());
    std::vector<int> near;
    for (int m = 0; m < kMirrors; ++m)
        if (c.speed[m] >= 0.8 * best) near.push_back(m);
    if (near.size() < 2) return Fastest(c);
    std::shuffle(near.begin(), near.end(), rng);
    return {near[0], near[1]};
}

// Each client's expected rate: per connection the smaller of its measured speed and its
// mirror's capacity share, both connections together at most the client's line.
std::vector<double> Rates(const std::vector<Client>& clients, const std::vector<Picks>& picks,
                          std::array<long, kMirrors>& load) {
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
    std::vector<Picks> today(n), spread(n);
    for (size_t i = 0; i < n; ++i) {
        today[i] = Fastest(clients[i]);
        spread[i] = Spread(clients[i], rng);
    }
    std::array<long, kMirrors> loadToday{}, loadSpread{};
    const std::vector<double> a = Rates(clients, today, loadToday);
    const std::vector<double> b = Rates(clients, spread, loadSpread);
    size_t slower = 0;
    for (size_t i = 0; i < n; ++i) slower += b[i] < a[i] * 0.999;
    printf("%zu clients, 4 mirrors (capacity MB/s: %.0f %.0f %.0f %.0f)\n", n, kCapacity[0],
           kCapacity[1], kCapacity[2], kCapacity[3]);
    for (int m = 0; m < kMirrors; ++m)
        printf(
            "  mirror %d: connections today %6ld (%.2f MB/s each), tie-break %6ld (%.2f MB/s "
            "each)\n",
            m, loadToday[size_t(m)],
            kCapacity[size_t(m)] / double(std::max(1L, loadToday[size_t(m)])),
            loadSpread[size_t(m)],
            kCapacity[size_t(m)] / double(std::max(1L, loadSpread[size_t(m)])));
    printf("median client rate: today %.2f MB/s, tie-break %.2f MB/s (ratio %.3f)\n", Median(a),
           Median(b), Median(b) / Median(a));
    printf("clients slower under the tie-break: %zu of %zu (%.2f %%)\n", slower, n,
           100.0 * double(slower) / double(n));
    return 0;
}
