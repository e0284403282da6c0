/*
 * Turns the words of a command line into a ToolArgs in three stages. Parse picks the command and
 * its option table and runs getopt_long over a writable copy of the words; Take stores one option
 * at a time, checking its range where it has one; CheckCommand then applies the rules that need
 * the whole set, such as signing against --unsigned. The first error ends the run, so one message
 * is reported at a time. Usage and ReadPassphrase stand apart from the scan: the passphrase is
 * fetched only when a caller asks for it, from the source that Parse recorded.
 */
#include "CPublishArgs.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CPublishedTree.h"
#include "CReleaseSigner.h"
#include "wire/U_HEADER.h"

#ifndef UPUBLISH_VERSION
// The fallback when the build defines no version. Any replacement must be a string literal too,
// because VersionText joins it to its neighbours by literal concatenation.
#define UPUBLISH_VERSION "0"
#endif

namespace {

// Counted in bytes, not characters, and inclusive: 1024 bytes pass, 1025 are refused.
constexpr size_t kMaxPassphrase = 1024;

// The values start above any character code, so they cannot collide with the 'h', ':' and '?' that
// getopt_long also returns. OPT_RELEASE must stay the lowest: Parse compares optopt with it to
// tell a long option from a plain character.
enum Opt : int {
    OPT_RELEASE = 1000,
    OPT_NAME,
    OPT_VERSION,
    OPT_OUT,
    OPT_MIRROR,
    OPT_SIGN_KEY,
    OPT_EXPIRES,
    OPT_FORCE,
    OPT_DRY_RUN,
    OPT_UNSIGNED,
    OPT_CHUNK_ABOVE,
    OPT_JSON,
    OPT_PASS_ENV,
    OPT_PASS_FILE,
    OPT_PUBLIC_KEY,
    OPT_HELP,
};

// With a null flag pointer, getopt_long returns the last column as its result. The all-null row
// ends the table both for getopt_long and for OptionName. A new option also needs a case in Take
// and a line in Usage, and it can make an abbreviation ambiguous: --ex means --expires only while
// no other name here starts that way.
const option kPublishOptions[] = {
    {"release", required_argument, nullptr, OPT_RELEASE},
    {"name", required_argument, nullptr, OPT_NAME},
    {"version", required_argument, nullptr, OPT_VERSION},
    {"out", required_argument, nullptr, OPT_OUT},
    {"mirror", required_argument, nullptr, OPT_MIRROR},
    {"sign-key", required_argument, nullptr, OPT_SIGN_KEY},
    {"expires", required_argument, nullptr, OPT_EXPIRES},
    {"passphrase-env", required_argument, nullptr, OPT_PASS_ENV},
    {"passphrase-file", required_argument, nullptr, OPT_PASS_FILE},
    {"unsigned", no_argument, nullptr, OPT_UNSIGNED},
    {"chunk-above", required_argument, nullptr, OPT_CHUNK_ABOVE},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"dry-run", no_argument, nullptr, OPT_DRY_RUN},
    {"json", no_argument, nullptr, OPT_JSON},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// Each command has its own table, so an option of another command, such as --release here, is
// reported as unknown instead of being silently accepted.
const option kKeygenOptions[] = {
    {"out", required_argument, nullptr, OPT_OUT},
    {"passphrase-env", required_argument, nullptr, OPT_PASS_ENV},
    {"passphrase-file", required_argument, nullptr, OPT_PASS_FILE},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

const option kVerifyOptions[] = {
    {"out", required_argument, nullptr, OPT_OUT},
    {"name", required_argument, nullptr, OPT_NAME},
    {"public-key", required_argument, nullptr, OPT_PUBLIC_KEY},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// Maps an option's value back to its spelling for the error messages, since getopt_long leaves
// only the number in optopt.
const char* OptionName(const option* table, int val) {
    for (const option* o = table; o->name; ++o)
        if (o->val == val) return o->name;
    return "?";
}

// Takes one option's value into args; false with error for a value out of its range.
bool Take(int opt, const std::string& value, ToolArgs& a, bool& expires_given,
          std::string& error) {
    PublishOptions& p = a.publish;
    switch (opt) {
        case OPT_RELEASE:
            p.release = value;
            return true;
        // Take is not told which command is running, so the values shared between commands go both
        // into the publish options and into the field that keygen or verify reads. A repeated
        // option replaces the earlier value.
        case OPT_NAME:
            p.name = a.name = value;
            return true;
        case OPT_OUT:
            p.out = a.out = value;
            return true;
        case OPT_VERSION:
            if (CPublishedTree::ParseVersion(value, p.version)) return true;
            error = "--version must be a whole number from 0 to 2147483647: " + value;
            return false;
        case OPT_MIRROR:
            // Mirrors add up instead of replacing each other, and their order is kept. The check
            // comes before the push, so the list never grows past U_MIRROR_COUNT. The message
            // spells the limit as a word and has to be edited along with the constant.
            if (p.mirrors.size() >= U_MIRROR_COUNT) {
                error = "at most four --mirror may be given";
                return false;
            }
            p.mirrors.push_back(value);
            return true;
        case OPT_SIGN_KEY:
            p.sign_key = value;
            return true;
        case OPT_EXPIRES:
            // Records that the option was present, because its value cannot show that: an explicit
            // 0 means no expiry, while a missing option gets the default in CheckCommand.
            expires_given = true;
            // ParseVersion serves here as a plain parser for whole numbers from 0 to 2147483647;
            // the tighter limit in days is tested afterwards.
            if (CPublishedTree::ParseVersion(value, p.expires_days) &&
                p.expires_days <= kMaxExpiryDays)
                return true;
            error = "--expires must be a number of days from 0 (no expiry) to " +
                    std::to_string(kMaxExpiryDays) + ": " + value;
            return false;
        case OPT_PASS_ENV:
            a.passphrase.env = value;
            return true;
        case OPT_PASS_FILE:
            a.passphrase.file = value;
            return true;
        case OPT_PUBLIC_KEY:
            a.public_key = value;
            return true;
        case OPT_UNSIGNED:
            a.unsigned_ok = true;
            return true;
        case OPT_CHUNK_ABOVE: {
            char* end = nullptr;
            // strtoull sets errno on overflow but does not reset it on success, so an old value
            // would otherwise look like a failure.
            errno = 0;
            const unsigned long long bytes = strtoull(value.c_str(), &end, 10);
            // Each test catches what the others miss. An empty value leaves end on the terminator,
            // as a good number does; strtoull accepts a minus sign and would wrap -1 to
            // 18446744073709551615; "12k" stops with end on the k; a number too large for the type
            // shows only in errno.
            if (value.empty() || value[0] == '-' || *end != 0 || errno != 0) {
                error = "--chunk-above must be a number of bytes (0: never): " + value;
                return false;
            }
            p.chunk_above = bytes;
            return true;
        }
        case OPT_FORCE:
            p.force = true;
            return true;
        case OPT_DRY_RUN:
            p.dry_run = true;
            return true;
        case OPT_JSON:
            a.json = true;
            return true;
        // Parse handles help and the error codes before it calls Take, so they do not arrive here.
        default:
            return true;
    }
}

// The rules between the options of one command, once all are read.
bool CheckCommand(ToolArgs& a, bool seen_release, bool seen_version, bool expires_given,
                  std::string& error) {
    // Tested before the commands part ways, so it holds for publish and keygen alike; verify has
    // no passphrase options in its table.
    if (a.passphrase.env.size() && a.passphrase.file.size()) {
        error = "give --passphrase-env or --passphrase-file, not both";
        return false;
    }
    if (a.command == ToolCommand::Keygen) {
        if (a.out.empty()) error = "--out DIR is required";
        // Using the message as the result relies on error being empty on entry, which Parse
        // ensures by clearing it first.
        return error.empty();
    }
    if (a.command == ToolCommand::Verify) {
        if (a.out.empty() || a.name.empty() || a.public_key.empty())
            error = "--out, --name and --public-key are required";
        return error.empty();
    }
    PublishOptions& p = a.publish;
    // The version needs its own flag because 0 is a valid version, so the number alone could not
    // tell whether the option was given.
    if (!seen_release || p.name.empty() || !seen_version || p.out.empty()) {
        error = "--release, --name, --version and --out are required";
        return false;
    }
    // Options that make sense only with a key are tested before the missing key itself. So
    // --expires 30 without --sign-key is refused with the message about --expires, even when
    // --unsigned is there as well.
    if (p.sign_key.empty()) {
        if (expires_given) {
            error = "--expires needs --sign-key";
            return false;
        }
        if (a.passphrase.IsSet()) {
            error = "--passphrase-env and --passphrase-file need --sign-key";
            return false;
        }
        if (!a.unsigned_ok) {
            error =
                "no --sign-key: an unsigned list lets whoever controls a mirror change what "
                "clients install and run; sign it (u_publish keygen, then --sign-key) or give "
                "--unsigned to publish it unsigned all the same";
            return false;
        }
    } else if (a.unsigned_ok) {
        error = "--unsigned and --sign-key exclude each other";
        return false;
    }
    // The default is filled in only for a signed list; an unsigned one keeps the value
    // PublishOptions started with.
    if (!p.sign_key.empty() && !expires_given) p.expires_days = kDefaultExpiryDays;
    // Warnings do not fail the command: they collect in args, and the function still returns true.
    if (!p.sign_key.empty() && expires_given && p.expires_days == 0)
        a.warnings.push_back(
            "--expires 0: the list never expires, so a mirror may serve it in place of every "
            "later one for ever; re-sign with an expiry instead (see the guide)");
    if (p.mirrors.empty())
        a.warnings.push_back(
            "no --mirror: the list names no mirror, so clients of this version look for the "
            "next one only at update_url and update_url_2 of their u_client.ini");
    return true;
}

}  // namespace

CPublishArgs::Result CPublishArgs::Parse(int argc, const char* const* argv, ToolArgs& args,
                                         std::string& error) {
    // Both outputs are reset first, so nothing from an earlier call survives and CheckCommand may
    // read an empty error as success.
    args = {};
    error.clear();
    // Has to come before the option scan, where --version is the release number and would be
    // reported as lacking its value. With any further word, as in "--version 7", it is left to the
    // scan.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return VERSION;
    // Index of the first word after the optional command name. It stays 1 when no command is
    // named, which means publish.
    int first = 1;
    const option* table = kPublishOptions;
    if (argc > 1 && std::strcmp(argv[1], "keygen") == 0) {
        args.command = ToolCommand::Keygen, table = kKeygenOptions, first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "verify") == 0) {
        args.command = ToolCommand::Verify, table = kVerifyOptions, first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "publish") == 0) {
        first = 2;
    }
    // getopt_long wants writable strings and a program name before the options.
    std::vector<std::string> copies(argv + first, argv + argc);
    // The pointers lead into the strings of copies, which must therefore stay unchanged until the
    // scan is over. For "u_publish keygen --out d", first is 2, copies holds "--out" and "d", av
    // holds the name, those two and a null pointer, and ac is 3.
    std::vector<char*> av{const_cast<char*>("u_publish")};
    for (std::string& c : copies) av.push_back(c.data());
    av.push_back(nullptr);
    const int ac = int(av.size()) - 1;

