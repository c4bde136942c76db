// The installer's command line: options into settings, and everything resolved that does not depend
// on an operand.
#include "install/command_line.h"

#include "install/account_db.h"
#include "install/digest.h"
#include "install/file_job.h"
#include "install/metalog.h"
#include "install/settings.h"
#include "platform/err.h"
#include "platform/file_flags.h"
#include "platform/mode.h"
#include "platform/name_cache.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sysexits.h>
#include <unistd.h>

namespace {

constexpr char USAGE[] =
    "usage: install [-bCcpSsUv] [-f flags] [-g group] [-m mode] [-o owner]\n"
    "               [-M log] [-D dest] [-h hash] [-T tags]\n"
    "               [-B suffix] [-l linkflags] [-N dbdir]\n"
    "               file1 file2\n"
    "       install [-bCcpSsUv] [-f flags] [-g group] [-m mode] [-o owner]\n"
    "               [-M log] [-D dest] [-h hash] [-T tags]\n"
    "               [-B suffix] [-l linkflags] [-N dbdir]\n"
    "               file1 ... fileN directory\n"
    "       install -dU [-vU] [-g group] [-m mode] [-N dbdir] [-o owner]\n"
    "               [-M log] [-D dest] [-h hash] [-T tags]\n"
    "               directory ...\n";

// The leading '+' stops glibc from moving operands before options: options end at the first
// operand.
constexpr char OPTIONS[] = "+B:bCcD:df:g:h:l:M:m:N:o:pSsT:Uv";

struct digest_entry {
    std::string_view name;
    digest_kind kind;
};

constexpr digest_entry DIGEST_NAMES[] = {
    {"none", DIGEST_NONE}, {"md5", DIGEST_MD5},       {"rmd160", DIGEST_RMD160},
    {"sha1", DIGEST_SHA1}, {"sha256", DIGEST_SHA256}, {"sha512", DIGEST_SHA512},
};

struct link_letter {
    char letter;
    uint32_t bit;
    uint32_t group; // the bits the letter clears before it sets its own
};

constexpr uint32_t LINK_BASE_GROUP = LINK_ABSOLUTE | LINK_RELATIVE;
constexpr uint32_t LINK_KIND_GROUP = LINK_HARD | LINK_SYMBOLIC | LINK_MIXED;

constexpr link_letter LINK_LETTERS[] = {
    {'a', LINK_ABSOLUTE, LINK_BASE_GROUP}, {'r', LINK_RELATIVE, LINK_BASE_GROUP},
    {'h', LINK_HARD, LINK_KIND_GROUP},     {'s', LINK_SYMBOLIC, LINK_KIND_GROUP},
    {'m', LINK_MIXED, LINK_KIND_GROUP},
};

void take_mode(const char *text, mode_change **mode_set)
{
    writable_settings.have_mode = true;
    std::free(*mode_set);
    *mode_set = nullptr;
    // Taken as it stands, so that a plain run never sets up the allocator: one process per file
    // is the common way to call the installer.
    if (octal_mode(text, &writable_settings.mode))
        return;
    *mode_set = setmode(text);
    if (*mode_set == nullptr)
        errx(EX_USAGE, "invalid file mode: %s", text);
}

void take_link_letters(const char *letters)
{
    if (char bad = add_link_letters(letters, &writable_settings.link_flags))
        errx(1, "%c: invalid link type", bad);
}

void take_account_dir(const char *dir)
{
    if (use_account_dir(dir) == 0)
        err(EX_OSERR, "Unable to use user and group databases in `%s'", dir);
}

// Applies one option letter returned by getopt, with its argument.
void take_option(int letter, char *arg, mode_change **mode_set)
{
    switch (letter) {
    case 'B':
        writable_settings.backup_suffix = arg;
        writable_settings.make_backup = true;
        break;
    case 'b':
        writable_settings.make_backup = true;
        break;
    case 'C':
        writable_settings.compare_first = true;
        break;
    case 'c':
        break;
    case 'D':
        writable_settings.dest_dir = arg;
        break;
    case 'd':
        writable_settings.dir_mode = true;
        break;
    case 'f':
        writable_settings.flags_text = arg;
        writable_settings.have_flags = true;
        break;
    case 'g':
        writable_settings.group_name = arg;
        writable_settings.have_group = true;
        break;
    case 'h':
        writable_settings.digest_name = arg;
        break;
    case 'l':
        take_link_letters(arg);
        break;
    case 'M':
        writable_settings.metalog_path = arg;
        break;
    case 'm':
        take_mode(arg, mode_set);
        break;
    case 'N':
        take_account_dir(arg);
        break;
    case 'o':
        writable_settings.owner_name = arg;
        writable_settings.have_owner = true;
        break;
    case 'p':
        writable_settings.compare_first = true;
        writable_settings.preserve_times = true;
        break;
    case 'S':
        writable_settings.safe_copy = true;
        break;
    case 's':
        writable_settings.do_strip = true;
        break;
    case 'T':
        writable_settings.tags = arg;
        break;
    case 'U':
        writable_settings.unprivileged = true;
        break;
    case 'v':
        writable_settings.verbose = true;
        break;
    default:
        show_usage();
    }
}

// Reads every option; returns the parsed -m mode, or null without -m.
mode_change *read_options(int argc, char **argv)
{
    mode_change *mode_set = nullptr;
    int letter;
    while ((letter = getopt(argc, argv, OPTIONS)) != -1)
        take_option(letter, optarg, &mode_set);
    return mode_set;
}

void apply_mode(mode_change *mode_set)
{
    if (mode_set == nullptr)
        return;
    // A symbolic mode starts from no bits at all, so "u+x" means 0100; X acts for directories.
    mode_t base = writable_settings.dir_mode ? S_IFDIR : 0;
    writable_settings.mode = getmode(mode_set, base) & 0xffff & ~static_cast<mode_t>(S_IFDIR);
    std::free(mode_set);
}

void check_operand_count(int operands)
{
    if (operands == 0 || (operands == 1 && !writable_settings.dir_mode))
        show_usage();
}

void resolve_digest()
{
    if (writable_settings.digest_name == nullptr)
        return;
    if (!digest_from_name(writable_settings.digest_name, &writable_settings.digest)) {
        warnx("unknown digest `%s'", writable_settings.digest_name);
        show_usage();
    }
}

// A name is tried first, so an account whose name is all digits wins over the numeric reading.
gid_t resolve_group(const char *name)
{
    gid_t gid;
    if (gid_from_group(name, &gid) == 0)
        return gid;
    uint32_t id;
    if (!parse_numeric_id(name, &id))
        errx(1, "unknown group %s", name);
    return id;
}

uid_t resolve_owner(const char *name)
{
    uid_t uid;
    if (uid_from_user(name, &uid) == 0)
        return uid;
    uint32_t id;
    if (!parse_numeric_id(name, &id))
        errx(1, "unknown user %s", name);
    return id;
}

void resolve_accounts()
{
    if (writable_settings.unprivileged)
        return;
    if (writable_settings.group_name != nullptr)
        writable_settings.gid = resolve_group(writable_settings.group_name);
    if (writable_settings.owner_name != nullptr)
        writable_settings.uid = resolve_owner(writable_settings.owner_name);
}

// The parser moves a cursor of its own, so flags_text keeps the whole -f text for the log, just as
// it does under -U.
void resolve_flags(unsigned long *fset, unsigned *options)
{
    if (writable_settings.flags_text == nullptr || writable_settings.unprivileged)
        return;
    char *word = writable_settings.flags_text;
    if (strtofflags(&word, fset, nullptr) != 0)
        errx(EX_USAGE, "%s: invalid flag", word);
    *options |= APPLY_FLAGS;
}

// The log encodes every value, a newline included, so none can split a line any more; a value
// holding one is still refused, since no owner, group, flag word or tag has one, and a caller that
// passes one is building the line it wants to forge.
void refuse_newline(char letter, const char *value)
{
    if (value != nullptr && std::strchr(value, '\n') != nullptr)
        errx(EX_USAGE, "-%c: a value with a newline would break the metadata log", letter);
}

// The values of the options that the log records.
void check_logged_values()
{
    if (writable_settings.metalog_path == nullptr)
        return;
    refuse_newline('o', writable_settings.owner_name);
    refuse_newline('g', writable_settings.group_name);
    refuse_newline('T', writable_settings.tags);
    refuse_newline('f', writable_settings.flags_text);
}

// An empty suffix would name the backup as the target itself, which the backup step would then
// remove in place of keeping it.
void check_backup_suffix()
{
    if (writable_settings.backup_suffix[0] == '\0')
        errx(EX_USAGE, "-B: the backup suffix is empty");
}

// The bound of the log's lock waits, from the environment; only a run with a log reads it, and a
// value that says no time is refused before anything is made.
void read_metalog_wait()
{
    const char *text = std::getenv("METALOG_WAIT");
    if (writable_settings.metalog_path == nullptr || text == nullptr)
        return;
    if (!parse_wait_seconds(text, &writable_settings.metalog_wait))
        errx(EX_USAGE, "METALOG_WAIT: not a whole number of seconds up to %u: %s",
             METALOG_WAIT_LIMIT, text);
}

void open_metalog()
{
    if (writable_settings.metalog_path == nullptr) {
        writable_settings.digest = DIGEST_NONE;
        return;
    }
    writable_settings.metalog = open_metalog_stream(writable_settings.metalog_path);
    if (writable_settings.metalog == nullptr)
        warn("open %s", writable_settings.metalog_path);
}

} // namespace

