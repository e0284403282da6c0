// u_publish: writes the mirror tree of one update version from a release folder; keygen makes
// the signing key pair, verify checks a published tree as a client would.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CConsoleProgress.h"
#include "CPublishArgs.h"
#include "CPublishReport.h"
#include "CPublisher.h"
#include "CReleaseSigner.h"
#include "CTreeVerifier.h"

namespace {

// Also used when parsing failed, so it goes by whatever command the arguments hold by then.
// Publish leaves the switch for the plain name below, as would a value outside the three cases.
const char* Prefix(ToolCommand command) {
    switch (command) {
        case ToolCommand::Keygen:
            return "u_publish keygen";
        case ToolCommand::Verify:
            return "u_publish verify";
        case ToolCommand::Publish:
            break;
    }
    return "u_publish";
}

// Runs passphrase, publication and report in that order, with `ok` and `error` carrying the first
// failure through to the end. A passphrase that can't be read skips the publisher, yet the report
// code still runs, with `result` at its defaults, so --json prints an object then too.
int Publish(ToolArgs& args) {
    PublishOptions& options = args.publish;
    PublishResult result;
    std::string error;
    std::vector<std::string> warnings = args.warnings;  // for --json
    bool ok = CPublishArgs::ReadPassphrase(args.passphrase, options.sign_key_passphrase, error);
    if (ok) {
        CPublisher publisher;
        // Progress shares stdout with the report, so it is enabled only on a terminal and never
        // with --json, whose output must stay one object.
        CConsoleProgress progress(stdout, !args.json && isatty(STDOUT_FILENO) == 1);
        publisher.SetProgress(&progress);
        ok = publisher.Publish(options, result, error);
        // Printed whether or not Publish succeeded, unlike the command line's warnings below.
        for (const std::string& w : result.warnings) {
            fprintf(stderr, "u_publish: warning: %s\n", w.c_str());
            warnings.push_back(w);
        }
    }
    // `options` goes on to the report, so the passphrase is overwritten first, on failure too. The
    // string keeps its length: eight characters become eight NULs, not an empty string.
    options.sign_key_passphrase.assign(options.sign_key_passphrase.size(), '\0');
    // The command line's own warnings are about the publication made: only after one.
    if (ok)
        for (const std::string& w : args.warnings)
            fprintf(stderr, "u_publish: warning: %s\n", w.c_str());
    else
        fprintf(stderr, "u_publish: %s\n", error.c_str());
    // --json: stdout holds the one object alone; warnings and errors go to stderr as well.
    const std::string out = args.json ? CPublishReport::Json(options, result, ok, error, warnings)
                                      : ok ? CPublishReport::Text(options, result)
                                           : std::string();
    // Empty after a failure without --json, so stdout then gets nothing from here.
    fputs(out.c_str(), stdout);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ToolArgs args;
    std::string error;
    switch (CPublishArgs::Parse(argc, argv, args, error)) {
        case CPublishArgs::VERSION:
            fputs(CPublishArgs::VersionText().c_str(), stdout);
            return 0;
        case CPublishArgs::HELP:
            fputs(CPublishArgs::Usage(args.command).c_str(), stdout);
            return 0;
        case CPublishArgs::ERROR:
            fprintf(stderr, "%s: %s\n%s", Prefix(args.command), error.c_str(),
                    CPublishArgs::Usage(args.command).c_str());
            // Exit code 2 marks a bad command line; a failed publication gives 1.
            return 2;
        case CPublishArgs::OK:
            break;
    }
    switch (args.command) {
        case ToolCommand::Keygen: {
            std::string passphrase;
            if (!CPublishArgs::ReadPassphrase(args.passphrase, passphrase, error)) {
                fprintf(stderr, "u_publish keygen: %s\n", error.c_str());
                return 2;
            }
            // The exit code is held in `code` so the passphrase can be overwritten before
            // returning.
            const int code = CReleaseSigner::RunKeygen(args.out, passphrase);
            passphrase.assign(passphrase.size(), '\0');
            return code;
        }
        case ToolCommand::Verify:
            return CTreeVerifier::Run(args.out, args.name, args.public_key);
        case ToolCommand::Publish:
            break;
    }
    return Publish(args);
}