    bool seen_release = false, seen_version = false, expires_given = false;
    optind = 0;  // a fresh scan (glibc)
    opterr = 0;  // the messages below instead of getopt's own
    // "+": stop at the first word that is not an option; ":": report a missing value apart.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the tool parses once, on its main thread.
    for (int opt; (opt = getopt_long(ac, av.data(), "+:h", table, nullptr)) != -1;) {
        // Help ends the scan where it stands: missing options are not complained about, but a
        // faulty option before it is reported first.
        if (opt == 'h' || opt == OPT_HELP) return HELP;
        if (opt == ':') {
            error = std::string("--") + OptionName(table, optopt) + " needs a value";
            return ERROR;
        }
        // For "--force=1" getopt_long leaves the option's own value in optopt, which is at least
        // OPT_RELEASE; for an unknown or ambiguous name it does not. After a long option optind
        // has already moved on, so the faulty word is the one before it.
        if (opt == '?') {
            const std::string word = av[optind - 1] ? av[optind - 1] : "";
            error = optopt >= OPT_RELEASE
                        ? std::string("--") + OptionName(table, optopt) + " takes no value: " + word
                        : "unknown argument (or an abbreviation of more than one option): " +
                              word;
            return ERROR;
        }
        seen_release |= opt == OPT_RELEASE;
        seen_version |= opt == OPT_VERSION;
        // optarg is null for options without a value. Take receives a std::string copy, so nothing
        // in args points into the local word list.
        if (!Take(opt, optarg ? optarg : "", args, expires_given, error)) return ERROR;
    }
    // Words left over after the scan are refused instead of ignored: in "--force extra" the scan
    // stops at "extra" and optind points to it.
    if (optind < ac) {
        error = std::string("unexpected argument: ") + av[optind];
        return ERROR;
    }
    return CheckCommand(args, seen_release, seen_version, expires_given, error) ? OK : ERROR;
}

