// u_publish: writes the mirror tree of one update version from a release folder.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "CConsoleProgress.h"
#include "CPublisher.h"
#include "CReleaseSigner.h"
#include "CTreeVerifier.h"
#include "UtcText.h"

namespace {

void PrintSummary(const PublishOptions& o, const PublishResult& r) {
    for (const TimeShift& s : r.shifted)
        printf(
            "u_publish: %s: its content differs from version %d's, but its size and time "
            "would look unchanged to clients (less than 60 s apart); published with the "
            "time %s (%+lld s) so that they fetch it\n",
            s.rel.c_str(), s.against, UtcText(s.to).c_str(), static_cast<long long>(s.to - s.from));
    const PublishSummary& m = r.summary;
    // A first publication has nothing to compare with: its one line above says it all.
    if (m.previous >= 0)
        printf(
            "u_publish: against version %d: %d new, %d changed, %d removed, %d unchanged; "
            "an up-to-date client fetches the list and %d %s, %llu bytes\n",
            m.previous, m.added, m.changed, m.removed, m.unchanged, m.fetch_count,
            m.fetch_count == 1 ? "archive" : "archives",
            static_cast<unsigned long long>(m.fetch_bytes));
    if (m.refetched)
        printf(
            "u_publish: %d unchanged files are fetched again: their times moved by 60 s or "
            "more\n",
            m.refetched);
    if (o.dry_run) printf("u_publish: dry run: nothing was written to %s\n", o.out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "keygen")
        return CReleaseSigner::RunKeygen(argc - 2, argv + 2);
    if (argc >= 2 && std::string(argv[1]) == "verify")
        return CTreeVerifier::Run(argc - 2, argv + 2);
    PublishOptions options;
    std::string error;
    switch (CPublisher::ParseArgs(argc, argv, options, error)) {
        case CPublisher::PARSE_HELP:
            fputs(CPublisher::Usage().c_str(), stdout);
            return 0;
        case CPublisher::PARSE_ERROR:
            fprintf(stderr, "u_publish: %s\n%s", error.c_str(), CPublisher::Usage().c_str());
            return 2;
        case CPublisher::PARSE_OK:
            break;
    }
    CPublisher publisher;
    CConsoleProgress progress(stdout, isatty(STDOUT_FILENO) == 1);
    publisher.SetProgress(&progress);
    PublishResult result;
    const bool ok = publisher.Publish(options, result, error);
    for (const std::string& w : result.warnings)
        fprintf(stderr, "u_publish: warning: %s\n", w.c_str());
    if (!ok) {
        fprintf(stderr, "u_publish: %s\n", error.c_str());
        return 1;
    }
    printf(
        "u_publish: %s version %d: %d items, %llu bytes, %llu archive bytes, "
        "%d links published as copies\n",
        options.name.c_str(), options.version, result.items,
        static_cast<unsigned long long>(result.bytes),
        static_cast<unsigned long long>(result.archive_bytes), result.links);
    if (!result.key_id.empty())
        printf("u_publish: the list is signed by key id %s, %s\n", result.key_id.c_str(),
               result.expiry ? ("expiring at Unix time " + std::to_string(result.expiry)).c_str()
                             : "without expiry");
    PrintSummary(options, result);
    return 0;
}
