// The command line of u_publish and its three commands, read with getopt_long: long options
// as "--opt value" or "--opt=value" (or any unambiguous abbreviation), "--help" for each
// command, "u_publish --version" alone for the program's version.
//
//   u_publish [publish] --release DIR --name NAME --version N --out ROOT ...
//   u_publish keygen --out DIR [--passphrase-env VAR | --passphrase-file FILE]
//   u_publish verify --out ROOT --name NAME --public-key B64
//
// Rules of the command line only (the library's callers set PublishOptions themselves): a
// publication needs --sign-key or an explicit --unsigned; a signed list expires after
// kDefaultExpiryDays unless --expires says otherwise (0: never).
// Not thread-safe: getopt_long keeps its state in globals. Errors are results.
#pragma once

#include <string>
#include <vector>

#include "CPublisher.h"

// The signature's life when --expires is not given: long enough for a monthly release
// rhythm with room to spare, short enough that a mirror serving an old list keeps clients
// from the releases after it for a bounded time only.
inline constexpr int32_t kDefaultExpiryDays = 45;

enum class ToolCommand { Publish, Keygen, Verify };

// Where the private key's passphrase comes from; both empty: the key is not protected.
struct PassphraseSource {
    std::string env;   // the name of an environment variable holding it
    std::string file;  // a file whose first line it is
    bool IsSet() const { return !env.empty() || !file.empty(); }
};

struct ToolArgs {
    ToolCommand command = ToolCommand::Publish;
    PublishOptions publish;
    std::string out;         // keygen, verify: --out
    std::string name;        // verify: --name
    std::string public_key;  // verify: --public-key
    PassphraseSource passphrase;
    bool json = false;         // publish: the summary as one JSON object on stdout
    bool unsigned_ok = false;  // publish: --unsigned
    // Warnings of the command line itself (no --mirror, --expires 0), printed before the run.
    std::vector<std::string> warnings;
};

class CPublishArgs {
public:
    enum Result { OK, HELP, VERSION, ERROR };

    // argv[0] is the program; argv[1] may name the command. HELP: the command's usage is
    // wanted (args.command says which); ERROR: error holds a one-line reason.
    static Result Parse(int argc, const char* const* argv, ToolArgs& args, std::string& error);
    static std::string Usage(ToolCommand command);
    static std::string VersionText();

    // The passphrase from its source: the variable's value, or the file's first line without
    // its line end. False with a reason (unset or empty variable, unreadable or empty file).
    static bool ReadPassphrase(const PassphraseSource& source, std::string& passphrase,
                               std::string& error);
};