void show_usage()
{
    // One write, so that the text cannot interleave with another process's output.
    ssize_t written = write(STDERR_FILENO, USAGE, sizeof USAGE - 1);
    (void)written;
    exit(EX_USAGE);
}

char add_link_letters(const char *letters, uint32_t *flags)
{
    for (const char *p = letters; *p != 0; ++p) {
        const link_letter *found = nullptr;
        for (const link_letter &l : LINK_LETTERS)
            if (l.letter == *p)
                found = &l;
        if (found == nullptr)
            return *p;
        *flags = (*flags & ~found->group) | found->bit;
    }
    return 0;
}

bool parse_numeric_id(const char *text, uint32_t *id)
{
    // strtoul would read "-1" as the largest value and wrap what does not fit; both would give an
    // id nobody asked for (4294967296 would be root), so they are refused before conversion.
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '-')
        return false;
    char *end;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != 0)
        return false;
    if (value >= UINT32_MAX)
        return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

bool parse_wait_seconds(const char *text, unsigned *seconds)
{
    if (*text == '\0')
        return false;
    unsigned value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > METALOG_WAIT_LIMIT)
            return false;
    }
    *seconds = value;
    return true;
}

bool digest_from_name(const char *name, digest_kind *kind)
{
    for (const digest_entry &d : DIGEST_NAMES) {
        if (d.name == name) {
            *kind = d.kind;
            return true;
        }
    }
    return false;
}

int parse_command_line(int argc, char **argv, unsigned long *fset, unsigned *options)
{
    *fset = 0;
    *options = 0;
    mode_change *mode_set = read_options(argc, argv);
    if (writable_settings.do_strip && writable_settings.dir_mode) {
        warnx("-d and -s may not be specified together");
        show_usage();
    }
    apply_mode(mode_set);
    if (std::getenv("DONTSTRIP") != nullptr) {
        warnx("DONTSTRIP set - will not strip installed binaries");
        writable_settings.do_strip = false;
    }
    check_operand_count(argc - optind);
    resolve_digest();
    check_backup_suffix();
    check_logged_values();
    read_metalog_wait();
    resolve_accounts();
    resolve_flags(fset, options);
    // Digests are computed only for the log; a library that cannot be loaded stops the run before
    // even the log is created.
    if (writable_settings.metalog_path != nullptr && writable_settings.digest != DIGEST_NONE)
        load_digest_library();
    open_metalog();
    return optind;
}