std::string CPublishArgs::VersionText() { return "u_publish " UPUBLISH_VERSION "\n"; }

// True with an empty passphrase means that no source was named. Every failure of a named source
// must therefore return false, or a protected key would be mistaken for an unprotected one.
bool CPublishArgs::ReadPassphrase(const PassphraseSource& source, std::string& passphrase,
                                  std::string& error) {
    passphrase.clear();
    if (!source.env.empty()) {
        const char* value = getenv(source.env.c_str());
        // A variable that is set but empty counts as missing, so a mistake in the environment does
        // not pass as "no passphrase".
        if (!value || !*value) {
            error = "the passphrase variable " + source.env + " is not set or empty";
            return false;
        }
        passphrase = value;
    } else if (!source.file.empty()) {
        std::ifstream in(source.file, std::ios::binary);
        if (!in) {
            error = "cannot read the passphrase file " + source.file;
            return false;
        }
        std::getline(in, passphrase);
        // getline removes the line feed only, and the file is opened in binary mode, so a line
        // ending in CR LF still carries its CR: "abc\r" becomes "abc". Other white space is kept
        // as part of the passphrase.
        if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
        // Also reached for a file with no content at all, since getline then leaves the string
        // empty.
        if (passphrase.empty()) {
            error = "the passphrase file " + source.file + " has an empty first line";
            return false;
        }
    }
    if (passphrase.size() > kMaxPassphrase) {
        // The caller gets no partial or overlong passphrase along with the error.
        passphrase.clear();
        error = "the passphrase is longer than " + std::to_string(kMaxPassphrase) + " bytes";
        return false;
    }
    return true;
}

