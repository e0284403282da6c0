// u_publish: writes the mirror tree of one update version from a release folder.
#include <cstdio>
#include <string>

#include "CPublisher.h"
#include "CReleaseSigner.h"
#include "CTreeVerifier.h"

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
    PublishResult result;
    if (!publisher.Publish(options, result, error)) {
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
    return 0;
}