// The texts are kept by hand beside the option tables and must be changed with them. Only the
// default expiry and the chunk threshold come from their constants; the latter is shifted right by
// 20 bits to turn bytes into MiB, so 1048576 would print as 1. Publish is the fall-through case.
std::string CPublishArgs::Usage(ToolCommand command) {
    if (command == ToolCommand::Keygen)
        return "usage: u_publish keygen --out DIR [--passphrase-env VAR | --passphrase-file FILE]\n"
               "\n"
               "Makes a signing key pair: DIR/u_sign.key (private, mode 0600; keep it off the\n"
               "mirror) and DIR/u_sign.pub (the line for public_key in u_client.ini). An\n"
               "existing key is never overwritten.\n"
               "\n"
               "  --out DIR              folder for the pair (created if missing)\n"
               "  --passphrase-env VAR   encrypt the private key with the passphrase in the\n"
               "                         environment variable VAR\n"
               "  --passphrase-file FILE the same with the first line of FILE\n"
               "  --help                 show this text\n";
    if (command == ToolCommand::Verify)
        return "usage: u_publish verify --out ROOT --name NAME --public-key B64\n"
               "\n"
               "Checks the published tree ROOT/NAME as a client with that public key takes it:\n"
               "the version file, the list's archive and signature, and every file's archive\n"
               "and content against the list's SHA-256. Exit status 0: sound; 1: faults found\n"
               "(one line each); 2: bad arguments.\n"
               "\n"
               "  --out ROOT        the mirror root that publishing wrote\n"
               "  --name NAME       the update's name\n"
               "  --public-key B64  the line of u_sign.pub\n"
               "  --help            show this text\n";
    return "usage: u_publish --release DIR --name NAME --version N --out ROOT [--mirror URL]...\n"
           "                 (--sign-key FILE [--expires DAYS] | --unsigned) [--force]\n"
           "                 [--chunk-above BYTES] [--dry-run] [--json]\n"
           "       u_publish keygen --out DIR        (u_publish keygen --help)\n"
           "       u_publish verify --out ROOT --name NAME --public-key B64\n"
           "       u_publish --version\n"
           "\n"
           "Writes the mirror tree of one update version from a release folder:\n"
           "  ROOT/NAME/u_ver.dat, ROOT/NAME/N/u_dat.dat_N and one zip per released file.\n"
           "Options take their value as \"--opt VALUE\" or \"--opt=VALUE\".\n"
           "\n"
           "  --release DIR   folder whose files (recursively) make up the installation\n"
           "  --name NAME     update name, the folder under each mirror URL\n"
           "  --version N     version number of this release (0 to 2147483647)\n"
           "  --out ROOT      mirror root to write into (created if missing)\n"
           "  --mirror URL    http:// or https:// URL of a mirror root; at most four, in order.\n"
           "                  Clients look for the next version at the mirrors of the list\n"
           "                  they have: a new --mirror reaches them one release later\n"
           "  --sign-key FILE sign the item list with this private key (from keygen)\n"
           "  --passphrase-env VAR, --passphrase-file FILE\n"
           "                  the passphrase of a protected key (see keygen --help)\n"
           "  --expires DAYS  clients refuse the signed list DAYS days from now; default " +
           std::to_string(kDefaultExpiryDays) +
           ",\n"
           "                  0: never (a mirror could then hold clients on an old list)\n"
           "  --unsigned      publish without signing (clients cannot tell a changed list)\n"
           "  --chunk-above BYTES  files of at least BYTES are published in chunks, so\n"
           "                  clients with an earlier version fetch only what changed;\n"
           "                  default " + std::to_string(kChunkAbove >> 20) + " MiB, 0: never\n"
           "  --force         write a version that ROOT/NAME already holds again\n"
           "  --dry-run       check and compare, print the summary, write nothing\n"
           "  --json          print the summary as one JSON object instead of text lines\n"
           "  --help          show this text\n"
           "\n"
           "A version below the newest in ROOT/NAME is refused. A file whose content changed\n"
           "but whose size and time (within 60 s) match an earlier record, which clients would\n"
           "keep, is published with a later time, and the output says so. The summary counts\n"
           "the files new, changed and removed against the version clients have now, and what\n"
           "an up-to-date client fetches.\n"
           "\n"
           "Every record carries the SHA-256 of its file and of its archive. keygen writes\n"
           "DIR/u_sign.key (private, keep it off the mirror) and DIR/u_sign.pub (the line for\n"
           "public_key in u_client.ini); verify checks a published tree against that key.\n"
           "\n"
           "A link to a file or folder inside the release is published as copies under the\n"
           "link's own path. A link leading out of the release, a dangling or looping link and\n"
           "a special file (FIFO, socket, device) are refused: copy such a file in instead.\n";
}
